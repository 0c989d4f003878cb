#pragma once
// The built zefserver serving on a free port, with its data folder (ProgramData) and its app
// folder in a fresh folder, reached with curl and raw sockets as a user or a browser would.

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace tarvel::test {

/// An HTTP reply as curl received it: the last status line's code, its headers (names in lower
/// case), its body.
struct HttpReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;
    std::string body;
    int curlExit = -1;

    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

class ServingTest : public testing::Test {
protected:
    static inline const std::filesystem::path kExecutable = ZEFSERVER_PATH;

    ServingTest() { std::filesystem::create_directories(html); }

    /// The server with the given arguments, this app folder, this data folder and, unless the
    /// arguments name one, a port the system chooses; `environment` adds to this process's.
    std::unique_ptr<ServerProcess> start(std::vector<std::string> arguments = {},
                                         std::map<std::string, std::string> environment = {}) {
        bool portGiven = false;
        for (const auto& argument : arguments) portGiven = portGiven || argument.rfind("-tcpPort=", 0) == 0;
        if (!portGiven) arguments.push_back("-tcpPort=0");
        arguments.push_back("-zefAppFolder=" + html.string());
        environment["ProgramData"] = programData.string();
        return std::make_unique<ServerProcess>(kExecutable.string(), arguments, environment);
    }
    /// The port of the `nth` "Running on port" line (1: the first pass); 0 when none came.
    static int port(ServerProcess& server, int nth = 1) { return server.runningPort(nth); }
    static std::string url(int port, const std::string& target = "/") {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }

    /// curl with the arguments (silent, headers in the output).
    static HttpReply curl(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-s", "-i", "--max-time", "60"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ServerProcess process("/usr/bin/curl", all, {});
        HttpReply reply;
        reply.curlExit = process.exitCode(std::chrono::seconds(90));
        auto text = process.text();
        // Skip interim replies ("100 Continue").
        for (;;) {
            const auto end = text.find("\r\n\r\n");
            if (end == std::string::npos) return reply;
            std::string head = text.substr(0, end);
            text = text.substr(end + 4);
            reply.headers.clear();
            reply.status = std::atoi(head.c_str() + head.find(' ') + 1);
            std::size_t start = head.find("\r\n");
            while (start != std::string::npos) {
                start += 2;
                const auto next = head.find("\r\n", start);
                const auto line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    const auto value = line.find_first_not_of(' ', colon + 1);
                    reply.headers.emplace(name, value == std::string::npos ? "" : line.substr(value));
                }
                start = next;
            }
            if (reply.status != 100) break;
        }
        reply.body = text;
        return reply;
    }
    /// POST "/rpc" with the body (and more curl arguments).
    static HttpReply post(int port, const std::string& body, std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--data-binary", body, url(port, "/rpc")});
        return curl(more);
    }
    /// The reply's body to a JSON-RPC call, parsed.
    static nlohmann::json call(int port, const std::string& method, const nlohmann::json& params = nullptr) {
        nlohmann::json request = {{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}};
        if (!params.is_null()) request["params"] = params;
        const auto reply = post(port, request.dump());
        EXPECT_EQ(reply.status, 200) << method;
        try {
            return nlohmann::json::parse(reply.body);
        } catch (const std::exception&) {
            ADD_FAILURE() << method << ": " << reply.body;
            return nullptr;
        }
    }
    /// Ends the server with "terminate"; it replies and ends with exit code 0.
    static void terminate(ServerProcess& server, int port) {
        EXPECT_EQ(post(port, R"({"jsonrpc":"2.0","method":"terminate","id":1})").body,
                  R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})");
        EXPECT_EQ(server.exitCode(), 0) << server.text();
    }
    void write(const std::filesystem::path& relative, const std::string& content) const {
        const auto file = html / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string serverLog() const {
        std::ifstream file(data / "Log" / "ZefServer.log");
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    TempDir dir;
    const std::filesystem::path programData = dir / "ProgramData";
    const std::filesystem::path data = programData / "TarvelConfiguration";
    const std::filesystem::path html = dir / "Html";
};

}  // namespace tarvel::test
