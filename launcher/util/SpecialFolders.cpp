/*
 * Translates Windows folder numbers (CSIDL) into Linux folder paths that end in exactly one "/".
 * FolderPath picks a source for the number: the user-dirs file, an XDG environment variable or a
 * fixed path, with defaults below the home folder where one is needed. Empty text means that the
 * folder is unknown or could not be determined, and it is passed up unchanged through the helpers.
 * The sources are consulted anew on each call, and the folder itself is neither created nor
 * checked for existence.
 */
#include "SpecialFolders.h"

#include "platform/Files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace zor::launcher {

// ---------------------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------------------
namespace {

// An absolute path from the environment variable `name`, or empty text (relative values
// are ignored, as the XDG rules ask).
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // The test for "/" also rejects a variable that is set but empty, so callers treat it like one
    // that is unset.
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

// `sub` below `base`, with one "/" between them however `base` ends.
std::string Below(std::string base, std::string_view sub) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    while (!sub.empty() && sub.front() == '/') sub.remove_prefix(1);
    // A base of "/" has been stripped to nothing by now, so this slash restores the root: "/" and
    // "etc" give "/etc". An empty `sub` leaves the base with a trailing slash.
    base += '/';
    base += sub;
    return base;
}

// HOME takes precedence; the password database is asked for the real user id only when HOME gives
// no absolute path.
std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A return of 0 with `found` still null means that the user has no entry, so both are tested.
    // The strings of the entry lie in `buffer`; the returned std::string copies the path before
    // that buffer is destroyed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// $variable, or `fallback` below the home folder.
std::string XdgBase(const char* variable, const char* fallback) {
    std::string value = AbsoluteEnv(variable);
    if (!value.empty()) return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : Below(home, fallback);
}

// The value of `key` in the user-dirs file: KEY="$HOME/sub" or KEY="/absolute", with
// backslash escapes inside the quotes. Empty text when the file or the key is absent or
// the value is neither form.
std::string UserDirFromFile(std::string_view key, const std::string& home) {
    const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
    if (config.empty()) return {};
    std::string text;
    if (!platform::ReadFileToString(Below(config, "user-dirs.dirs"), text, 1 << 20)) return {};

    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        // On a last line without a newline, `eol` is npos and substr takes everything that
        // remains, so that line is read like the others.
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        // The equals sign and quote must follow the key directly. This also rejects a longer name
        // that merely begins with the key, and a line with blanks around the "=".
        if (line.substr(0, 2) != "=\"") continue;
        line.remove_prefix(2);
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        std::string_view v(value);
        // The prefix must be followed by "/" or by the end, so "$HOMER/x" is not taken for the
        // home folder. With home "/home/u", the value "$HOME/Music" becomes "/home/u/Music".
        for (std::string_view prefix : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
            if (v.substr(0, prefix.size()) == prefix && (v.size() == prefix.size() || v[prefix.size()] == '/')) {
                if (home.empty()) return {};
                return Below(home, v.substr(prefix.size()));
            }
        }
        // A relative value does not end the search; a later line with the same key can still
        // supply the folder.
        if (!v.empty() && v.front() == '/') return value;
    }
    return {};
}

// A user folder: from the user-dirs file, else `fallback` below the home folder.
std::string UserDir(std::string_view key, const char* fallback) {
    const std::string home = HomeFolder();
    std::string fromFile = UserDirFromFile(key, home);
    if (!fromFile.empty()) return fromFile;
    return home.empty() ? std::string() : Below(home, fallback);
}

// Takes the first absolute entry of a colon-separated list and skips empty and relative ones:
// "rel::/etc/a:/etc/b" gives "/etc/a". Without such an entry the fallback is returned.
std::string FirstOfList(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr) {
        std::string_view list(value);
        while (!list.empty()) {
            const size_t colon = list.find(':');
            const std::string_view entry = list.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') return std::string(entry);
            // Needed to end the loop: npos + 1 wraps to 0, so removing that prefix would leave the
            // list unchanged for ever.
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    return fallback;
}

std::string FolderPath(int csidl) {
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_PERSONAL: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_MYMUSIC: return UserDir("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYVIDEO: return UserDir("XDG_VIDEOS_DIR", "Videos");
    case CSIDL_MYPICTURES: return UserDir("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_TEMPLATES: return UserDir("XDG_TEMPLATES_DIR", "Templates");
    case CSIDL_APPDATA: return XdgBase("XDG_CONFIG_HOME", ".config");
    case CSIDL_LOCAL_APPDATA: return XdgBase("XDG_DATA_HOME", ".local/share");
    case CSIDL_INTERNET_CACHE: return XdgBase("XDG_CACHE_HOME", ".cache");
    case CSIDL_COMMON_APPDATA: return FirstOfList("XDG_CONFIG_DIRS", "/etc/xdg");
    case CSIDL_WINDOWS: return "/";
    case CSIDL_PROGRAM_FILES: return "/opt";
    case CSIDL_PROFILE: return HomeFolder();
    default: return {};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Public function
// ---------------------------------------------------------------------------------------
std::string GetSpecialFolderPath(int csidl) {
    std::string path = FolderPath(csidl);
    // Must come before the slash is added, or an unknown folder would turn into "/", the root of
    // the file system. A real root path is trimmed to nothing below and then gets its one slash
    // back.
    if (path.empty()) return path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += '/';
    return path;
}

} // namespace zor::launcher
