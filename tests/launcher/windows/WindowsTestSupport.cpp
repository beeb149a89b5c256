/*
 * Builds the XML and HTML that the tests serve or store, and puts files and scripts on disk. The
 * text builders insert their arguments as they are, so a caller passes text that is already valid
 * inside an attribute. A failed write throws, while reading yields whatever is there.
 */
#include "WindowsTestSupport.h"
#include "platform/Files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zor::test {

const char* const kOperators = R"(<?xml version="1.0" encoding="UTF-8"?>
<operators default="1">
  <operator name="电信一区" url="dx1"/>
  <operator name="网通二区" url="wt2"/>
</operators>)";

// The padding sits in an XML comment, so it changes the size of the transfer but not what a parser
// reads; 'x' can never form the "--" that would end the comment early.
std::string Manifest(const std::string& onOff, const std::string& version, size_t padding,
                     const std::string& installer) {
    return "<?xml version=\"1.0\"?><update><!--" + std::string(padding, 'x') + "--><updata on-off=\"" + onOff +
           "\" ver=\"" + version + "\" url=\"" + installer + "\"/></update>";
}

std::string Config(const std::string& loginPage, const std::string& payPage, size_t padding) {
    return "<?xml version=\"1.0\"?><config><!--" + std::string(padding, 'x') +
           "--><operator name=\"网通二区\" webPage=\"http://web.invalid/\" loginPage=\"" + loginPage +
           "\" payPage=\"" + payPage + "\" bbsPage=\"http://bbs.invalid/\" csPage=\"http://cs.invalid/\"/></config>";
}

std::string LoginPage(const std::string& address) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%}"
           "a{display:block;width:100%;height:100%;background:#208040}</style></head>"
           "<body><a id=\"play\" href=\"" + address + "\">play</a></body></html>";
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing first brings out errors still held in the buffer; a failed open is caught here too.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A missing file gives an empty string, just like an empty one, so a test can poll for a file that
// does not exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteRecordingScript(const std::string& path, const std::string& recordFile) {
    // The quoted "$@" keeps an argument with spaces or "&" in one piece. Without arguments no
    // record file is created.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + recordFile + "'; done\n");
    if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
}

bool CopyExecutable(const std::string& from, const std::string& to) {
    return zor::platform::CopyFile(from, to) && chmod(to.c_str(), 0755) == 0;
}

}  // namespace zor::test
