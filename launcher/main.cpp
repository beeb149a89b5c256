// The launcher program ZorGame. It reads no command line.
#include "ZorGameApp.h"

#include <cstdlib>

int main() {
    zor::launcher::TZorGameOptions options;
#ifdef ZOR_UPDATE_SERVER_FROM_ENVIRONMENT
    // Builds for the test bench only: the tests' own server on a port of the moment.
    if (const char* url = std::getenv("ZOR_UPDATE_SERVER_BASE_URL")) options.UpdateServerBaseUrl = url;
    // The authority of the tests' https server, trusted besides the system's store.
    if (const char* ca = std::getenv("ZOR_UPDATE_CA_FILE")) options.ExtraCaFile = ca;
#endif
    return zor::launcher::RunZorGame(options);
}
