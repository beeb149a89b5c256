#pragma once
// The launcher's entry on the desktop: the delivered operator file is merged, then the
// main window and the overlay are made and the loop runs until the player closes the
// launcher or the game starts.
//
// One launcher runs per game folder in a user session: a second start of the same folder
// brings the running window to the front and ends, so the update sequence never runs
// twice at once on the same files; launchers of other installations run on their own.

#include <optional>
#include <string>

namespace zor::launcher {

struct TZorGameOptions {
    // The program directory; empty: the directory of the running executable. When the
    // player cannot write it, the launcher works in the player's game folder
    // (GameFolder.h).
    std::string ProgramDir;
    // The update server's base address; empty: the build setting.
    std::string UpdateServerBaseUrl;
    // The update key and the unsigned opt-out; none: the build settings (builds for the
    // test bench only set them).
    std::optional<std::string> UpdatePublicKey;
    std::optional<bool> AllowUnsignedUpdates;
    // Certificate authorities trusted besides the system's store (test builds only).
    std::string ExtraCaFile;
};

// Runs the launcher; the process's exit status.
int RunZorGame(const TZorGameOptions& options = {});

} // namespace zor::launcher
