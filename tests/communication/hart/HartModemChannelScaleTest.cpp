// The most channels a communication server holds, all HART modem channels open at once on
// pseudo-terminals of their own, each serving a request while the others do.

#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelFixture.h"

namespace tarvel::test {
namespace {

constexpr int kChannels = 64;

/// Lines of every byte of 64 channels would cost more than they tell here.
class ManyChannelsTest : public ChannelTest {
protected:
    ManyChannelsTest() : ChannelTest(spdlog::level::info) {}
};

TEST_F(ManyChannelsTest, SixtyFourChannelsOpenAtOnceAndEachAnswersASend) {
    std::vector<std::unique_ptr<Modem>> modems;
    for (int id = 0; id < kChannels; ++id) {
        modems.push_back(std::make_unique<Modem>());
        ASSERT_EQ(addChannel(channelInfo(modems.back()->path()), id), id);
        ASSERT_EQ(open(id).value, kNullValue);
    }
    EXPECT_EQ(add(channelInfo("/dev/ttyHART64")).error, code(CommunicationServerError::TOO_MANY_CHANNELS));

    std::vector<std::future<comm::TaskResult>> answers;
    for (int id = 0; id < kChannels; ++id) answers.push_back(sendAsync(id, {{"command", 1}, {"data", {id}}}));
    for (int id = 0; id < kChannels; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(await(std::move(answers[id])).value, answerText(id, 1, {0, 0, id}));
    }
    const auto listed = channels();
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kChannels));
    for (const auto& channel : listed) EXPECT_EQ(channel.at("isOpen"), true) << channel.at("channelId");
    // The channels go before the far ends of their lines.
    within([this] { server.reset(); });
}

}  // namespace
}  // namespace tarvel::test
