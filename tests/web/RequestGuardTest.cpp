/*
 * Pins down RequestGuard's rules for requests that reach a listener bound to a given address. They
 * cover which Host values name this server, which targets, methods, origins and body framings are
 * refused and with which status, how a refusal reads, and when a connection must close after its
 * reply. Most cases fill an HttpRequest, run the static takeTarget to reduce an absolute-form
 * target to its path, then ask check, which returns a refusal reply or nothing. The tables also
 * fix which refusal wins where a request breaks more than one rule.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "web/RequestGuard.h"

namespace {

using tarvel::web_server::RequestGuard;

// Reduces a refusal to its status, with nothing meaning the request passes, so a whole case
// compares with one EXPECT_EQ.
std::optional<int> statusOf(const std::optional<tarvel::web_server::HttpReply>& refusal) {
    return refusal ? std::optional<int>(refusal->status) : std::nullopt;
}

TEST(RequestGuard, OwnHostNames) {
    const RequestGuard guard("127.0.0.2");
    // The name is compared without regard to case, and a port is digits only, with an empty one
    // after the colon passing. A trailing dot, a bare IPv6 address, an unclosed bracket, a second
    // colon or an empty name fails.
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},       {"localhost:8000", true},  {"LOCALHOST:1", true},     {"127.0.0.1", true},
        {"127.0.0.1:65535", true}, {"[::1]", true},           {"[::1]:8000", true},      {"localhost:", true},
        {"127.0.0.2", true},       {"127.0.0.2:8000", true},  // the bound address itself
        {"", false},               {"evil.example", false},   {"evil.example:8000", false},
        {"127.0.0.3:8000", false}, {"127.0.0.1.nip.io", false}, {"localhost.:8000", false},
        {"[::1", false},           {"[::1]x", false},         {"[::2]:8000", false},     {"localhost:80x", false},
        {"localhost:8000:1", false}, {"::1", false},          {"0.0.0.0:8000", false},   {"127.0.0.2x", false},
        {":8000", false},
    };
    for (const auto& [host, own] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(guard.isOwnHost(host), own);
    }
    // An IPv6 address is named in brackets.
    EXPECT_TRUE(RequestGuard("::ffff:127.0.0.1").isOwnHost("[::ffff:127.0.0.1]:8000"));
    // An IPv6 address only counts in brackets, the way a Host field names it.
    EXPECT_FALSE(RequestGuard("::ffff:127.0.0.1").isOwnHost("::ffff:127.0.0.1"));
    // An empty bound address adds no name of its own: an empty name with a port is still refused.
    EXPECT_FALSE(RequestGuard("").isOwnHost(":8000"));
}

TEST(RequestGuard, RefusalsByHostOriginAndMethod) {
    struct Case {
        const char* name;
        const char* bound;  ///< the listening socket's address
        const char* method;
        const char* path;
        std::vector<std::pair<const char*, const char*>> headers;
        // The status check must give, or nothing where the request passes.
        std::optional<int> refusal;
    };
    const Case cases[] = {
        {"curl", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}}, std::nullopt},
        {"own page", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost:8000"}, {"Origin", "http://localhost:8000"}}, std::nullopt},
        {"own page v6", "127.0.0.1", "POST", "/rpc", {{"Host", "[::1]:8000"}, {"Origin", "http://[::1]:8000"}}, std::nullopt},
        {"file", "127.0.0.1", "GET", "/index.html", {{"Host", "localhost:8000"}}, std::nullopt},
        {"head", "127.0.0.1", "HEAD", "/", {{"Host", "localhost"}}, std::nullopt},
        {"file with other origin", "127.0.0.1", "GET", "/", {{"Host", "localhost:8000"}, {"Origin", "http://a.example"}},
         std::nullopt},
        {"rebound name", "127.0.0.1", "GET", "/", {{"Host", "evil.example:8000"}}, 403},
        {"rebound name rpc", "127.0.0.1", "POST", "/rpc", {{"Host", "evil.example:8000"}, {"Origin", "http://evil.example:8000"}},
         403},
        // HTTP/1.1 asks for one Host (RFC 9112 3.2), HTTP/1.0 for none or one.
        {"no host", "127.0.0.1", "GET", "/", {}, 400},
        {"no host listening on every address", "0.0.0.0", "GET", "/", {}, 400},
        {"two hosts", "127.0.0.1", "GET", "/", {{"Host", "localhost"}, {"Host", "evil.example"}}, 400},
        {"two own hosts", "0.0.0.0", "GET", "/", {{"Host", "localhost"}, {"Host", "localhost"}}, 400},
        {"other site", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "http://a.example"}}, 403},
        {"other port", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "http://127.0.0.1:8001"}}, 403},
        {"other name", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "http://localhost:8000"}}, 403},
        {"https", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "https://127.0.0.1:8000"}}, 403},
        {"null origin", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", "null"}}, 403},
        {"empty origin", "127.0.0.1", "POST", "/rpc", {{"Host", "127.0.0.1:8000"}, {"Origin", ""}}, 403},
        {"two origins", "127.0.0.1", "POST", "/rpc",
         {{"Host", "127.0.0.1:8000"}, {"Origin", "http://127.0.0.1:8000"}, {"Origin", "http://a.example"}}, 403},
        // Listening on every address: any Host, the Origin still has to match it.
        {"any host", "0.0.0.0", "POST", "/rpc", {{"Host", "plc-pc:8000"}}, std::nullopt},
        {"any host own page", "0.0.0.0", "POST", "/rpc", {{"Host", "plc-pc:8000"}, {"Origin", "http://plc-pc:8000"}},
         std::nullopt},
        {"any host other site", "0.0.0.0", "POST", "/rpc", {{"Host", "plc-pc:8000"}, {"Origin", "http://a.example"}}, 403},
        {"any host no host", "0.0.0.0", "POST", "/rpc", {{"Origin", "http://plc-pc:8000"}}, 400},
        // Loopback by where the socket listens, however the address was written: the check is on,
        // and the bound address is a name of this server.
        {"bound elsewhere in 127/8", "127.0.0.2", "GET", "/", {{"Host", "evil.test"}}, 403},
        {"bound address as host", "127.0.0.2", "GET", "/", {{"Host", "127.0.0.2:8000"}}, std::nullopt},
        {"bound address as origin", "127.0.0.2", "POST", "/rpc",
         {{"Host", "127.0.0.2:8000"}, {"Origin", "http://127.0.0.2:8000"}}, std::nullopt},
        {"bound v6 loopback", "::1", "GET", "/", {{"Host", "evil.test"}}, 403},
        {"bound v4-mapped loopback", "::ffff:127.0.0.1", "GET", "/", {{"Host", "evil.test"}}, 403},
        {"bound address unknown", "", "GET", "/", {{"Host", "evil.test"}}, 403},
        {"bound to a LAN address", "192.168.1.20", "GET", "/", {{"Host", "plc-pc"}}, std::nullopt},
        // Methods the path does not take (405), or that no path here takes (501); refused before
        // a body is read.
        {"put", "127.0.0.1", "PUT", "/rpc", {{"Host", "localhost"}}, 405},
        {"delete", "127.0.0.1", "DELETE", "/index.html", {{"Host", "localhost"}}, 405},
        {"options", "127.0.0.1", "OPTIONS", "/rpc", {{"Host", "localhost"}, {"Origin", "http://a.example"}}, 405},
        {"post elsewhere", "127.0.0.1", "POST", "/index.html", {{"Host", "localhost"}}, 405},
        {"post elsewhere with origin", "0.0.0.0", "POST", "/x", {{"Host", "a"}, {"Origin", "http://b"}}, 405},
        {"get of rpc", "127.0.0.1", "GET", "/rpc", {{"Host", "localhost"}}, 405},
        {"head of rpc", "127.0.0.1", "HEAD", "/rpc?x", {{"Host", "localhost"}}, 405},
        {"patch", "127.0.0.1", "PATCH", "/app.js", {{"Host", "localhost"}}, 405},
        {"options of the server", "127.0.0.1", "OPTIONS", "*", {{"Host", "localhost"}}, 405},
        {"connect", "127.0.0.1", "CONNECT", "127.0.0.1:80", {{"Host", "localhost"}}, 501},
        {"lower-case get", "127.0.0.1", "get", "/", {{"Host", "localhost"}}, 501},
        {"an unknown method from elsewhere", "127.0.0.1", "PROPFIND", "/", {{"Host", "evil.example"}}, 501},
        {"a method from elsewhere", "127.0.0.1", "PUT", "/", {{"Host", "evil.example"}}, 403},
        // Only the origin form names a path here.
        {"relative", "127.0.0.1", "GET", "t.txt", {{"Host", "localhost"}}, 400},
        {"query alone", "127.0.0.1", "GET", "?x=1", {{"Host", "localhost"}}, 400},
        {"authority form", "127.0.0.1", "GET", "127.0.0.1:80", {{"Host", "localhost"}}, 400},
        {"asterisk", "127.0.0.1", "GET", "*", {{"Host", "localhost"}}, 400},
        {"an absolute form left as it came", "127.0.0.1", "GET", "ftp://localhost/a", {{"Host", "localhost"}}, 400},
        // How a body ends must be plain, whatever the method, and before anything else; a body
        // over the cap is refused on sight.
        {"chunks", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost"}, {"Transfer-Encoding", "Chunked"}}, std::nullopt},
        {"a coding besides chunks", "127.0.0.1", "POST", "/rpc",
         {{"Host", "localhost"}, {"Transfer-Encoding", "gzip, chunked"}}, 400},
        {"a coding alone", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost"}, {"Transfer-Encoding", "gzip"}}, 400},
        {"chunks twice", "127.0.0.1", "POST", "/rpc",
         {{"Host", "localhost"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 400},
        {"chunks on a GET", "127.0.0.1", "GET", "/", {{"Host", "localhost"}, {"Transfer-Encoding", "chunked"}},
         std::nullopt},
        {"a coding on a GET", "127.0.0.1", "GET", "/app.js", {{"Host", "localhost"}, {"Transfer-Encoding", "gzip"}}, 400},
        {"identity on a GET", "127.0.0.1", "GET", "/", {{"Host", "localhost"}, {"Transfer-Encoding", "identity"}}, 400},
        {"a coding after chunks on a HEAD", "127.0.0.1", "HEAD", "/",
         {{"Host", "localhost"}, {"Transfer-Encoding", "chunked, gzip"}}, 400},
        {"not quite chunks on a HEAD", "127.0.0.1", "HEAD", "/", {{"Host", "localhost"}, {"Transfer-Encoding", "xchunked"}},
         400},
        {"an empty coding on a GET", "127.0.0.1", "GET", "/", {{"Host", "localhost"}, {"Transfer-Encoding", ""}}, 400},
        {"a coding from elsewhere", "127.0.0.1", "GET", "/", {{"Host", "evil.test"}, {"Transfer-Encoding", "gzip"}}, 400},
        {"a coding on another method", "127.0.0.1", "PUT", "/", {{"Host", "localhost"}, {"Transfer-Encoding", "gzip"}},
         400},
        {"length at the cap", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost"}, {"Content-Length", "67108864"}},
         std::nullopt},
        {"length over the cap", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost"}, {"Content-Length", "67108865"}}, 413},
        {"length over the cap twice", "127.0.0.1", "POST", "/rpc",
         {{"Host", "localhost"}, {"Content-Length", "67108865, 67108865"}}, 413},
        {"length over the cap from elsewhere", "127.0.0.1", "POST", "/rpc",
         {{"Host", "localhost"}, {"Origin", "http://a.example"}, {"Content-Length", "67108865"}}, 403},
        {"length over the cap on a GET", "127.0.0.1", "GET", "/", {{"Host", "localhost"}, {"Content-Length", "67108865"}},
         std::nullopt},
        {"a query after /rpc", "127.0.0.1", "POST", "/rpc?x=1", {{"Host", "localhost"}, {"Origin", "http://a.example"}}, 403},
        // Bodies are taken as they are sent: none is unpacked.
        {"compressed", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost"}, {"Content-Encoding", "gzip"}}, 415},
        {"coded as it is", "127.0.0.1", "POST", "/rpc", {{"Host", "localhost"}, {"Content-Encoding", "Identity"}},
         std::nullopt},
        {"compressed from elsewhere", "127.0.0.1", "POST", "/rpc",
         {{"Host", "localhost"}, {"Origin", "http://a.example"}, {"Content-Encoding", "gzip"}}, 403},
    };
    // Where rules clash, the cases fix the winner. A Transfer-Encoding other than a plain chunked
    // is 400 even from a foreign Host, and an unknown method is 501 before the Host is judged. A
    // known method from a foreign Host is 403 rather than 405, and a foreign Origin gets 403 ahead
    // of 413 or 415.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarvel::web_server::HttpRequest request;
        request.method = c.method;
        request.target = c.path;
        // Fields are added, not set, so a name repeated in a case stays two fields, as the
        // two-Host and two-Origin cases need.
        for (const auto& [name, value] : c.headers) request.fields.add(name, value);
        // GET, HEAD or POST on a path that does not take it, and PUT, DELETE, OPTIONS or PATCH,
        // are 405, while CONNECT, PROPFIND and a lower-case get are 501. Targets must be in origin
        // form: relative, query-only, authority, asterisk and ftp forms are 400.
        RequestGuard::takeTarget(request);
        // Transfer-Encoding passes only as a single chunked ("Chunked" too), on any method. A
        // Content-Length over 64 MiB (67108864 bytes) is 413 on a POST to /rpc, even when
        // repeated, while a GET with it passes. A Content-Encoding of gzip is 415, and Identity
        // passes.
        EXPECT_EQ(statusOf(RequestGuard(c.bound).check(request)), c.refusal);
    }
}

// An absolute-form target is served as its path, with the checks of the Host applied to the
// authority it names (RFC 9112 3.2.2), whatever the Host field says.
TEST(RequestGuard, AnAbsoluteTargetsAuthorityStandsForTheHost) {
    struct Case {
        const char* target;
        std::vector<std::pair<const char*, const char*>> headers;
        std::optional<int> refusal;
        const char* path;
    };
    // takeTarget keeps the path and query, gives "/" where no path follows the authority, and
    // accepts the scheme in any case. A target with user info or an empty authority is left as it
    // came and refused with 400.
    const Case cases[] = {
        {"http://127.0.0.1:8000/index.html", {{"Host", "127.0.0.1:8000"}}, std::nullopt, "/index.html"},
        {"HTTP://localhost:8000", {{"Host", "localhost:8000"}}, std::nullopt, "/"},
        {"http://localhost:8000?x=1", {{"Host", "localhost:8000"}}, std::nullopt, "/?x=1"},
        {"http://localhost/app.js", {{"Host", "evil.example"}}, std::nullopt, "/app.js"},
        {"http://evil.example/app.js", {{"Host", "localhost"}}, 403, "/app.js"},
        {"http://localhost:8000/app.js", {}, 400, "/app.js"},  // a client must still send Host
        {"http://u@localhost/app.js", {{"Host", "localhost"}}, 400, "http://u@localhost/app.js"},
        {"http:///app.js", {{"Host", "localhost"}}, 400, "http:///app.js"},
    };
    // Once the target is rewritten, the authority rather than the Host field is matched against
    // own names, yet a request with no Host field at all is still 400.
    const RequestGuard guard("127.0.0.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        tarvel::web_server::HttpRequest request;
        request.method = "GET";
        request.target = c.target;
        for (const auto& [name, value] : c.headers) request.fields.add(name, value);
        RequestGuard::takeTarget(request);
        // The rewrite shows on the request itself, before check runs.
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(statusOf(guard.check(request)), c.refusal);
    }
    // POST "/rpc" so named: the Origin is judged against the authority.
    for (const auto& [origin, refusal] : std::vector<std::pair<const char*, std::optional<int>>>{
             {"http://localhost:8000", std::nullopt}, {"http://evil.example", 403}, {"http://127.0.0.1:8000", 403}}) {
        SCOPED_TRACE(origin);
        tarvel::web_server::HttpRequest request;
        request.method = "POST";
        request.target = "http://localhost:8000/rpc";
        request.fields.add("Host", "127.0.0.1:8000");
        request.fields.add("Origin", origin);
        RequestGuard::takeTarget(request);
        EXPECT_EQ(statusOf(guard.check(request)), refusal);
    }
}

// A refusal says why in a plain text no browser sniffs, with the request's words quoted short and
// printable; a 405 names what the path takes.
TEST(RequestGuard, RefusalsSayWhy) {
    struct Case {
        const char* method;
        std::string target;
        std::vector<std::pair<const char*, std::string>> headers;
        // The expected body; an empty one means the body is not compared, as for the 100-byte Host
        // whose quote is cut short.
        const char* body;
        // The expected Allow value, read back empty for every status but 405.
        const char* allow;
    };
    // The quoted Host keeps "<script>" as sent, but its control and non-ASCII bytes do not come
    // through as sent. A 405 names the methods of the path, or of the server for "*", both in the
    // body and in Allow.
    const Case cases[] = {
        {"GET", "/", {{"Host", "evil.example:8000"}}, "Host not allowed: 'evil.example:8000'", ""},
        {"GET", "/", {{"Host", "<script>\x01\x7f\xc3\xbc"}}, "Host not allowed: '<script>?\?'", ""},
        {"GET", "/", {{"Host", std::string(100, 'h')}}, "", ""},
        {"POST", "/rpc", {{"Host", "localhost"}, {"Origin", "http://a.example"}}, "Origin not allowed: 'http://a.example'", ""},
        {"GET", "/", {}, "No Host header", ""},
        {"GET", "/rpc", {{"Host", "localhost"}}, "Method not allowed: 'GET'; this path takes POST", "POST"},
        {"PUT", "/a.js", {{"Host", "localhost"}}, "Method not allowed: 'PUT'; this path takes GET, HEAD", "GET, HEAD"},
        {"OPTIONS", "*", {{"Host", "localhost"}}, "Method not allowed: 'OPTIONS'; the server takes GET, HEAD, POST",
         "GET, HEAD, POST"},
        {"CONNECT", "localhost:80", {{"Host", "localhost"}}, "Method not implemented: 'CONNECT'", ""},
        {"GET", "t.txt", {{"Host", "localhost"}}, "Request target not a path: 't.txt'", ""},
        {"POST", "/rpc", {{"Host", "localhost"}, {"Content-Length", "67108865"}}, "Request body larger than 64 MiB", ""},
        {"POST", "/rpc", {{"Host", "localhost"}, {"Content-Encoding", "gzip"}}, "Content-Encoding not supported: 'gzip'", ""},
        {"GET", "/", {{"Host", "localhost"}, {"Transfer-Encoding", "gzip"}}, "Transfer-Encoding not supported: 'gzip'", ""},
    };
    const RequestGuard guard("127.0.0.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + testing::PrintToString(c.headers));
        tarvel::web_server::HttpRequest request;
        request.method = c.method;
        request.target = c.target;
        for (const auto& [name, value] : c.headers) request.fields.add(name, value);
        // check runs here without takeTarget: these targets are already paths, or are refused for
        // not being one.
        const auto refusal = guard.check(request);
        ASSERT_TRUE(refusal.has_value());
        if (*c.body != '\0') {
            EXPECT_EQ(refusal->body, c.body);
        }
        // Every body stays within 100 bytes, however long the request's words are.
        EXPECT_LE(refusal->body.size(), 100u);
        EXPECT_EQ(refusal->fields.value("Content-Type"), "text/plain");
        // Each refusal carries both fields, whatever its status.
        EXPECT_EQ(refusal->fields.value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(refusal->fields.value("Allow"), c.allow);
    }
}

TEST(RequestGuard, HttpOneZeroWithACodingClosesAfterItsReply) {
    struct Case {
        // The HTTP version as major times ten plus minor: 10 for 1.0, 11 for 1.1.
        unsigned version;
        std::vector<std::pair<const char*, const char*>> headers;
        bool closes;
    };
    // An HTTP/1.0 request with a Transfer-Encoding closes after its reply whatever its Connection
    // field asks, with the field name matched in any case. One with a Content-Length or no body
    // does not have to close, and HTTP/1.1 with chunks stays open.
    const Case cases[] = {
        {10, {{"Transfer-Encoding", "chunked"}}, true},
        {10, {{"transfer-encoding", "chunked"}, {"Connection", "keep-alive"}}, true},
        {10, {{"Content-Length", "4"}, {"Connection", "keep-alive"}}, false},
        {10, {}, false},
        {11, {{"Transfer-Encoding", "chunked"}}, false},
    };
    for (const auto& c : cases) {
        tarvel::web_server::HttpRequest request;
        request.method = "POST";
        request.target = "/rpc";
        request.version = c.version;
        for (const auto& [name, value] : c.headers) request.fields.add(name, value);
        SCOPED_TRACE(testing::PrintToString(c.headers));
        // Only version and fields differ between cases; method and target are the same in each.
        EXPECT_EQ(RequestGuard::closesAfterReply(request), c.closes);
    }
}

}  // namespace
