#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ServerTestSupport.h"

namespace {

using namespace tarvel::test;
using comm::ChannelManager;
using comm::CommunicationServerError;

std::string idValue(int id) { return R"({"value":)" + std::to_string(id) + "}"; }

using ChannelManagerTest = ServerTest;

TEST_F(ChannelManagerTest, AutomaticIdsRiseFromZeroSkipHeldIdsAndAreNotReused) {
    EXPECT_EQ(add("A").value, idValue(0));
    EXPECT_EQ(add("B").value, idValue(1));
    EXPECT_EQ(remove(0).value, kNullValue);
    EXPECT_EQ(add("C").value, idValue(2));
    // A given id leaves the counter where it is.
    EXPECT_EQ(add("D", 5).value, idValue(5));
    EXPECT_EQ(ChannelManager::getLastChannelId(), 2);
    EXPECT_EQ(add("E").value, idValue(3));
    EXPECT_EQ(add("F").value, idValue(4));
    EXPECT_EQ(add("G").value, idValue(6));
    // A held id is refused, and the counter does not move.
    EXPECT_EQ(add("H", 5).error, code(CommunicationServerError::CHANNEL_ID_EXISTS));
    EXPECT_EQ(ChannelManager::getLastChannelId(), 6);
    EXPECT_EQ(listed(), (Listed{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}}));
}

TEST_F(ChannelManagerTest, CounterWrapsPastTheLargestIntSkippingHeldIds) {
    EXPECT_EQ(add("A", 0).value, idValue(0));
    ChannelManager::setLastChannelId(std::numeric_limits<int>::max());
    EXPECT_EQ(add("B").value, idValue(1));
    EXPECT_EQ(ChannelManager::getLastChannelId(), 1);
}

TEST_F(ChannelManagerTest, SixtyFourChannelsAtMost) {
    for (int i = 0; i < 64; ++i) ASSERT_EQ(add("P" + std::to_string(i)).value, idValue(i));
    const auto full = code(CommunicationServerError::TOO_MANY_CHANNELS);
    EXPECT_EQ(add("Q").error, full);
    // The limit comes first: settings the channel type refuses and a held id still get 3.
    EXPECT_EQ(await(server->addChannelAsync(addParams(json{{"port", 1}}))).error, full);
    EXPECT_EQ(add("Q", 3).error, full);
    EXPECT_EQ(ChannelManager::getLastChannelId(), 63);
    EXPECT_EQ(remove(10).value, kNullValue);
    EXPECT_EQ(add("Q").value, idValue(64));
    EXPECT_EQ(add("R").error, full);
}

TEST_F(ChannelManagerTest, ChannelOnAHeldPortIsRefusedAndDestroyedAtOnce) {
    EXPECT_EQ(add("/dev/ttyA").value, idValue(0));
    EXPECT_EQ(add("/dev/ttyA").error, code(CommunicationServerError::RESOURCE_IN_USE));
    // Port names compare exactly.
    EXPECT_EQ(add("/dev/ttya").value, idValue(2));
    // The refused channel was made (its id is spent) and its thread is gone before the next
    // task: the list taken after it holds the first channel alone, and one thread has stopped.
    EXPECT_EQ(listed(), (Listed{{0, false}, {2, false}}));
    EXPECT_EQ(log.count("trace ASIO server '/dev/ttyA' started"), 2u);
    EXPECT_EQ(log.count("trace ASIO server '/dev/ttyA' stopped"), 1u);
}

TEST_F(ChannelManagerTest, RequestForAnIdNotHeldGivesError1) {
    ASSERT_EQ(add("A").value, idValue(0));
    const std::string configure = json{{"channelId", 7}, {"channelInfo", portInfo("A")}}.dump();
    std::pair<const char*, std::future<comm::TaskResult>> requests[] = {
        {"remove", server->removeChannelAsync(idParams(7))},
        {"configure", server->configureChannelAsync(configure)},
        {"open", server->openChannelAsync(idParams(7))},
        {"close", server->closeChannelAsync(idParams(7))},
        {"send", server->sendAsync(sendParams(7, {{"command", 0}}))},
    };
    for (auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        EXPECT_EQ(await(std::move(request)).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));
    }
    EXPECT_EQ(listed(), (Listed{{0, false}}));
}

TEST_F(ChannelManagerTest, ChannelTypeWithoutFactoryEndsItsRequesterWaitAndTheQueueGoesOn) {
    auto orphan = server->addChannelAsync(addParams(portInfo("A"), std::nullopt, "HartIp"));
    auto next = server->addChannelAsync(addParams(portInfo("A")));
    EXPECT_TRUE(await(std::move(orphan)).broken);
    // Nothing was made and no id spent.
    EXPECT_EQ(await(std::move(next)).value, idValue(0));
    EXPECT_EQ(log.count("critical ASIO server 'CommunicationServer' restarted, exception: map::at"), 1u);
    EXPECT_EQ(log.count("trace ASIO server 'CommunicationServer' started"), 2u);
}

TEST_F(ChannelManagerTest, RemovingAnOpenChannelAnswersOnceTheChannelIsGone) {
    ASSERT_EQ(add("A").value, idValue(0));
    ASSERT_EQ(open(0).value, kNullValue);
    auto held = server->sendAsync(sendParams(0, {{"action", "hold"}}));
    EXPECT_EQ(remove(0).value, kNullValue);
    // By the time the answer came, the channel had failed its queued request and its thread
    // had ended.
    ASSERT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(await(std::move(held)).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));
    EXPECT_EQ(log.count("trace ASIO server 'A' stopped"), 1u);
    EXPECT_EQ(remove(0).error, code(CommunicationServerError::CHANNEL_ID_NOT_FOUND));
    EXPECT_TRUE(channels().empty());
}

}  // namespace
