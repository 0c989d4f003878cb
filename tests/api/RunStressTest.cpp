// Sixteen connection threads at once with a mix of every kind of method on four channels:
// each request is answered once, with its own id, by a reply the method can give; nothing
// hangs or races (run it under ThreadSanitizer), and the settings end as the last writes left
// them.

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;

constexpr int kThreads = 16;
constexpr int kRequestsPerThread = 40;
constexpr int kChannels = 4;  // ids 0-3 on ports "s0"-"s3", never removed
constexpr int kSpareIds = 4;  // ids 4-7 on ports "x4"-"x7", added and removed, never opened

struct Sent {
    std::string text;
    std::set<int> errors;   ///< the error codes this request may get
    json result;            ///< the result it must get on success; null: any
};

std::string section(int thread) { return "stress/t" + std::to_string(thread); }

/// One request of thread `thread`, number `n`, with its id "thread-n".
Sent pick(std::mt19937& random, int thread, int n, int& lastWritten) {
    const json id = std::to_string(thread) + "-" + std::to_string(n);
    const int channel = static_cast<int>(random() % kChannels);
    const int spare = kChannels + static_cast<int>(random() % kSpareIds);
    const auto make = [&](const std::string& method, const std::optional<json>& params = std::nullopt) {
        return request(method, params, id);
    };
    switch (random() % 13) {
        case 0:
            return {make("ping"), {}, {{"value", "pong"}}};
        case 1:
            return {make("getChannels"), {}, nullptr};
        case 2:
            return {make("readSettings", json{{"section", section(thread)}}), {}, nullptr};
        case 3:
            lastWritten = n;
            return {make("writeSettings", json{{"section", section(thread)}, {"settings", n}}), {}, {{"value", nullptr}}};
        case 4:
            return {make("openChannel", json{{"channelId", channel}}), {}, {{"value", nullptr}}};
        case 5:
            return {make("closeChannel", json{{"channelId", channel}}), {}, {{"value", nullptr}}};
        case 6:
        case 7:
            // Closed by another thread or not: either the echo or "Channel is closed".
            return {make("send", json{{"channelId", channel}, {"protocolData", {{"command", n}}}}), {-32059},
                    {{"channelId", channel}, {"protocolData", {{"command", n}}}}};
        case 8:
            // Open or not: configured, or "Channel is open".
            return {make("configureChannel", json{{"channelId", channel}, {"channelInfo", {{"port", "s" + std::to_string(channel)}}}}),
                    {-32058}, {{"value", nullptr}}};
        case 9:
            // Another thread may hold the id already, or have removed it.
            return {make("addChannel", json::parse(addChannelParams("x" + std::to_string(spare), spare))), {-32051},
                    {{"value", spare}}};
        case 10:
            return {make("removeChannel", json{{"channelId", spare}}), {-32050}, {{"value", nullptr}}};
        case 11:
            return {make("checkDDFile", json{{"ddFileInfo", {{"protocolType", "HART"}, {"manufacturerId", 1}, {"deviceType", 2},
                                                              {"deviceRevision", 3}, {"ddRevision", 4}}}}),
                    {-32030}, nullptr};
        default:
            return {make(n % 2 == 0 ? "getServerVersion" : "noSuchMethod"), {-32601}, nullptr};
    }
}

class RunStressTest : public ApiTest {
protected:
    void SetUp() override {
        for (int id = 0; id < kChannels; ++id) addChannel(id, "s" + std::to_string(id));
    }
};

TEST_F(RunStressTest, SixteenThreadsEachRequestAnsweredOnce) {
    std::vector<std::future<int>> lastWritten;
    for (int thread = 0; thread < kThreads; ++thread) {
        lastWritten.push_back(std::async(std::launch::async, [this, thread] {
            std::mt19937 random(static_cast<unsigned>(thread));
            int last = -1;
            for (int n = 0; n < kRequestsPerThread; ++n) {
                const auto sent = pick(random, thread, n, last);
                const auto reply = json::parse(run(sent.text));
                SCOPED_TRACE(sent.text + " -> " + reply.dump());
                EXPECT_EQ(reply.at("id"), json::parse(sent.text).at("id"));
                EXPECT_EQ(reply.at("jsonrpc"), "2.0");
                if (reply.contains("result")) {
                    EXPECT_EQ(reply.size(), 3u);
                    if (!sent.result.is_null()) {
                        EXPECT_EQ(reply.at("result"), sent.result);
                    }
                } else {
                    EXPECT_EQ(reply.size(), 3u);
                    EXPECT_EQ(sent.errors.count(reply.at("error").at("code").get<int>()), 1u);
                }
            }
            return last;
        }));
    }
    for (int thread = 0; thread < kThreads; ++thread) {
        const int last = lastWritten[thread].get();
        EXPECT_EQ(settings->readSection(section(thread)), last < 0 ? "{}" : std::to_string(last)) << thread;
    }
    // Every open and close stored after it, so the last store saw the last state.
    auto open = json::array();
    const auto channels = json::parse(server->getChannels());
    for (const auto& channel : channels.at("value")) {
        if (channel.at("isOpen") == true) open.push_back(channel);
    }
    EXPECT_EQ(storedChannels(), open);
}

}  // namespace
