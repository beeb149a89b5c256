// The main function of GUI test programs: every test runs against a bench of its own.

#include "GuiBenchMain.h"

int main(int argc, char** argv) { return zor::test::gui::RunTestsOnBench(argc, argv); }
