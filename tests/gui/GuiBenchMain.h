// Running a GoogleTest program on a bench of its own (zor_gui_bench_main).
#pragma once

#include "GuiBench.h"

namespace zor::test::gui {

// Initialises GoogleTest, starts the bench with `options` and GTK on its display, runs
// every test and stops the bench. Listing the tests
// (--gtest_list_tests, for CTest discovery) needs no desktop. Returns the program's exit
// code: that of the tests, or 1 when the bench or GTK cannot start.
int RunTestsOnBench(int& argc, char** argv, const BenchOptions& options = {});

}  // namespace zor::test::gui
