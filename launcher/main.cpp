// The launcher program ZorGame. It reads no command line but one diagnostic:
// `ZorGame --version` prints the version and how the build trusts its update files.
#include "launcher/util/FileVersion.h"
#include "OverLayerFrm.h"
#include "ZorGameApp.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int PrintVersion() {
    const std::string version = zor::launcher::GetFileVersionString("/proc/self/exe");
    std::printf("ZorGame %s\nupdate server: %s\n%s\n", version.empty() ? "(no version)" : version.c_str(),
                std::string(zor::launcher::DefaultUpdateServerBaseUrl()).c_str(),
                zor::launcher::UpdateTrustText().c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") return PrintVersion();
    zor::launcher::TZorGameOptions options;
#ifdef ZOR_UPDATE_SERVER_FROM_ENVIRONMENT
    // Builds for the test bench only: the tests' own server on a port of the moment, and
    // (for tests of the unsigned road) unsigned files from it.
    if (const char* url = std::getenv("ZOR_UPDATE_SERVER_BASE_URL")) options.UpdateServerBaseUrl = url;
    if (const char* unsigned_ = std::getenv("ZOR_TEST_ALLOW_UNSIGNED_UPDATES")) {
        options.AllowUnsignedUpdates = std::string_view(unsigned_) == "1";
        if (*options.AllowUnsignedUpdates) options.UpdatePublicKey = "";
    }
    // The authority of the tests' https server, trusted besides the system's store.
    if (const char* ca = std::getenv("ZOR_UPDATE_CA_FILE")) options.ExtraCaFile = ca;
#endif
    return zor::launcher::RunZorGame(options);
}
