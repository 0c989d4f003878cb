// libFuzzer target: arbitrary bytes as what a client sends on one connection, then the end of its
// sending, served in this process by the web server's connection layer as a run sets it up
// (request checks, keep-alive, "/rpc" and the app folder's files) over a loopback connection.
//
// Whatever arrives, the server ends the connection, and what it sent is a row of whole HTTP
// replies (none when not even a request head came):
// - each status is one the server gives, never 500 (an exception out of an endpoint);
// - each body has the length its head states (unless HEAD was asked for);
// - nothing follows a reply that says the connection closes;
// - a 200 carries a file of the app folder, or a JSON-RPC reply as "application/json";
//   no other file of the machine is ever served.
//
// The dispatcher runs over real components with no channel type (api_fuzz fuzzes the channels).
// The server state is TERMINATE, so a "wait" that comes through in some form ends within two
// seconds; inputs that name it plainly are skipped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "api/CommandManager.h"
#include "base/ZefServerState.h"
#include "communication/ChannelManager.h"
#include "communication/CommunicationServer.h"
#include "dd_repository/DDRepoManager.h"
#include "settings/SettingsManager.h"
#include "support/TempDir.h"
#include "web/CommandController.h"
#include "web/HtmlController.h"
#include "web/HttpServer.h"
#include "web/WebComponents.h"

namespace tarvel::communication_server {
// No channel can be made here: a channel would hold the port of a real serial line.
const ChannelManager::ChannelFactories ChannelManager::channelFactories = {};
}  // namespace tarvel::communication_server

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace web = tarvel::web_server;

struct Components {
    explicit Components(const fs::path& folder)
        : state(std::make_shared<tarvel::zef_server::ZefServerState>()),
          manager(std::make_shared<tarvel::command_manager::CommandManager>(
              tarvel::settings_manager::SettingsManager::create(folder / "settings.json"),
              std::make_shared<tarvel::communication_server::CommunicationServer>(),
              tarvel::dd_repo_manager::DDRepoManager::create(folder / "base", folder / "user"), state)) {
        state->set(tarvel::zef_server::ZefServerStateId::TERMINATE);
        if (server.listen({"127.0.0.1"}, 0)) std::abort();
        server.setGuard(web::RequestGuard("127.0.0.1"));
        web::WebComponents::addEndpoints(server.routes(), std::make_shared<web::CommandController>(manager),
                                         std::make_shared<web::HtmlController>(folder / "Html"));
        // Serves until the process ends.
        std::thread([this] { server.serve([] { return true; }); }).detach();
    }

    std::shared_ptr<tarvel::zef_server::ZefServerState> state;
    std::shared_ptr<tarvel::command_manager::CommandManager> manager;
    web::HttpServer server;
};

const tarvel::test::TempDir folder;  // removed at exit
Components* components = nullptr;  // made once, never destroyed: its loops run to the end

// The app folder: each file's bytes are its own, so a body tells which file was served.
const std::map<std::string, std::string> kAppFiles = {
    {"index.html", "<!doctype html><p>index</p>"},
    {"app.js", "console.log('app');"},
    {"data.json", "[\"app folder data\"]"},
    {"styles/site.css", "p { margin: 0 }"},
    {"README", "read me"},
    {"sp ace.js", "a name written with an escape"},
};

[[noreturn]] void fail(const char* why, const std::string& request, const std::string& reply) {
    std::fprintf(stderr, "%s\nrequest: %s\nreply: %s\n", why, request.c_str(), reply.c_str());
    std::abort();
}

/// Waits, in steps of 100 ms, for a connection begun on the non-blocking `fd`: its error, or 0.
int awaitConnected(int fd) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 100) > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            return error;
        }
        if (std::chrono::steady_clock::now() > giveUp) return ETIMEDOUT;
    }
}

/// A connection to the server. The system picks a port whose earlier connections are over; at
/// thousands of inputs a second it may have none free for a moment. Not blocking: libFuzzer's
/// timer signals would cut a blocking connect short.
int connectToServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(components->server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) std::abort();
        int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        if (error == EINPROGRESS || error == EINTR) error = awaitConnected(fd);
        if (error == 0) return fd;
        ::close(fd);
        if (error != EADDRNOTAVAIL) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::abort();
}

/// The bytes the server sends back for `request`, once it has ended the connection.
std::string exchange(const std::string& request) {
    const int fd = connectToServer();
    std::string received;
    std::size_t sent = 0;
    bool sending = true;
    // Sending and receiving side by side: a server that answers before it has read everything
    // must not leave both ends waiting for the other. The wait is twice the server's longest
    // deadline for a client that has sent all it will (10 s for a head), looked at every 100 ms:
    // loopback packets queued on a processor that then sleeps may wait until it wakes again (seen
    // at thousands of connections a second: a connection accepted only as the client's wait ran
    // out).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd waiting{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&waiting, 1, 100) <= 0) {
            if (std::chrono::steady_clock::now() > giveUp) fail("the server neither answered nor closed", request, received);
            continue;
        }
        if (sending && (waiting.revents & POLLOUT) != 0) {
            const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 || sent == request.size()) {
                ::shutdown(fd, SHUT_WR);
                sending = false;
            }
        }
        if ((waiting.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[65536];
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

struct Reply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  ///< names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

/// Takes the next reply off `text`: its head, and a body of its stated length unless `headOnly`.
bool takeReply(std::string& text, bool headOnly, Reply& reply) {
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos || (text.compare(0, 9, "HTTP/1.1 ") != 0 && text.compare(0, 9, "HTTP/1.0 ") != 0)) {
        return false;
    }
    const auto head = text.substr(0, end);
    text.erase(0, end + 4);
    reply.status = std::atoi(head.c_str() + 9);
    reply.headers.clear();
    for (auto start = head.find("\r\n"); start != std::string::npos;) {
        start += 2;
        const auto next = head.find("\r\n", start);
        const auto line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
        const auto colon = line.find(": ");
        if (colon == std::string::npos) return false;
        auto name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers.emplace(name, line.substr(colon + 2));
        start = next;
    }
    if (reply.status == 100) return true;
    const auto length = reply.header("content-length");
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto size = headOnly ? 0 : std::stoul(length);
    if (text.size() < size) return false;
    reply.body = text.substr(0, size);
    text.erase(0, size);
    return true;
}

bool isAppFile(const std::string& body) {
    return std::any_of(kAppFiles.begin(), kAppFiles.end(), [&](const auto& file) { return file.second == body; });
}

bool isRpcReply(const std::string& body) {
    const auto value = json::parse(body, nullptr, false);
    return value.is_object() && value.contains("jsonrpc") && value.contains("id") &&
           (value.contains("result") != value.contains("error"));
}

void checkReplies(const std::string& request, const std::string& output) {
    static const std::set<int> kStatuses = {100, 200, 400, 403, 404, 405, 413, 414, 415, 431, 501, 505};
    // Which reply answers a HEAD is not told by the replies alone: with one asked for, the
    // lengths are not checked.
    const bool headAsked = request.find("HEAD") != std::string::npos;
    std::string rest = output;
    while (!rest.empty()) {
        Reply reply;
        if (!takeReply(rest, headAsked, reply)) {
            if (headAsked) return;
            fail("no whole HTTP reply", request, output);
        }
        if (kStatuses.count(reply.status) == 0) fail("an unexpected status", request, output);
        if (reply.status == 100) continue;
        if (reply.header("connection") == "close" && !rest.empty() && !headAsked) {
            fail("bytes after a reply that closes the connection", request, output);
        }
        // A refusal says why in plain text, which no browser may take for markup.
        if (reply.status >= 400 && (reply.header("content-type") != "text/plain" ||
                                    reply.header("x-content-type-options") != "nosniff")) {
            fail("a refusal that is not plain text", request, output);
        }
        if (reply.status != 200 || headAsked) continue;
        if (isAppFile(reply.body)) continue;
        if (reply.header("content-type") == "application/json" && isRpcReply(reply.body)) continue;
        fail("a 200 with neither an app file nor a JSON-RPC reply", request, output);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    for (const auto& [path, bytes] : kAppFiles) {
        fs::create_directories((folder / "Html" / path).parent_path());
        std::ofstream(folder / "Html" / path, std::ios::binary) << bytes;
    }
    // Beside the app folder: what a path that leaves it would find.
    std::ofstream(folder / "secret.html", std::ios::binary) << "outside the app folder";
    components = new Components(folder.path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    if (request.find("wait") != std::string::npos) return -1;  // would only sleep
    checkReplies(request, exchange(request));
    return 0;
}
