/*
 * Checks how the command manager handles the request envelope apart from what the commands do. It
 * covers a table of accepted and refused request texts with their exact replies, the place check
 * for commands that may take long, the limits on nesting depth and on the number of values, the
 * trace log of each step, and how many holds on the shared components the manager gives up when it
 * is destroyed. All use the fixture's manager except one test, which builds a second manager on
 * the same components.
 */
#include <gtest/gtest.h>

#include <string>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;

// Errors found before an id could be read are answered with id null.
const std::string kParseError = errorReply(-32700, "Parse error", "null");
const std::string kInvalidRequest = errorReply(-32600, "Invalid request", "null");
const std::string kPong = R"({"value":"pong"})";

using CommandManagerTest = ApiTest;

// Any value may be the id, including null, a fraction, an object or an array; it comes back
// serialized again, object members sorted. The jsonrpc text is echoed as sent. Only jsonrpc,
// method, id and an optional params (null counts) are allowed. A text that is not one object, with
// no trailing text and no comment, is refused, and so are invalid UTF-8 and a number out of range.
TEST_F(CommandManagerTest, EnvelopeTable) {
    const Exchange cases[] = {
        {"ping", R"({"jsonrpc":"2.0","method":"ping","id":1})", resultReply(kPong)},
        {"version echoed", R"({"jsonrpc":"1.0","method":"ping","id":"a"})",
         R"({"id":"a","jsonrpc":"1.0","result":{"value":"pong"}})"},
        {"members in any order", R"({"id":7,"method":"ping","jsonrpc":"2.0"})", resultReply(kPong, "7")},
        {"null id, params ignored", R"({"jsonrpc":"2.0","method":"ping","id":null,"params":[1,2]})",
         resultReply(kPong, "null")},
        {"null params count as present", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":null})",
         resultReply(kPong)},
        {"null params and one more", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":null,"x":0})",
         kInvalidRequest},
        {"fraction id", R"({"jsonrpc":"2.0","method":"ping","id":-2.5})", resultReply(kPong, "-2.5")},
        {"object id", R"({"jsonrpc":"2.0","method":"ping","id":{"b":[1,{"c":null}],"a":true}})",
         resultReply(kPong, R"({"a":true,"b":[1,{"c":null}]})")},
        {"object id, unknown method", R"({"jsonrpc":"2.0","method":"Ping","id":[{"x":1}]})",
         errorReply(-32601, "Method not found", R"([{"x":1}])")},
        {"empty method", R"({"jsonrpc":"2.0","method":"","id":"q"})", errorReply(-32601, "Method not found", R"("q")")},
        {"non-ASCII id written as UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"\\u00fc\xc3\xbc\"}",
         resultReply(kPong, "\"\xc3\xbc\xc3\xbc\"")},
        {"params of a method without them, absent", R"({"jsonrpc":"2.0","method":"readSettings","id":3})",
         errorReply(-32602, "Invalid params", "3")},
        {"no id (notification)", R"({"jsonrpc":"2.0","method":"ping"})", kInvalidRequest},
        {"extra member", R"({"jsonrpc":"2.0","method":"ping","id":1,"extra":0})", kInvalidRequest},
        {"jsonrpc a number", R"({"jsonrpc":2,"method":"ping","id":1})", kInvalidRequest},
        {"method a number", R"({"jsonrpc":"2.0","method":5,"id":1})", kInvalidRequest},
        {"no jsonrpc", R"({"method":"ping","id":1})", kInvalidRequest},
        {"no method", R"({"jsonrpc":"2.0","id":1,"params":{}})", kInvalidRequest},
        {"batch", R"([{"jsonrpc":"2.0","method":"ping","id":1}])", kInvalidRequest},
        {"empty batch", "[]", kInvalidRequest},
        {"number", "1", kInvalidRequest},
        {"string", R"("ping")", kInvalidRequest},
        {"true", "true", kInvalidRequest},
        {"null", "null", kInvalidRequest},
        {"empty body", "", kParseError},
        {"blanks", " \r\n", kParseError},
        {"unfinished object", "{", kParseError},
        {"trailing text", R"({"jsonrpc":"2.0","method":"ping","id":1} x)", kParseError},
        {"two values", R"({"jsonrpc":"2.0","method":"ping","id":1}{})", kParseError},
        {"comment", R"(/* c */{"jsonrpc":"2.0","method":"ping","id":1})", kParseError},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"\xff\"}", kParseError},
        {"number too large", R"({"jsonrpc":"2.0","method":"ping","id":1e400})", kParseError},
    };
    // runInOrder names each case in the failure trace.
    runInOrder({std::begin(cases), std::end(cases)});
}

/// A request whose "params" is `levels` arrays deep inside the request object.
std::string nested(std::size_t levels) {
    // Example: nested(2) gives "params":[[]]; the request object adds one more level.
    return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
}

// Beyond the places of the commands that may take long, those are refused with the busy error
// and the short ones run; the question is asked only for a known method that may take long.
TEST_F(CommandManagerTest, ACommandThatMayTakeLongRunsOnlyWithAPlace) {
    const std::string busy = errorReply(-32024, "ZefServer, The server is busy", "1");
    struct Case {
        const char* method;
        bool isLong;
    };
    // Each long method is run without params and with a place check that refuses. The reply is
    // still the busy error after one question, so the place is asked for before the params are
    // looked at.
    const Case cases[] = {
        {"wait", true},          {"send", true},         {"closeChannel", true},     {"openChannel", true},
        {"addChannel", true},    {"removeChannel", true}, {"configureChannel", true}, {"readSettings", true},
        {"writeSettings", true}, {"getDDFile", true},    {"putDDFile", true},        {"checkDDFile", true},
        {"ping", false},         {"getServerVersion", false}, {"getChannels", false}, {"getSerialPorts", false},
        {"terminate", false},    {"reload", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(cm::CommandManager::isLong(c.method), c.isLong);
        if (!c.isLong || std::string(c.method) == "terminate") continue;
        int asked = 0;
        const auto reply = manager->Run(std::string(R"({"jsonrpc":"2.0","method":")") + c.method + R"(","id":1})",
                                        [&asked] {
                                            ++asked;
                                            return false;
                                        });
        EXPECT_EQ(reply, busy);
        EXPECT_EQ(asked, 1);
    }
    // A short method and an unknown one never ask for a place; the method name is matched by case,
    // so "Wait" is not found.
    int asked = 0;
    const auto noPlace = [&asked] {
        ++asked;
        return false;
    };
    EXPECT_EQ(manager->Run(R"({"jsonrpc":"2.0","method":"ping","id":1})", noPlace), resultReply(kPong));
    EXPECT_EQ(manager->Run(R"({"jsonrpc":"2.0","method":"Wait","id":1})", noPlace),
              errorReply(-32601, "Method not found", "1"));
    EXPECT_EQ(asked, 0);
    // With a place granted, wait runs and replies null.
    EXPECT_EQ(manager->Run(R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":0}})", [] { return true; }),
              resultReply(R"({"value":null})"));
}

TEST_F(CommandManagerTest, RequestsDeeperThanTheLimitAreRefusedBeforeTheyAreCopied) {
    const auto limit = static_cast<std::size_t>(cm::CommandManager::kMaxRequestDepth);
    // nested(limit - 1) reaches a depth of exactly limit with the request object and passes; one
    // more level is refused.
    EXPECT_EQ(run(nested(limit - 1)), resultReply(kPong));  // the request object is a level too
    EXPECT_EQ(run(nested(limit)), kInvalidRequest);
    // Deep enough to overflow the stack if anything copied or printed it recursively.
    EXPECT_EQ(run(nested(200000)), kInvalidRequest);
    // Unclosed brackets beyond the limit are an invalid request, not a parse error, so the depth
    // is refused before the missing end is found; three unclosed braces within the limit are a
    // parse error.
    EXPECT_EQ(run(std::string(200000, '[')), kInvalidRequest);
    EXPECT_EQ(run("[" + std::string(3, '{')), kParseError);
}

/// A ping whose "params" is an array of `count` zeros: count + 5 values with the request object,
/// its three members and the array.
std::string pingWithZeros(std::size_t count) {
    // Fills every even slot of a string of commas with a zero and drops the last comma: count 3
    // gives "0,0,0," and then "0,0,0"; count 0 stays empty.
    std::string zeros(2 * count, ',');
    for (std::size_t i = 0; i < count; ++i) zeros[2 * i] = '0';
    if (count > 0) zeros.pop_back();
    return R"({"jsonrpc":"2.0","method":"ping","id":1,"params":[)" + zeros + "]}";
}

TEST_F(CommandManagerTest, RequestsOfMoreValuesThanTheLimitAreRefusedWhileParsed) {
    // How values are counted: helpers/JsonDepthTest.
    const auto limit = cm::CommandManager::kMaxRequestValues;
    // With count + 5 values per request, limit - 5 zeros make exactly limit values and pass; limit
    // - 4 zeros make one too many.
    EXPECT_EQ(run(pingWithZeros(limit - 5)), resultReply(kPong));
    EXPECT_EQ(run(pingWithZeros(limit - 4)), kInvalidRequest);
}

// Besides the fixture's "Started", each request logs its raw text and the parsed request, members
// sorted and pretty-printed. The ping's response is logged from Run, while the refused "[]" has
// its response logged from errorResponse, giving seven lines in all.
TEST_F(CommandManagerTest, LogsEachStepAtTraceLevel) {
    run(R"({"jsonrpc":"2.0","method":"ping","id":1})");
    run("[]");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.front(), "trace Started");  // the fixture's manager
    lines.erase(lines.begin());
    EXPECT_EQ(lines[0], "trace CommandManager::Run(), raw request:\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}");
    EXPECT_EQ(lines[1], "trace CommandManager::Run(), request:\n{\n  \"id\": 1,\n  \"jsonrpc\": \"2.0\",\n"
                        "  \"method\": \"ping\"\n}");
    EXPECT_EQ(lines[2], "trace CommandManager::Run(), response:\n{\n  \"id\": 1,\n  \"jsonrpc\": \"2.0\",\n"
                        "  \"result\": {\n    \"value\": \"pong\"\n  }\n}");
    EXPECT_EQ(lines[3], "trace CommandManager::Run(), raw request:\n[]");
    EXPECT_EQ(lines[4], "trace CommandManager::Run(), request:\n[]");
    EXPECT_EQ(lines[5], "trace CommandManager::errorResponse(), response:\n{\n  \"error\": {\n    \"code\": -32600,\n"
                        "    \"message\": \"Invalid request\"\n  },\n  \"id\": null,\n  \"jsonrpc\": \"2.0\"\n}");
}

TEST_F(CommandManagerTest, StartedAndStoppedAreLogged) {
    // The capture is made after the fixture's manager was built, so it sees only the second
    // manager's Started, and its Stopped when the scope ends.
    LogCapture own{tarvel::zef_server::loggers::commandManager()};
    {
        cm::CommandManager other(settings, server, ddRepo, state);
    }
    EXPECT_EQ(own.lines(), (std::vector<std::string>{"trace Started", "trace Stopped"}));
}

TEST_F(CommandManagerTest, CommandsReleaseTheirComponentsWithTheManager) {
    // The fixture's pointers' use counts drop by one for each hold the manager and its commands
    // had, so the differences count those holds.
    const auto held = [this] { return std::vector<long>{settings.use_count(), server.use_count(), ddRepo.use_count(), state.use_count()}; };
    const auto before = held();
    manager.reset();
    const auto after = held();
    // Settings: readSettings, writeSettings, openChannel, closeChannel, removeChannel; server: the
    // eight channel methods; repository: three; state: three, and the queues of the settings'
    // reads, the settings' writes and the repository.
    EXPECT_EQ(before[0] - after[0], 5);
    EXPECT_EQ(before[1] - after[1], 8);
    EXPECT_EQ(before[2] - after[2], 3);
    EXPECT_EQ(before[3] - after[3], 6);
}

}  // namespace
