// Helpers of the launcher window tests: the update server's files, a prepared program
// folder and recording stand-ins for the programs the launcher starts.
#pragma once

#include "tests/support/HttpServer.h"

#include <string>

namespace zor::test {

// The operator list of the data file: two operators, the second ("wt2") selected.
extern const char* const kOperators;
// The manifest with switch `onOff`, padded so that its transfer reports progress.
std::string Manifest(const std::string& onOff, const std::string& version = "1.0.0.1", size_t padding = 0,
                     const std::string& installer = {});
// An operator configuration whose login page is `loginPage`, padded likewise.
std::string Config(const std::string& loginPage, const std::string& payPage, size_t padding = 0);
// A login page that is one link, filling the page, to `address`.
std::string LoginPage(const std::string& address);

// Writes an executable shell script at `path` that appends each of its arguments as one
// line to `recordFile`.
void WriteRecordingScript(const std::string& path, const std::string& recordFile);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool CopyExecutable(const std::string& from, const std::string& to);

}  // namespace zor::test
