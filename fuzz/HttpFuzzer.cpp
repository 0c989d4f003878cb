// libFuzzer target: arbitrary bytes as what a client sends on one connection, served in this
// process by the web server's router as a run sets it up (request checks, one request per
// connection, "/rpc" and the app folder's files) through the library's own request handling.
//
// Whatever arrives, one HTTP reply goes back (or none, when not even a request line came):
// - its status is one the server gives, never 500 (an exception out of a handler);
// - it says the connection closes, and its body has the length it states;
// - a 200 carries a file of the app folder, or a JSON-RPC reply as "application/json";
//   no other file of the machine is ever served.
//
// The dispatcher runs over real components with no channel type (api_fuzz fuzzes the channels).
// The server state is TERMINATE, so a "wait" that comes through in some form ends within two
// seconds; inputs that name it plainly are skipped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "api/CommandManager.h"
#include "communication/ChannelManager.h"
#include "communication/CommunicationServer.h"
#include "dd_repository/DDRepoManager.h"
#include "server/ZefServerState.h"
#include "settings/SettingsManager.h"
#include "support/TempDir.h"
#include "web/CommandController.h"
#include "web/HtmlController.h"
#include "web/WebComponents.h"
#include "web/WholeRequest.h"

namespace tarvel::communication_server {
// No channel can be made here: a channel would hold the port of a real serial line.
const ChannelManager::ChannelFactories ChannelManager::channelFactories = {};
}  // namespace tarvel::communication_server

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace web = tarvel::web_server;

/// The router with the library's handling of one connection within reach.
class InProcessServer : public httplib::Server {
public:
    using httplib::Server::process_request;
};

/// One connection: the input as what the client sent, then end of stream; the reply collected.
class MemoryStream final : public httplib::Stream {
public:
    MemoryStream(const char* data, std::size_t size) : data(data), left(size) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, std::size_t size) override {
        const auto n = std::min(size, left);
        std::memcpy(ptr, data, n);
        data += n;
        left -= n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        written.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8000;
    }
    socket_t socket() const override { return 0; }

    std::string written;

private:
    const char* data;
    std::size_t left;
};

struct Components {
    explicit Components(const fs::path& folder)
        : state(std::make_shared<tarvel::zef_server::ZefServerState>()),
          manager(std::make_shared<tarvel::command_manager::CommandManager>(
              tarvel::settings_manager::SettingsManager::create(folder / "settings.json"),
              std::make_shared<tarvel::communication_server::CommunicationServer>(),
              tarvel::dd_repo_manager::DDRepoManager::create(folder / "base", folder / "user"), state)) {
        state->set(tarvel::zef_server::ZefServerStateId::TERMINATE);
        // Bound, as a serving server is: the library sends a file's pieces only while its
        // listener is open (never accepted on here).
        if (server.bind_to_any_port("127.0.0.1") <= 0) std::abort();
        web::WebComponents::prepareRouter(server, "127.0.0.1");
        web::CommandController::addTo(server, std::make_shared<web::CommandController>(
                                                  manager, std::make_shared<web::RequestMemory>(web::ServingLimits{})));
        web::HtmlController::addTo(server, std::make_shared<web::HtmlController>(folder / "Html"));
    }

    std::shared_ptr<tarvel::zef_server::ZefServerState> state;
    std::shared_ptr<tarvel::command_manager::CommandManager> manager;
    InProcessServer server;
};

const tarvel::test::TempDir folder;  // removed at exit
Components* components = nullptr;  // made once, never destroyed: the event loop runs to the end

// The app folder: each file's bytes are its own, so a body tells which file was served.
const std::map<std::string, std::string> kAppFiles = {
    {"index.html", "<!doctype html><p>index</p>"},
    {"app.js", "console.log('app');"},
    {"data.json", "[\"app folder data\"]"},
    {"styles/site.css", "p { margin: 0 }"},
    {"README", "read me"},
};

[[noreturn]] void fail(const char* why, const std::string& request, const std::string& reply) {
    std::fprintf(stderr, "%s\nrequest: %s\nreply: %s\n", why, request.c_str(), reply.c_str());
    std::abort();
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

/// The last reply of the output (after an interim "100 Continue"); false when it is no reply.
bool parseReply(std::string text, Reply& reply) {
    for (;;) {
        const auto end = text.find("\r\n\r\n");
        if (end == std::string::npos || text.compare(0, 9, "HTTP/1.1 ") != 0) return false;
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
        if (reply.status != 100) break;
    }
    reply.body = std::move(text);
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

void checkReply(const std::string& request, const std::string& output) {
    if (output.empty()) return;  // the connection ended before a request line
    Reply reply;
    if (!parseReply(output, reply)) fail("no HTTP reply", request, output);
    static const std::set<int> kStatuses = {200, 400, 403, 404, 413, 414, 416};
    if (kStatuses.count(reply.status) == 0) fail("an unexpected status", request, output);
    if (reply.header("connection") != "close") fail("a connection kept open", request, output);
    const auto length = reply.header("content-length");
    const bool head = request.compare(0, 5, "HEAD ") == 0;
    if (!head && !length.empty() && std::to_string(reply.body.size()) != length) {
        fail("a body of another length than it states", request, output);
    }
    if (reply.status != 200 || head || !reply.header("content-encoding").empty()) return;
    if (isAppFile(reply.body)) return;
    if (reply.header("content-type") == "application/json" && isRpcReply(reply.body)) return;
    fail("a 200 with neither an app file nor a JSON-RPC reply", request, output);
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

// What a look at a waiting connection tells: a head ends at its first blank line, and a whole
// request is one whose announced body has arrived.
void checkHead(const std::string& received) {
    const auto head = web::readHead(received);
    const auto end = received.find("\r\n\r\n");
    if (head.complete != (end != std::string::npos)) std::abort();
    if (head.complete && head.length != end + 4) std::abort();
    const bool whole = web::isWholeRequest(received);
    if (whole && (!head.complete || !head.bodyLength || received.size() - head.length < *head.bodyLength)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    if (request.find("wait") != std::string::npos) return -1;  // would only sleep
    MemoryStream stream(request.data(), request.size());
    bool closed = false;
    // As the server's connection thread does with the one request it serves.
    components->server.process_request(stream, true, closed, nullptr);
    checkReply(request, stream.written);
    checkHead(request);
    return 0;
}
