/*
 * Checks the controller's handling of JSON-RPC bodies. `rpc` answers every body, however
 * malformed, with status 200, a JSON content type and the dispatcher's reply text, and it refuses
 * a long command with a busy error when the place callback says no. `answersAtOnce` decides, from
 * the body alone, whether a request may be answered on the I/O thread that read it.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ApiTestSupport.h"
#include "web/CommandController.h"

namespace {

using namespace tarvel::test;
using tarvel::web_server::CommandController;

// The expected reply orders its fields id, jsonrpc, result, so comparisons against it are byte for
// byte, not structural.
const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

class CommandControllerTest : public ApiTest {
protected:
    // Built from the fixture's `manager`, moved in, so the fixture's own handle is not meant to be
    // used after construction.
    CommandController controller{std::shared_ptr<tarvel::command_manager::CommandManager>(std::move(manager))};
};

TEST_F(CommandControllerTest, EveryBodyGoesToTheDispatcherAndIsAnswered200Json) {
    struct Case {
        const char* name;
        std::string body;
        std::string reply;
    };
    // Every failure still carries id null: a parse failure (empty, plain text, or a
    // multipart-looking body) gives -32700, and valid JSON that is not a request object, such as
    // `[1]`, gives -32600.
    const Case cases[] = {
        {"ping", kPing, kPong},
        {"empty", "", errorReply(-32700, "Parse error", "null")},
        {"not JSON", "hello", errorReply(-32700, "Parse error", "null")},
        {"a multipart form", "--x\r\n" + kPing, errorReply(-32700, "Parse error", "null")},
        {"not a request", "[1]", errorReply(-32600, "Invalid request", "null")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = controller.rpc(c.body, nullptr);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.fields.value("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_FALSE(reply.file);
    }
}

TEST_F(CommandControllerTest, ALongCommandWithoutAPlaceIsBusyAShortOneIsServed) {
    // A place callback that always refuses: "wait" needs a command thread and gets busy error
    // -32024, while ping is still answered, so the callback decides only for commands that need a
    // place.
    const auto noPlace = [] { return false; };
    EXPECT_EQ(controller.rpc(request("wait", json{{"delay", 0}}), noPlace).body,
              errorReply(-32024, "ZefServer, The server is busy"));
    EXPECT_EQ(controller.rpc(kPing, noPlace).body, kPong);
}

}  // namespace

namespace {

// Only a small, plain request of a method that answers from memory may run on an I/O thread:
// anything that could wait (a channel, the stores, "wait") or take long to read goes to a command
// thread.
TEST(CommandController, OnlySmallRequestsOfInstantMethodsAnswerAtOnce) {
    // Being an instant method is not enough: the 600-byte ping, a batch, a non-string method and
    // truncated JSON each go to a command thread, the same as "wait", "readSettings" and
    // "terminate".
    const struct {
        const char* name;
        std::string body;
        bool atOnce;
    } cases[] = {
        {"ping", kPing, true},
        {"getServerVersion", R"({"jsonrpc":"2.0","method":"getServerVersion","id":7})", true},
        {"wait", R"({"jsonrpc":"2.0","method":"wait","id":1,"params":{"delay":10}})", false},
        {"readSettings", R"({"jsonrpc":"2.0","method":"readSettings","id":1,"params":{"section":"a"}})", false},
        {"terminate", R"({"jsonrpc":"2.0","method":"terminate","id":1})", false},
        {"a batch of pings", "[" + kPing + "," + kPing + "]", false},
        {"a ping of 600 bytes", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":")" + std::string(540, 'x') + "\"}", false},
        {"a method that is no string", R"({"jsonrpc":"2.0","method":1,"id":1})", false},
        {"not JSON", R"({"method":"ping")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandController::answersAtOnce(c.body), c.atOnce) << c.name;
    }
}

}  // namespace
