// The demo game executable "霁岩": the launcher reads only its file version (stamped by the
// build); started by hand it says which version it is.
#include <cstdio>

#ifndef ZOR_DEMO_GAME_VERSION
#error "ZOR_DEMO_GAME_VERSION must be set by the build"
#endif

int main() {
    std::printf("霁岩 %s\n", ZOR_DEMO_GAME_VERSION);
    return 0;
}
