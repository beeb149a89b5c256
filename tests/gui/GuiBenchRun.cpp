// Runs a GoogleTest program on a bench of its own; apart from GuiBenchMain.cpp so that a
// test program with a main of its own can call it.

#include "GuiBenchMain.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <exception>
#include <iostream>

namespace zor::test::gui {

int RunTestsOnBench(int& argc, char** argv, const BenchOptions& options) {
    testing::InitGoogleTest(&argc, argv);
    BenchOptions chosen = options;
    std::string error;
    if (!TakeBenchOptions(argc, argv, chosen, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    // Listing the tests (CTest discovery) needs no desktop.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
    }
    Bench* bench = nullptr;
    try {
        bench = &Bench::Start(chosen);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "GTK cannot open the bench's display " << bench->Display() << "\n";
        bench->Stop();
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    bench->Stop();
    return result;
}

}  // namespace zor::test::gui
