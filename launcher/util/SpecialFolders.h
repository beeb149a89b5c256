#pragma once
// Special folders, by their shell folder numbers (CSIDL values).

#include <string>

namespace zor::launcher {

// Shell folder numbers with a Linux equivalent.
enum SpecialFolder : int {
    CSIDL_DESKTOP = 0,               // XDG desktop folder (~/Desktop)
    CSIDL_PERSONAL = 5,              // XDG documents folder (~/Documents)
    CSIDL_MYMUSIC = 13,              // XDG music folder (~/Music)
    CSIDL_MYVIDEO = 14,              // XDG videos folder (~/Videos)
    CSIDL_DESKTOPDIRECTORY = 16,     // as CSIDL_DESKTOP
    CSIDL_TEMPLATES = 21,            // XDG templates folder (~/Templates)
    CSIDL_APPDATA = 26,              // $XDG_CONFIG_HOME (~/.config)
    CSIDL_LOCAL_APPDATA = 28,        // $XDG_DATA_HOME (~/.local/share)
    CSIDL_INTERNET_CACHE = 32,       // $XDG_CACHE_HOME (~/.cache)
    CSIDL_COMMON_APPDATA = 35,       // first of $XDG_CONFIG_DIRS (/etc/xdg)
    CSIDL_WINDOWS = 36,              // /
    CSIDL_PROGRAM_FILES = 38,        // /opt
    CSIDL_MYPICTURES = 39,           // XDG pictures folder (~/Pictures)
    CSIDL_PROFILE = 40,              // $HOME
};

// The path of the special folder `csidl`, ending in exactly one "/", or empty text for a
// number without an equivalent or a folder that cannot be determined (no home folder).
// Taken from the environment (HOME, the XDG variables) and, for the user folders, from
// the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs) when it names them. The folder
// need not exist.
std::string GetSpecialFolderPath(int csidl);

} // namespace zor::launcher
