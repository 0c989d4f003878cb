#pragma once
// The JSON-RPC requests the load benchmark sends, and the one call it makes to set a server up.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "HttpClient.h"

namespace tarvel::bench {

inline std::string rpcText(const std::string& method, const nlohmann::json& params) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}, {"id", 1}, {"params", params}}.dump();
}

/// A POST "/rpc" head declaring a body of `length` bytes.
inline std::string postHead(int port, std::size_t length) {
    return fmt::format("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                       port, length);
}

/// A "ping" whose whole text is `size` bytes (its params a string).
inline std::string pingOfSize(std::size_t size) {
    const auto empty = rpcText("ping", "");
    return rpcText("ping", std::string(size > empty.size() ? size - empty.size() : 0, 'p'));
}

/// A "writeSettings" of section `section` whose whole text is about `size` bytes.
inline std::string writeOfSize(const std::string& section, std::size_t size) {
    const auto empty = rpcText("writeSettings", {{"section", section}, {"settings", ""}});
    return rpcText("writeSettings", {{"section", section}, {"settings", std::string(size > empty.size() ? size - empty.size() : 0, 'w')}});
}

/// Whether a reply carries a JSON-RPC result (not an error).
inline bool hasResult(const std::optional<HttpReply>& reply) {
    return reply && reply->status == 200 && reply->body.find("\"result\"") != std::string::npos;
}

/// Writes a settings section of `bytes` characters.
inline void writeSection(int port, const std::string& section, std::size_t bytes) {
    const auto reply = exchange(port, rpcRequest(port, rpcText("writeSettings", {{"section", section}, {"settings", std::string(bytes, 's')}}), true),
                                std::chrono::seconds(60));
    if (!hasResult(reply)) throw std::runtime_error("writeSettings: " + (reply ? reply->body : std::string("no reply")));
}

/// 63 MiB in 1,040,000 strings of 60 characters (under 2^20 values), as params of `method`.
inline std::string manyStrings(const std::string& method, const std::string& paramsPrefix, const std::string& paramsSuffix) {
    std::string body = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":1,"params":)" + paramsPrefix + "[";
    const std::string item = '"' + std::string(60, 'v') + '"';
    body.reserve(66u << 20);
    for (int i = 0; i < 1040000; ++i) {
        if (i > 0) body += ',';
        body += item;
    }
    return body + "]" + paramsSuffix + "}";
}

/// A "ping" of 1 MiB whose params parse to many small values.
inline std::string zerosArray() {
    std::string params = "[0";
    while (params.size() < (1u << 20)) params += ",0";
    return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":)" + params + "]}";
}

}  // namespace tarvel::bench
