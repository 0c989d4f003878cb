#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ApiTestSupport.h"
#include "web/CommandController.h"

namespace {

using namespace tarvel::test;
using tarvel::web_server::CommandController;

const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

class CommandControllerTest : public ApiTest {
protected:
    CommandController controller{std::shared_ptr<tarvel::command_manager::CommandManager>(std::move(manager))};
};

TEST_F(CommandControllerTest, EveryBodyGoesToTheDispatcherAndIsAnswered200Json) {
    struct Case {
        const char* name;
        std::string body;
        std::string reply;
    };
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
    const auto noPlace = [] { return false; };
    EXPECT_EQ(controller.rpc(request("wait", json{{"delay", 0}}), noPlace).body,
              errorReply(-32024, "ZefServer, The server is busy"));
    EXPECT_EQ(controller.rpc(kPing, noPlace).body, kPong);
}

}  // namespace
