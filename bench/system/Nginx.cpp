/*
 * Runs a private nginx for the benchmark comparison. nginxProgram finds the binary or installs it.
 * NginxServer writes a configuration into a fresh temporary prefix, starts nginx in the foreground
 * through test::ServerProcess and waits until its port accepts. The configuration serves the
 * prefix's html folder and sends POST /rpc through a proxy to a second loopback server that
 * answers with the pong. The destructor stops the master with SIGTERM, kills any workers it leaves
 * behind and removes the prefix, so the object owns both the process and its folder for its whole
 * life.
 */
#include "Nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "HttpClient.h"
#include "support/FreshFolder.h"
#include "support/RemoveTree.h"

namespace tarvel::bench {

namespace fs = std::filesystem;

namespace {

const fs::path kProgram = "/usr/sbin/nginx";

// Runs a command to its end with apt's prompts turned off, waiting up to ten minutes, and gives
// its exit code; nginxProgram takes 0 as success.
int run(const std::vector<std::string>& command) {
    test::ServerProcess process(command.front(), {command.begin() + 1, command.end()}, {{"DEBIAN_FRONTEND", "noninteractive"}});
    return process.exitCode(std::chrono::minutes(10));
}

/// A port nothing listens on now.
int freePort() {
    // Binding to port 0 on the loopback address makes the kernel pick an unused port, which
    // getsockname then reads back. The socket is closed before returning, so the port is free only
    // at that moment and nginx binds it later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Builds the nginx.conf text. `at` places every file nginx writes (pid, logs, temporary bodies)
// under `prefix`, so nothing lands in the system's folders. The configuration's own braces are
// doubled because fmt::format reads single braces as fields. A workers setting of 0 becomes
// "auto", and accessLog false becomes "off".
std::string configuration(const fs::path& prefix, int port, int pongPort, const NginxSettings& settings) {
    const auto at = [&](const char* name) { return (prefix / name).string(); };
    // Workers that are not root read the app folder and write their temporary files only.
    const auto user = ::geteuid() == 0 ? "user nobody nogroup;\n" : "";
    // "return" alone would answer at the head and drop the body (a slow upload then cut after
    // lingering_time): /rpc goes through proxy_pass, which reads the whole body first (into memory
    // or a temporary file), to a server of its own that returns the pong.
    return fmt::format(R"({user}worker_processes {workers};
pid {pid};
error_log {errors};
events {{ worker_connections 768; }}
http {{
    sendfile on;
    tcp_nopush on;
    types {{ text/html html; text/javascript js; application/json json; application/octet-stream fm8; }}
    default_type application/octet-stream;
    access_log {access};
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    keepalive_timeout 65;
    upstream pong {{
        server 127.0.0.1:{pongPort};
        keepalive 32;
    }}
    server {{
        listen 127.0.0.1:{pongPort};
        access_log off;
        location / {{
            default_type application/json;
            return 200 '{pong}';
        }}
    }}
    server {{
        listen 127.0.0.1:{port};
        root {html};
        location = /rpc {{
            client_max_body_size 64m;
            proxy_pass http://pong;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
        }}
    }}
}}
)",
                       fmt::arg("user", user), fmt::arg("pid", at("nginx.pid")), fmt::arg("errors", at("error.log")),
                       fmt::arg("access", settings.accessLog ? at("access.log") : "off"),
                       fmt::arg("workers", settings.workers > 0 ? std::to_string(settings.workers) : "auto"), fmt::arg("temp", at("temp")), fmt::arg("port", port),
                       fmt::arg("pongPort", pongPort), fmt::arg("html", at("html")), fmt::arg("pong", kPong));
}

// Reads the child pids of the main thread of `pid` from /proc. When the file cannot be opened, for
// example after the process ended, the list is empty.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream list(fmt::format("/proc/{}/task/{}/children", pid, pid));
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

/// Whether the process `pid` is (still) one of nginx's.
bool isNginx(pid_t pid) {
    // Only the first NUL-ended word of the command line counts. A pid since reused by another
    // program does not start with "nginx", so the destructor leaves it alone.
    std::ifstream command(fmt::format("/proc/{}/cmdline", pid));
    std::string name;
    std::getline(command, name, '\0');
    return name.rfind("nginx", 0) == 0;
}

}  // namespace

std::optional<fs::path> nginxProgram() {
    if (fs::exists(kProgram)) return kProgram;
    std::printf("installing nginx-light with apt-get for the comparison\n");
    std::fflush(stdout);
    // Without root the apt-get calls go through sudo; as root nothing is put in front.
    const std::vector<std::string> sudo = ::geteuid() == 0 ? std::vector<std::string>{} : std::vector<std::string>{"/usr/bin/sudo"};
    const auto apt = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "/usr/bin/apt-get");
        words.insert(words.begin(), sudo.begin(), sudo.end());
        return run(words) == 0;
    };
    // Tries the current package lists first, nginx-light before nginx. An install counts only when
    // apt-get exits 0 and /usr/sbin/nginx then exists.
    for (const char* package : {"nginx-light", "nginx"}) {
        if (apt({"install", "-y", "-qq", "--no-install-recommends", package}) && fs::exists(kProgram)) return kProgram;
    }
    // The package lists may be older than the archive.
    apt({"update", "-qq"});
    for (const char* package : {"nginx-light", "nginx"}) {
        if (apt({"install", "-y", "-qq", "--no-install-recommends", package}) && fs::exists(kProgram)) return kProgram;
    }
    return std::nullopt;
}

NginxServer::NginxServer(const fs::path& program, const std::vector<std::string>& launcher, const NginxSettings& settings)
    : prefix(test::freshFolder(fs::temp_directory_path(), "zef-bench-nginx-")) {
    // Mode 755, because workers run as nobody when nginx is started as root and must be able to
    // enter the prefix and read html.
    fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    fs::create_directories(prefix / "html");
    fs::create_directories(prefix / "temp");
    port = freePort();
    // Two calls can return the same port, so the pong server's port is drawn again until it
    // differs from the main one.
    int pongPort = freePort();
    while (pongPort == port) pongPort = freePort();
    std::ofstream(prefix / "nginx.conf") << configuration(prefix, port, pongPort, settings);
    // "daemon off;" keeps the master as the launched process itself, so ServerProcess's id and
    // signals reach it.
    std::vector<std::string> arguments{"-p", prefix.string(), "-c", (prefix / "nginx.conf").string(), "-e",
                                       (prefix / "error.log").string(), "-g", "daemon off;"};
    std::string launched = program.string();
    // With a launcher the command becomes launcher, its arguments, nginx, then nginx's arguments.
    // For {"taskset", "-c", "0-3"} it runs taskset -c 0-3 /usr/sbin/nginx -p ...; that is why the
    // two inserts at the front come in reverse order.
    if (!launcher.empty()) {
        arguments.insert(arguments.begin(), launched);
        arguments.insert(arguments.begin(), launcher.begin() + 1, launcher.end());
        launched = launcher.front();
    }
    process = std::make_unique<test::ServerProcess>(launched, arguments, std::map<std::string, std::string>{});
    const auto started = std::chrono::steady_clock::now();
    // Polls every 10 ms until the main port accepts. After 10 s it throws with the process's
    // output and the error log.
    while (!HttpConnection(port).connected()) {
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
            std::ifstream log(prefix / "error.log");
            std::stringstream text;
            text << log.rdbuf();
            throw std::runtime_error("nginx did not start: " + process->text() + text.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

NginxServer::~NginxServer() {
    // A fast stop: the master ends its workers, then itself; any left are ended by their ids.
    const auto workers = childrenOf(process->id());
    process->signal(SIGTERM);
    process->waitForExit(std::chrono::seconds(10));
    for (const pid_t worker : workers) {
        // The isNginx check keeps SIGKILL away from pids that have already ended and been reused.
        if (isNginx(worker)) ::kill(worker, SIGKILL);
    }
    process.reset();
    // A failure to remove the folder is only reported, so the destructor does not throw.
    try {
        test::removeTree(prefix);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "left behind: %s\n", e.what());
    }
}

// The master first, then the workers it has at the moment of the call.
std::vector<pid_t> NginxServer::processes() const {
    std::vector<pid_t> all{process->id()};
    for (const pid_t child : childrenOf(process->id())) all.push_back(child);
    return all;
}

}  // namespace tarvel::bench
