// The main function of GUI test programs: every test runs against a bench of its own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "GuiBench.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest discovery) needs no desktop.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
    }
    auto* bench = static_cast<zor::test::gui::Bench*>(nullptr);
    try {
        bench = &zor::test::gui::Bench::Start();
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
