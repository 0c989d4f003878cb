#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "web/RequestGuard.h"

namespace {

using tarvel::web_server::RequestGuard;

TEST(RequestGuard, LoopbackHostNames) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},       {"localhost:8000", true},  {"LOCALHOST:1", true},     {"127.0.0.1", true},
        {"127.0.0.1:65535", true}, {"[::1]", true},           {"[::1]:8000", true},      {"localhost:", true},
        {"", false},               {"evil.example", false},   {"evil.example:8000", false},
        {"127.0.0.2:8000", false}, {"127.0.0.1.nip.io", false}, {"localhost.:8000", false},
        {"[::1", false},           {"[::1]x", false},         {"[::2]:8000", false},     {"localhost:80x", false},
        {"localhost:8000:1", false}, {"::1", false},          {"0.0.0.0:8000", false},
    };
    for (const auto& [host, loopback] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(RequestGuard::isLoopbackHost(host), loopback);
    }
}

TEST(RequestGuard, RefusalsByHostOriginAndMethod) {
    struct Case {
        const char* name;
        bool loopbackOnly;
        const char* method;
        const char* path;
        std::vector<std::pair<const char*, const char*>> headers;
        std::optional<int> refusal;
    };
    const Case cases[] = {
        {"curl", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}}, std::nullopt},
        {"own page", true, "POST", "/rpc", {{"Host", "localhost:8000"}, {"Origin", "http://localhost:8000"}}, std::nullopt},
        {"own page v6", true, "POST", "/rpc", {{"Host", "[::1]:8000"}, {"Origin", "http://[::1]:8000"}}, std::nullopt},
        {"file", true, "GET", "/index.html", {{"Host", "localhost:8000"}}, std::nullopt},
        {"head", true, "HEAD", "/", {{"Host", "localhost"}}, std::nullopt},
        {"file with other origin", true, "GET", "/", {{"Host", "localhost:8000"}, {"Origin", "http://a.example"}},
         std::nullopt},
        {"rebound name", true, "GET", "/", {{"Host", "evil.example:8000"}}, 403},
        {"rebound name rpc", true, "POST", "/rpc", {{"Host", "evil.example:8000"}, {"Origin", "http://evil.example:8000"}},
         403},
        {"no host", true, "GET", "/", {}, 403},
        {"two hosts", true, "GET", "/", {{"Host", "localhost"}, {"Host", "evil.example"}}, 403},
        {"other site", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "http://a.example"}}, 403},
        {"other port", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "http://127.0.0.1:8001"}}, 403},
        {"other name", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "http://localhost:8000"}}, 403},
        {"https", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "https://127.0.0.1:8000"}}, 403},
        {"null origin", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "null"}}, 403},
        {"empty origin", true, "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", ""}}, 403},
        {"two origins", true, "POST", "/rpc",
         {{"Host", "127.0.0.1:8000"}, {"Origin", "http://127.0.0.1:8000"}, {"Origin", "http://a.example"}}, 403},
        // Listening on every address: any Host, the Origin still has to match it.
        {"any host", false, "POST", "/rpc", {{"Host", "plc-pc:8000"}}, std::nullopt},
        {"any host own page", false, "POST", "/rpc", {{"Host", "plc-pc:8000"}, {"Origin", "http://plc-pc:8000"}},
         std::nullopt},
        {"any host other site", false, "POST", "/rpc", {{"Host", "plc-pc:8000"}, {"Origin", "http://a.example"}}, 403},
        {"any host no host", false, "POST", "/rpc", {{"Origin", "http://plc-pc:8000"}}, 403},
        // No endpoint answers these; refused before a body is read.
        {"put", true, "PUT", "/rpc", {{"Host", "localhost"}}, 404},
        {"delete", true, "DELETE", "/index.html", {{"Host", "localhost"}}, 404},
        {"options", true, "OPTIONS", "/rpc", {{"Host", "localhost"}, {"Origin", "http://a.example"}}, 404},
        {"post elsewhere", true, "POST", "/index.html", {{"Host", "localhost"}}, 404},
        {"post elsewhere with origin", false, "POST", "/x", {{"Host", "a"}, {"Origin", "http://b"}}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        for (const auto& [name, value] : c.headers) request.headers.emplace(name, value);
        EXPECT_EQ(RequestGuard(c.loopbackOnly).check(request), c.refusal);
    }
}

}  // namespace
