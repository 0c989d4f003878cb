#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ApiTestSupport.h"
#include "web/CommandController.h"

namespace {

using namespace tarvel::test;
using tarvel::web_server::CommandController;

constexpr std::size_t kMax = CommandController::kMaxBodyBytes;
const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})";

class CommandControllerTest : public ApiTest {
protected:
    // What the library's reader does: the parts to the receiver in turn, or, with a status, a read
    // that fails before any part (413 for a length over the cap, 400 for a broken transfer).
    httplib::Response post(const std::vector<std::string>& parts, int failWith = 0, bool multipart = false) {
        httplib::Request request;
        request.method = "POST";
        request.path = "/rpc";
        if (multipart) request.headers.emplace("Content-Type", "multipart/form-data; boundary=x");
        httplib::Response response;
        const auto feed = [&](const httplib::ContentReceiver& receive) {
            if (failWith != 0) {
                response.status = failWith;
                return false;
            }
            for (const auto& part : parts) {
                if (!receive(part.data(), part.size())) {
                    response.status = 400;  // as the library sets it when the receiver says stop
                    return false;
                }
            }
            return true;
        };
        const httplib::ContentReader reader(
            feed, [&](const httplib::MultipartContentHeader& header, const httplib::ContentReceiver& receive) {
                EXPECT_TRUE(multipart);
                EXPECT_TRUE(header(httplib::MultipartFormData{}));
                return feed(receive);
            });
        controller.rpc(request, response, reader);
        return response;
    }
    std::size_t runs() const {
        std::size_t n = 0;
        for (const auto& line : log.lines()) n += line.rfind("trace CommandManager::Run(), raw request:", 0) == 0 ? 1 : 0;
        return n;
    }

    CommandController controller{std::shared_ptr<tarvel::command_manager::CommandManager>(std::move(manager)),
                                 std::make_shared<tarvel::web_server::RequestMemory>(tarvel::web_server::ServingLimits{})};
};

TEST_F(CommandControllerTest, EveryBodyGoesToTheDispatcherAndIsAnswered200Json) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string reply;
    };
    const Case cases[] = {
        {"ping", {kPing}, kPong},
        {"in pieces", {kPing.substr(0, 5), "", kPing.substr(5, 20), kPing.substr(25)}, kPong},
        {"empty", {}, errorReply(-32700, "Parse error", "null")},
        {"not JSON", {"hello"}, errorReply(-32700, "Parse error", "null")},
        {"not a request", {"[1]"}, errorReply(-32600, "Invalid request", "null")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = post(c.parts);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(response.body, c.reply);
    }
    const auto response = post({"--x\r\n", kPing}, 0, true);  // a multipart body: its parts' contents
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, errorReply(-32700, "Parse error", "null"));
}

TEST_F(CommandControllerTest, BodyUpToTheCapIsTakenOneByteMoreIsRefused) {
    const std::string half(kMax / 2, 'x');
    auto response = post({half, half});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, errorReply(-32700, "Parse error", "null"));
    ASSERT_EQ(runs(), 1u);
    const std::string prefix = "trace CommandManager::Run(), raw request:\n";
    for (const auto& line : log.lines()) {
        if (line.rfind(prefix, 0) == 0) {
            EXPECT_EQ(line.size(), prefix.size() + kMax);  // every byte reached it
        }
    }

    for (const auto& parts : {std::vector<std::string>{half, half, "x"}, std::vector<std::string>{std::string(kMax + 1, 'x')}}) {
        response = post(parts);
        EXPECT_EQ(response.status, 413);
        EXPECT_EQ(response.body, "");
    }
    EXPECT_EQ(runs(), 1u);
}

TEST_F(CommandControllerTest, ABodyTheLibraryCouldNotReadKeepsItsStatus) {
    for (const int status : {413, 400, 415}) {
        SCOPED_TRACE(status);
        const auto response = post({kPing}, status);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "");
    }
    EXPECT_EQ(runs(), 0u);
}

}  // namespace
