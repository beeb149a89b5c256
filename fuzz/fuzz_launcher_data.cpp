// Fuzzes the launcher's own readers of downloaded and installed files: the operator list
// (in either form), the update manifest with the comparison of its version against
// several current versions, and an operator configuration. Every input is read by all
// three, as the launcher would read a file of that name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "launcher/util/FileVersion.h"
#include "launcher/LauncherData.h"
#include "launcher/OverLayerFrm.h"

namespace {

const std::string& InputFile()
{
    static const std::string path = "/tmp/fuzz_launcher_data-" + std::to_string(::getpid()) + ".xml";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = InputFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }

    zor::launcher::TOperatorList list;
    zor::launcher::LoadOperatorList(path, list);
    if (list.Names.size() != list.Keys.size())
        __builtin_trap(); // the two lists must stay parallel

    try {
        zor::launcher::TUpdateManifest manifest(path);
        const std::string version = manifest.Version();
        (void)manifest.Switch();
        (void)manifest.InstallerUrl();
        (void)manifest.InstallerSha256();
        for (const char* current : {"", "1.0.0.6", "4294967295.1", "1.0.x"}) {
            try {
                (void)zor::launcher::IsNewerVersion(version, current);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }

    try {
        zor::launcher::TConfigItem item;
        zor::launcher::ReadOperatorConfig(path, item);
    } catch (const std::exception&) {
    }
    ::unlink(path.c_str());
    return 0;
}
