/*
 * Checks the information commands: ping, getServerVersion and getSerialPorts, each compared with
 * the exact reply text or with the server's own listing.
 */
#include <gtest/gtest.h>

#include <string>

#include "ApiTestSupport.h"
#include "base/Version.h"

namespace {

using namespace tarvel::test;

using InfoCommandsTest = ApiTest;

TEST_F(InfoCommandsTest, PingAnswersPongWhateverTheParams) {
    // Ping ignores its params, whether null, a number, text, an array or an object, and with none
    // at all.
    for (const auto& params : {json(nullptr), json(1), json("x"), json::array(), json{{"a", 1}}}) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(call("ping", params), resultReply(R"({"value":"pong"})"));
    }
    EXPECT_EQ(call("ping"), resultReply(R"({"value":"pong"})"));
}

TEST_F(InfoCommandsTest, VersionIsFiveStrings) {
    const auto commit = tarvel::zef_server::versionCommit();
    // The commit is read at run time, so only the other four fields are fixed here.
    EXPECT_EQ(call("getServerVersion", json{{"x", 1}}),
              resultReply(R"({"build":"201","commit":")" + commit + R"(","major":"1","minor":"0","patch":"2"})"));
}

TEST_F(InfoCommandsTest, SerialPortsAreTheServersListingCompact) {
    const auto reply = json::parse(call("getSerialPorts"));
    const auto listing = json::parse(tarvel::communication_server::CommunicationServer::getSerialPorts());
    // Both sides are parsed before comparing, so only content counts, not spacing.
    EXPECT_EQ(reply.at("result"), listing);
    ASSERT_TRUE(reply.at("result").at("value").is_array());
    for (const auto& port : reply.at("result").at("value")) {
        EXPECT_EQ(port.size(), 3u);
        EXPECT_TRUE(port.at("id").is_string() && port.at("info").is_string() && port.at("name").is_string());
    }
}

}  // namespace
