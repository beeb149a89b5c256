/*
 * Runs a real nginx as a child process for as long as an NginxServer object lives. The constructor
 * makes a temporary folder, has openssl issue certificates when https is asked for, and lets Start
 * choose ports, write the configuration, spawn the program and wait until it takes connections.
 * Logs and temporary files go into that folder, and Log learns of the requests by parsing the
 * access log in the format Start configured. pid_ is -1 whenever no child is left to stop, and the
 * destructor ends nginx before it deletes the folder.
 */
#include "NginxServer.h"

#include "HttpServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zor::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string MakeFolder(const char* name) {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string. It creates
    // the folder for this user alone, which matters for the keys kept in it.
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these in order: stdout is opened on the file first, then stderr becomes a
    // copy of it. The other way round stderr would keep the old stdout. O_APPEND lets several
    // programs in a row share one log.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Runs a program to its end; throws when it fails.
void Run(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t pid = Spawn(argv, output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed, see " + output);
    }
}

// nginx is in /usr/sbin, which a user's PATH may lack.
std::string NginxProgram() {
    return fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
}

// Two ports free at the moment.
std::pair<int, int> FreePorts() {
    // Both are held at once, so the two numbers differ. They are given up on return, and anyone
    // may take them until nginx binds them; the retry in the constructor is for that gap.
    const ClosedPort first, second;
    return {first.Port(), second.Port()};
}

bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A completed connect is enough: the kernel accepts it once a process listens, so no HTTP or
    // TLS is spoken here.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------
// Test certificate authority
// ---------------------------------------------------------------------------

TestAuthority::TestAuthority() : folder_(MakeFolder("zor-test-ca")) {
    const std::string log = folder_ + "/openssl.log";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Three steps that build on each other: a self-signed authority, then a key and a signing
    // request for the server, then the certificate the authority issues from that request.
    Run(with(with({"openssl", "req", "-x509"}, ec),
             {"-keyout", folder_ + "/ca.key", "-out", CaFile(), "-days", "2", "-subj", "/CN=Zor Test CA"}),
        log);
    Run(with(with({"openssl", "req"}, ec),
             {"-keyout", KeyFile(), "-out", folder_ + "/server.csr", "-subj", "/CN=127.0.0.1"}),
        log);
    // Clients match the address they asked for against subjectAltName, so both the IP and
    // localhost are listed; many no longer look at the common name.
    WriteFile(folder_ + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    Run({"openssl", "x509", "-req", "-in", folder_ + "/server.csr", "-CA", CaFile(), "-CAkey", folder_ + "/ca.key",
         "-CAcreateserial", "-out", CertFile(), "-days", "2", "-extfile", folder_ + "/server.ext"},
        log);
}

TestAuthority::~TestAuthority() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string TestAuthority::CaFile() const {
    return folder_ + "/ca.pem";
}
std::string TestAuthority::CertFile() const {
    return folder_ + "/server.pem";
}
std::string TestAuthority::KeyFile() const {
    return folder_ + "/server.key";
}

// ---------------------------------------------------------------------------
// nginx
// ---------------------------------------------------------------------------

NginxServer::NginxServer(Options options) : options_(std::move(options)), folder_(MakeFolder("zor-test-nginx")) {
    if (options_.roots.empty()) throw std::invalid_argument("nginx: no folder to serve");
    if (options_.https) authority_ = std::make_unique<TestAuthority>();
    // A port taken by someone else between the choice and the start: another choice.
    for (int attempt = 0;; ++attempt) {
        // Five attempts in all, each with new ports from Start, which leaves no child behind when
        // it throws. The last error is passed on; the destructor does not run then, so nginx's
        // folder with its logs stays.
        try {
            Start();
            return;
        } catch (const std::exception&) {
            if (attempt == 4) throw;
        }
    }
}

NginxServer::~NginxServer() {
    Stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void NginxServer::Start() {
    std::tie(httpPort_, httpsPort_) = FreePorts();
    const std::string& d = folder_;
    std::ostringstream conf;
    // One process in the foreground: the child spawned below is the nginx that serves, so its pid
    // can be waited for and signalled directly.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "worker_rlimit_nofile 8192;\nevents { worker_connections 4096; }\n"
         << "http {\n"
         << "  log_format zor '$request_method $request_uri $status $bytes_sent';\n"
         << "  access_log " << d << "/access.log zor;\n";
    // Without these nginx would use the temporary folders built into it, which an ordinary user
    // may not be able to write to.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temp << "_temp_path " << d << "/" << temp << ";\n";
    }
    conf << "  types { application/xml xml; text/html html htm; text/css css; image/png png;\n"
         << "          text/plain minisig txt; application/octet-stream exe; }\n"
         << "  default_type application/octet-stream;\n"
         << "  charset utf-8;\n  charset_types application/xml text/html text/css text/plain;\n"
         << "  sendfile on;\n  keepalive_requests 10000;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << httpPort_ << ";\n";
    if (authority_) {
        conf << "    listen 127.0.0.1:" << httpsPort_ << " ssl;\n"
             << "    ssl_certificate " << authority_->CertFile() << ";\n"
             << "    ssl_certificate_key " << authority_->KeyFile() << ";\n";
    }
    conf << "    server_name 127.0.0.1 localhost;\n"
         << "    root " << options_.roots.front() << ";\n"
         << "    location ~ ^/to-http/(.*)$ { return 302 http://127.0.0.1:" << httpPort_ << "/$1; }\n"
         << "    location ~ ^/no-store(/.*)$ { add_header Cache-Control no-store; try_files $1 =404; "
            "}\n"
         << options_.serverLines << "\n    location / { try_files $uri $uri.html @root1; }\n";
    // Chains the folders after the first. With roots A and B, location / looks in A and falls to
    // @root1, which looks in B and falls to @root2, which answers 404; with A alone, @root1 is the
    // 404. In each folder the plain name is tried before the one with .html.
    for (std::size_t i = 1; i <= options_.roots.size(); ++i) {
        conf << "    location @root" << i << " { ";
        if (i < options_.roots.size()) {
            conf << "root " << options_.roots[i] << "; try_files $uri $uri.html @root" << i + 1 << "; }\n";
        } else {
            conf << "return 404; }\n";
        }
    }
    conf << "  }\n}\n";
    WriteFile(d + "/nginx.conf", conf.str());
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        fs::create_directories(d + "/" + temp);
    }

    pid_ = Spawn({NginxProgram(), "-p", d + "/", "-c", d + "/nginx.conf", "-e", d + "/error.log"}, d + "/output.log");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An nginx that cannot bind its port or read its configuration exits. This call has then
        // reaped it, so pid_ is cleared lest Stop signal a number that may belong to another
        // process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("nginx ended at its start, see " + d + "/error.log");
        }
        if (Answers(httpPort_) && (!authority_ || Answers(httpsPort_))) return;
        std::this_thread::sleep_for(10ms);
    }
    Stop();
    throw std::runtime_error("nginx does not answer");
}

void NginxServer::Stop() {
    // Start calls this after a timeout and the destructor calls it again, so without a child it
    // must do nothing.
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    // 0 means still running. SIGTERM gets 20 seconds; after that SIGKILL, which cannot be ignored,
    // ends the process and the blocking wait reaps it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

std::string NginxServer::HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/" + path;
}

std::string NginxServer::HttpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + "/" + path;
}

std::string NginxServer::CaFile() const {
    return authority_ ? authority_->CaFile() : "";
}

std::vector<NginxServer::Request> NginxServer::Log() const {
    std::vector<Request> log;
    std::ifstream in(folder_ + "/access.log");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Request r;
        // The four fields of the log_format in Start, split at spaces. A line that does not hold
        // all four is skipped.
        if (!(fields >> r.method >> r.path >> r.status >> r.bytesSent)) continue;
        r.path = r.path.substr(0, r.path.find('?')); // the path as asked for, without its query
        log.push_back(r);
    }
    return log;
}

} // namespace zor::test
