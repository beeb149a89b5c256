#pragma once
// The launcher's data files: the operator list ("bin\qd.dat"), the update manifest
// ("temp\qd.xml") and an operator's page configuration ("temp\" + key + ".xml").
//
// Every file is read through the XML library. The data file is read in either form (text
// or binary) and always written in the binary form; every read of it goes through the
// binary form once (load, then reload from the document's own binary text), so both forms
// read alike. Failures of the library propagate as zorxml::EXmlError.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/ZorXml.h"

namespace zor::launcher {

// The installed files, relative to the program directory: the data file, the folder of
// the downloads, the installation script, the local page and the game executable (found
// by the ".exe" rule: installed on Linux without it).
inline constexpr std::string_view kDataFile = "bin\\qd.dat";
inline constexpr std::string_view kTempFolder = "temp";
inline constexpr std::string_view kInstallScript = "bin\\install.bat";
inline constexpr std::string_view kLocalPage = "bin/霁岩.mht";
inline constexpr std::string_view kGameExecutable = "霁岩.exe";

// The page addresses of the selected operator.
struct TConfigItem {
    std::string Name;
    std::string WebPage;
    std::string LoginPage;
    std::string RegPage;
    std::string PayPage;
    std::string NovicePage;
    std::string BbsPage;
    std::string CsPage;
    // Optional ("gameHosts"): hosts besides the login page's own that the login page may
    // hand the player to, separated by blanks; empty in older configurations.
    std::string GameHosts;
};

// The first child element of `parent` named `name`. A missing element, or a missing
// parent, throws zorxml::EXmlError naming the element.
zorxml::TXmlRef<zorxml::IXmlNode> RequireElement(const zorxml::TXmlRef<zorxml::IXmlNode>& parent,
                                                 std::string_view name);

// A data file (or a delivered operator file) in a new document: loaded in whichever form
// it has, then reloaded from the document's own binary text.
zorxml::TXmlRef<zorxml::IXmlDocument> LoadDataDocument(const std::string& fileName);

// ---------------------------------------------------------------------------------------
// Operator list
// ---------------------------------------------------------------------------------------

enum class TOperatorListOutcome {
    Loaded,   // the list was read
    Missing,  // there is no data file
    Failed,   // the data file could not be read as an operator list
};

// The operators in display order: entry i of Names and entry i of Keys belong together.
struct TOperatorList {
    std::vector<std::string> Names;
    std::vector<std::string> Keys;
    int Default = 0;  // the "default" attribute as stored; it may lie outside the list
};

// Reads the data file into `list` (which is cleared first). Never throws: a file that
// cannot be read gives Failed, with the entries read before the failure left in `list`.
TOperatorListOutcome LoadOperatorList(const std::string& dataFile, TOperatorList& list);

// Stores `selectedIndex` as the data file's default operator and rewrites the whole file
// in binary form (atomically). Does nothing when the file does not exist or the index is
// negative (no selection). Throws when the file cannot be read or written; the file is
// then unchanged.
void SaveDefaultOperator(const std::string& dataFile, int selectedIndex);

// ---------------------------------------------------------------------------------------
// Update manifest
// ---------------------------------------------------------------------------------------

// The update announcement of a downloaded manifest. The attributes are read when asked
// for; a missing attribute reads as empty text.
class TUpdateManifest {
public:
    // Loads the file and finds its "updata" element; throws when either fails.
    explicit TUpdateManifest(const std::string& fileName);
    ~TUpdateManifest();
    TUpdateManifest(const TUpdateManifest&) = delete;
    TUpdateManifest& operator=(const TUpdateManifest&) = delete;

    std::string Switch() const;           // "on-off": "true", "false" or anything else
    std::string Version() const;          // "ver": the newest version, dotted numbers
    std::string InstallerUrl() const;     // "url": the full address of the installer
    std::string InstallerSha256() const;  // "sha256": hex digest of the installer, optional
    std::string InstallerSize() const;    // "size": the installer's length in bytes, optional

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
// Operator configuration
// ---------------------------------------------------------------------------------------

// Reads the eight page attributes of the configuration's "operator" element into `item`.
// Throws when the file or the element cannot be read; `item` is then unchanged.
void ReadOperatorConfig(const std::string& fileName, TConfigItem& item);

// Whether `key` may name an operator: a key becomes part of a file name and of an
// address, so it must not be empty and must not hold "/", "\", "..", a control
// character, a blank, or "?", "#" and "%" (which would change the address's meaning).
bool IsValidOperatorKey(std::string_view key);

} // namespace zor::launcher
