// zor-gui-bench: runs one program on a fresh GUI bench (its own X server, compositor,
// session and accessibility buses, temporary HOME) and exits with the program's status.
//
//   zor-gui-bench [--no-compositor] [--no-atspi] [--size WxH] [--desktop=x11|wayland]
//                 [--scale=N] [--window-manager] -- PROGRAM ARGS...

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "GuiBench.h"
#include "GuiBenchInternal.h"

namespace {

constexpr const char* kUsage =
    "usage: zor-gui-bench [--no-compositor] [--no-atspi] [--size WxH] [--desktop=x11|wayland]\n"
    "                     [--scale=N] [--window-manager] -- PROGRAM ARGS...\n"
    "Runs PROGRAM on a desktop of its own (Xvfb, xcompmgr, D-Bus session and accessibility\n"
    "buses, temporary HOME and XDG folders; or weston on Xvfb with --desktop=wayland; or\n"
    "xfwm4 with --window-manager) and exits with its status; everything started there is\n"
    "stopped when it ends.\n";

}  // namespace

int main(int argc, char** argv) {
    namespace gui = zor::test::gui;
    gui::BenchOptions options;
    std::vector<std::string> command;
    // Index of the first "--", or argc without one. With `--size 800x600 -- prog --scale=2` it is
    // 3, so TakeBenchOptions is not shown the program's own --scale.
    int own = argc; // the bench's own options stop at "--"
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) own = i;
        if (own != argc) break;
    }
    std::vector<char*> ownArgs(argv, argv + own);
    // The terminator keeps the array shaped like argv; ownCount leaves it out.
    ownArgs.push_back(nullptr);
    std::string error;
    int ownCount = own;
    if (!gui::TakeBenchOptions(ownCount, ownArgs.data(), options, &error)) {
        std::fprintf(stderr, "zor-gui-bench: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // What TakeBenchOptions left over, ownCount entries including the program name, is joined
    // again with "--" and what follows it, so the loop below sees one argument list.
    std::vector<char*> rest(ownArgs.begin(), ownArgs.begin() + ownCount);
    rest.insert(rest.end(), argv + own, argv + argc);
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--no-compositor") {
            options.compositor = false;
        } else if (arg == "--no-atspi") {
            options.atspi = false;
        } else if (arg == "--size" && i + 1 < argc) {
            // ++i steps over the value so it is not read as an option next. Both numbers must be
            // read and be positive: "800" alone matches one and ends with the usage text.
            if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
                options.height <= 0) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "zor-gui-bench: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // Reached with no "--" or with nothing after it.
    if (command.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        auto& bench = gui::Bench::Start(options);
        int status;
        // The bench is running by now, so a program that cannot be started or waited for is caught
        // here: it gives 127 and control still reaches Stop below. An exception from Start or Stop
        // goes to the outer handler and gives 125.
        try {
            status = gui::internal::WaitForProgram(gui::internal::SpawnInheritingStdio(command));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zor-gui-bench: %s\n", e.what());
            status = 127;
        }
        bench.Stop();
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zor-gui-bench: %s\n", e.what());
        return 125;
    }
}
