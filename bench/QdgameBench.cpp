// The game shell against the floor of its stack: time from process start to the game page
// loaded, and peak resident memory (see ProgramStartBench.h).
#include "ProgramStartBench.h"

int main(int argc, char** argv) {
    using zor::test::gui::ChildProcess;
    return zor::bench::RunSideBySide(argc, argv, {
        .benchmarkName = "StartToPageLoaded/qdgame_vs_floor",
        .programName = "qdgame",
        .floorProgram = ZOR_WEBVIEW_FLOOR,
        .routes = {},
        .prepare = [](zor::bench::PageServer& server) {
            return [&server] { return std::make_unique<ChildProcess>(std::vector<std::string>{ZOR_QDGAME, server.Url()}); };
        },
    });
}
