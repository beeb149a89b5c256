#include "GameFolder.h"

#include "platform/Files.h"
#include "LauncherData.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "xml/ZorXml.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace zor::launcher {

using zorxml::IXmlDocument;
using zorxml::IXmlElement;
using zorxml::IXmlNode;
using zorxml::IXmlNodeList;
using zorxml::TXmlRef;

namespace {

// ---------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------

constexpr const char* kPlayerFolderName = "zor-jiyan";
// The launcher's own file name; the installation script ends and starts again the
// launcher of its folder by this name.
constexpr const char* kLauncherName = "ZorGame";
// An operator list is a few kilobytes; this only bounds what a comparison reads.
constexpr std::size_t kDataFileLimit = 16u << 20;

std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string Failure(std::string_view what, const std::string& path) {
    return fmt::format("{} {}: {}", what, path, std::strerror(errno));
}

// Copies `source` to `target` unless the player's folder has that file already.
void SeedFile(const std::string& source, const std::string& target, std::vector<std::string>& failures) {
    if (source.empty() || !platform::FileExists(source) || platform::FileExists(target)) return;
    if (!platform::CopyFile(source, target, true) && errno != EEXIST)
        failures.push_back(Failure("cannot copy", target));
}

bool SameContents(const std::string& a, const std::string& b) {
    std::string left, right;
    return platform::ReadFileToString(a, left, kDataFileLimit) &&
           platform::ReadFileToString(b, right, kDataFileLimit) && left == right;
}

// The player's data file: seeded from the packaged one, or given the operators of a
// packaged list it has not seen yet.
void SeedDataFile(const TGameFolder& folder, std::vector<std::string>& failures) {
    const std::string packaged = platform::JoinPath(folder.ProgramDir, kDataFile);
    const std::string data = platform::JoinPath(folder.GameDir, kDataFile);
    const std::string kept = platform::JoinPath(folder.GameDir, kPackagedDataFile);
    if (!platform::FileExists(packaged)) return;
    if (!platform::FileExists(data)) {
        SeedFile(packaged, data, failures);
    } else if (SameContents(packaged, kept)) {
        return;
    } else {
        try {
            MergeOperatorList(packaged, data);
        } catch (const std::exception& e) {
            // Tried again at the next start: the kept copy stays as it was.
            failures.push_back(fmt::format("cannot merge {} into {}: {}", packaged, data, e.what()));
            return;
        }
    }
    if (!platform::CopyFile(packaged, kept)) failures.push_back(Failure("cannot copy", kept));
}

// The player's folder names the packaged launcher as its "ZorGame": a link to it, so that
// the installation script of the folder finds, ends and starts again the launcher that
// runs for it. A link to another place is replaced (atomically); anything else of that
// name is the player's and stays.
void SeedLauncherLink(const TGameFolder& folder, std::vector<std::string>& failures) {
    const std::string target = platform::JoinPath(folder.ProgramDir, kLauncherName);
    if (!platform::FileExists(target)) return;
    const std::string link = platform::JoinPath(folder.GameDir, kLauncherName);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(link, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_symlink(status) || std::filesystem::read_symlink(link, error) == target) return;
    }
    const std::string made = link + ".new";
    (void)::unlink(made.c_str());
    if (::symlink(target.c_str(), made.c_str()) != 0 || ::rename(made.c_str(), link.c_str()) != 0) {
        failures.push_back(Failure("cannot link", link));
        (void)::unlink(made.c_str());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// The folder
// ---------------------------------------------------------------------------------------

std::string DefaultPlayerGameDir() {
    // A relative XDG_DATA_HOME is not one: the default applies.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = platform::JoinPath(home, ".local/share");
    }
    return base.empty() ? std::string() : WithSlash(platform::JoinPath(base, kPlayerFolderName));
}

TGameFolder ChooseGameFolder(const std::string& programDir, bool programDirWritable, std::string playerDir) {
    TGameFolder folder;
    folder.ProgramDir = WithSlash(programDir);
    if (programDirWritable) {
        folder.GameDir = folder.ProgramDir;
        return folder;
    }
    folder.GameDir = WithSlash(playerDir.empty() ? DefaultPlayerGameDir() : std::move(playerDir));
    // Without a home there is no folder of the player's: the launcher stays where it is,
    // and what it cannot write fails as it would.
    if (folder.GameDir.empty()) {
        folder.GameDir = folder.ProgramDir;
        return folder;
    }
    folder.PlayerFolder = true;
    return folder;
}

TGameFolder ChooseGameFolder(const std::string& programDir) {
    return ChooseGameFolder(programDir, ::access(programDir.c_str(), W_OK) == 0);
}

std::vector<std::string> SeedGameFolder(const TGameFolder& folder) {
    std::vector<std::string> failures;
    if (!folder.PlayerFolder) return failures;

    // The player's own: nobody else reads its web pages' data or the game's files.
    const bool existed = platform::DirectoryExists(folder.GameDir);
    if (!platform::ForceDirectories(folder.GameDir)) {
        failures.push_back(Failure("cannot create", folder.GameDir));
        return failures;
    }
    if (!existed) (void)::chmod(folder.GameDir.c_str(), 0700);
    for (std::string_view sub : {std::string_view("bin"), kTempFolder}) {
        const std::string path = platform::JoinPath(folder.GameDir, sub);
        if (!platform::ForceDirectories(path)) failures.push_back(Failure("cannot create", path));
    }

    // The game executable keeps its name (with or without ".exe").
    const std::string game = platform::ResolveProgram(kGameExecutable, folder.ProgramDir, "");
    if (!game.empty()) SeedFile(game, platform::JoinPath(folder.GameDir, game.substr(game.rfind('/') + 1)), failures);
    for (std::string_view name : {kInstallScript, kLocalPage}) {
        SeedFile(platform::JoinPath(folder.ProgramDir, name), platform::JoinPath(folder.GameDir, name), failures);
    }
    SeedDataFile(folder, failures);
    SeedLauncherLink(folder, failures);
    return failures;
}

// ---------------------------------------------------------------------------------------
// Merge of a packaged operator list
// ---------------------------------------------------------------------------------------

bool MergeOperatorList(const std::string& packagedFile, const std::string& dataFile) {
    TXmlRef<IXmlDocument> packaged = LoadDataDocument(packagedFile);
    TXmlRef<IXmlNodeList> offered = RequireElement(packaged, "operators")->GetChildNodes();
    TXmlRef<IXmlDocument> data = LoadDataDocument(dataFile);
    TXmlRef<IXmlNode> ops = RequireElement(data, "operators");
    TXmlRef<IXmlNodeList> present = ops->GetChildNodes();

    bool added = false;
    for (int32_t i = 0; i < offered->GetCount(); ++i) {
        TXmlRef<IXmlNode> op = offered->GetItem(i);
        const std::string name = op->AttrText("name", "");
        const std::string url = op->AttrText("url", "");
        bool found = false;
        for (int32_t j = 0; j < present->GetCount() && !found; ++j) {
            TXmlRef<IXmlNode> child = present->GetItem(j);
            found = child->AttrText("name", "") == name && child->AttrText("url", "") == url;
        }
        if (found) continue;
        TXmlRef<IXmlElement> e = ops->AddChildElement("operator");
        e->SetAttrText("name", name);
        e->SetAttrText("url", url);
        present = ops->GetChildNodes();
        added = true;
    }
    if (added) data->SaveAsBinary(dataFile, 0);
    return added;
}

} // namespace zor::launcher
