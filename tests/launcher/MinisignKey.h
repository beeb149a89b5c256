#pragma once
// Keys and signatures made by the minisign tool, for tests of signed update files.

#include "tests/platform/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zor::test {

// A minisign key pair without a password in a folder of its own, and signatures by it.
class MinisignKey {
public:
    MinisignKey() {
        Run({"minisign", "-G", "-W", "-p", dir / "key.pub", "-s", dir / "key.key"});
        const std::string pub = ReadText(dir / "key.pub");
        const size_t line = pub.find('\n');
        publicKey = pub.substr(line + 1, pub.find('\n', line + 1) - line - 1);
    }

    // The text of the ".minisig" of `data` signed as the file `name`, prehashed (minisign's
    // default) or legacy, with minisign's default trusted comment or `trusted`.
    std::string Sign(const std::string& name, const std::string& data, bool legacy = false,
                     const std::optional<std::string>& trusted = std::nullopt) const {
        const std::string file = dir / name;
        WriteText(file, data);
        std::vector<std::string> argv = {"minisign", "-S", "-s", dir / "key.key", "-m", file, "-x", file + ".minisig"};
        if (trusted) argv.insert(argv.end(), {"-t", *trusted});
        if (legacy) argv.push_back("-l");
        Run(argv);
        return ReadText(file + ".minisig");
    }
    // A signature of `data` as the file `name` whose default comment gives the time `when`.
    std::string SignAt(const std::string& name, const std::string& data, std::uint64_t when) const {
        return Sign(name, data, false, "timestamp:" + std::to_string(when) + "\tfile:" + name + "\thashed");
    }

    // The key's identifier as the first line of the .pub file gives it.
    std::string KeyId() const {
        const std::string pub = ReadText(dir / "key.pub");
        const size_t end = pub.find('\n');
        return pub.substr(pub.rfind(' ', end) + 1, end - pub.rfind(' ', end) - 1);
    }

    std::string publicKey;

private:
    static void Run(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        gint status = -1;
        GError* error = nullptr;
        const gboolean ran =
            g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                         nullptr, nullptr, nullptr, nullptr, &status, &error);
        ASSERT_TRUE(ran) << (error ? error->message : "");
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "minisign failed";
    }

    TempDir dir;
};

} // namespace zor::test
