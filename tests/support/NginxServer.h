// nginx on 127.0.0.1 as an update server is usually run: a static web server, here
// started by the test as an unprivileged configuration of its own (prefix, logs, pid and
// temporary folders in a temporary folder; one process; free ports of the moment), over
// http and, with a certificate authority made at start, over https.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zor::test {

// A certificate authority made for one run (openssl) and a server certificate it issued
// for 127.0.0.1 and localhost, in a folder of its own.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    std::string CaFile() const;   // the authority's certificate (PEM)
    std::string CertFile() const; // the server's certificate
    std::string KeyFile() const;  // the server's key

private:
    std::string folder_;
};

class NginxServer {
public:
    struct Options {
        // The folders served, looked up in this order for each request.
        std::vector<std::string> roots;
        bool https = false;
        // Extra lines of the server block (locations of a test's own).
        std::string serverLines;
    };
    // Starts nginx and waits until it answers; throws when it cannot start.
    explicit NginxServer(Options options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Base addresses, ending in "/". "/to-http/<path>" on either answers with a redirect to
    // "<path>" over plain http; "/no-store/<path>" serves <path> with Cache-Control: no-store.
    std::string HttpUrl(const std::string& path = "") const;
    std::string HttpsUrl(const std::string& path = "") const;
    // The authority that issued the https certificate.
    std::string CaFile() const;

    // The access log: one entry per request answered.
    struct Request {
        std::string method;
        std::string path; // as asked for (before any internal lookup), without the query
        int status = 0;
        std::uint64_t bytesSent = 0; // headers and body
    };
    std::vector<Request> Log() const;

private:
    void Start();
    void Stop();

    Options options_;
    std::string folder_;
    std::unique_ptr<TestAuthority> authority_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    pid_t pid_ = -1;
};

} // namespace zor::test
