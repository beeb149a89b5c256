#pragma once
// The folder the launcher works in.
//
// A launcher whose own folder the player can write works there, as it always has: the
// data file, the downloads, the installation script and the game lie beside it. One
// installed where the player cannot write (a package in a system folder) works in a game
// folder of the player's own, $XDG_DATA_HOME/zor-jiyan, which holds everything the
// launcher and the installer write: the downloads in "temp/", the data file "bin/qd.dat",
// the installation script, the local page and the installed game. The first start seeds
// it from the packaged folder; a packaged operator list that differs from the one merged
// last (a package update with new server lines) is merged into the player's, keeping the
// player's choice. The packaged folder is never written; the launcher's own programs (the
// game shell) are still found in it.

#include <string>
#include <vector>

namespace zor::launcher {

struct TGameFolder {
    std::string ProgramDir;    // the launcher's own folder, where its programs are found
    std::string GameDir;       // the folder of the data file, the downloads and the game
    bool PlayerFolder = false; // GameDir is the player's own folder, seeded from ProgramDir
};

// The player's game folder of a launcher installed where the player cannot write:
// $XDG_DATA_HOME/zor-jiyan (~/.local/share/zor-jiyan without it), ending in "/"; empty
// when neither names an absolute folder.
std::string DefaultPlayerGameDir();

// The folder to work in: `programDir` itself when `programDirWritable`, otherwise
// `playerDir` (empty: DefaultPlayerGameDir()). Nothing is written.
TGameFolder ChooseGameFolder(const std::string& programDir, bool programDirWritable, std::string playerDir = {});
// The same, with the write permission the player has on `programDir`.
TGameFolder ChooseGameFolder(const std::string& programDir);

// The name of the kept copy of the packaged operator list in the player's folder: the
// list merged last, against which a package update's list is compared.
inline constexpr const char* kPackagedDataFile = "bin/qd.dat.packaged";

// Prepares a player's folder (nothing to do for a launcher's own folder): creates it
// (0700), "bin" and "temp"; copies the packaged game executable, data file, installation
// script and local page where the player's folder lacks them; and merges a packaged data
// file that differs from the kept copy into the player's. Files of the player are never
// replaced. Returns one line for each step that failed; the launcher goes on with what
// there is (a missing data file or page shows as such).
std::vector<std::string> SeedGameFolder(const TGameFolder& folder);

// Adds every operator of the packaged operator list `packagedFile` that the data file
// lacks (the same "name" and "url") at the end of the data file's list, in the packaged
// order. The selected operator and everything else in the data file stay; the file is
// rewritten (in binary form, atomically) only when an operator was added. Returns whether
// one was. Throws when either file cannot be read as an operator list or the data file
// cannot be written; both files are then unchanged.
bool MergeOperatorList(const std::string& packagedFile, const std::string& dataFile);

} // namespace zor::launcher
