#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ServerTestSupport.h"
#include "communication/OwedChannelList.h"
#include "helpers/Files.h"
#include "settings/SettingsManager.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include "support/FileSizeLimit.h"
#endif

namespace {

using namespace tarvel::test;
using comm::CommunicationServer;
using tarvel::settings_manager::SettingsManager;

json description(int id, const json& info, bool open = true) {
    return {{"channelId", id}, {"channelInfo", info}, {"channelType", "HartModem"}, {"isOpen", open}};
}

class ChannelStoreTest : public ServerTest {
protected:
    void store() {
        within([this] {
            CommunicationServer::storeChannels(server, settings);
            return 0;
        });
    }
    json stored() { return json::parse(settings->readSection(comm::channelsSection)); }
    /// The channels told as not come back so far.
    std::size_t restoreErrors() const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("error Restore channel error: ", 0) == 0;
        }));
    }
    /// Drops the server and makes a new one from the settings, as at the next start.
    void restart() {
        within([this] {
            server.reset();
            comm::ChannelManager::setLastChannelId(-1);
            server = CommunicationServer::create(settings);
            return 0;
        });
    }

    TempDir dir;
    const std::filesystem::path file = dir / "settings.json";
    std::shared_ptr<SettingsManager> settings = SettingsManager::create(file);
};

TEST_F(ChannelStoreTest, OpenChannelsAreStoredAndComeBackUnderTheirIds) {
    store();
    EXPECT_EQ(stored(), json::array());  // also written when the section did not exist
    ASSERT_FALSE(add("A", 5).error);
    ASSERT_FALSE(add("B", 2).error);
    ASSERT_FALSE(add("C").error);
    ASSERT_FALSE(open(5).error);
    ASSERT_FALSE(open(2).error);
    store();
    EXPECT_EQ(stored(), json::array({description(2, portInfo("B")), description(5, portInfo("A"))}));
    ASSERT_FALSE(close(2).error);
    store();
    EXPECT_EQ(stored(), json::array({description(5, portInfo("A"))}));
    ASSERT_FALSE(open(2).error);
    store();

    restart();
    EXPECT_EQ(channels(), json::array({description(2, portInfo("B")), description(5, portInfo("A"))}));
    EXPECT_EQ(restoreErrors(), 0u);
    EXPECT_EQ(add("D").value, R"({"value":0})");
}

// Each element that does not come back is told on the console and in the log, by its channel,
// its port and the reason; the others are restored.
TEST_F(ChannelStoreTest, EachElementThatFailsIsToldAndTheRestAreRestored) {
    json many = json::array();
    Listed first64;
    for (int i = 0; i < 66; ++i) {
        many.push_back(description(i, portInfo("P" + std::to_string(i))));
        if (i < 64) first64.emplace_back(i, true);
    }
    const std::string error = "Restore channel error: ";
    const std::string tried = "added, closed; the next start tries it again unless it is closed or removed";
    const struct {
        const char* name;
        json section;
        std::vector<std::string> told;  // a text ending in "..." is the beginning of the line
        Listed restored;
    } cases[] = {
        {"duplicate id",
         {description(1, portInfo("A")), description(1, portInfo("B")), description(2, portInfo("C"))},
         {error + R"(channel 1 ({"port":"B"}): CommunicationServer, Channel id already exists; not added)"},
         {{1, true}, {2, true}}},
        {"clashing port",
         {description(1, portInfo("A")), description(2, portInfo("A")), description(3, portInfo("B"))},
         {error + R"(channel 2 ({"port":"A"}): CommunicationServer, Resource in use; not added)"},
         {{1, true}, {3, true}}},
        {"more than 64", many,
         {error + R"(channel 64 ({"port":"P64"}): CommunicationServer, Too many channels created; not added)",
          error + R"(channel 65 ({"port":"P65"}): CommunicationServer, Too many channels created; not added)"},
         first64},
        {"closed, and without isOpen",
         {description(1, portInfo("A"), false), {{"channelId", 2}, {"channelInfo", portInfo("B")}, {"channelType", "HartModem"}}},
         {error + R"(channel 2 ({"port":"B"}): [json.exception.type_error.302] type must be boolean, but is null; )"
                  "added, closed"},
         {{1, false}, {2, false}}},
        {"port that cannot be opened",
         {description(1, {{"port", "A"}, {"openError", 6}}), description(2, portInfo("B"))},
         {error + R"(channel 1 ({"openError":6,"port":"A"}): CommunicationServer, Open channel error; )" + tried +
          " (the HART log tells why)"},
         {{1, false}, {2, true}}},
        {"the port of a serial channel",
         {description(1, {{"port", "A"}, {"openError", 7}, {"serialPortSettings", {{"name", "/dev/ttyUSB7"}}}})},
         {error + "channel 1 on port '/dev/ttyUSB7': CommunicationServer, Channel settings were not applied; " + tried +
          " (the HART log tells why)"},
         {{1, false}}},
        {"without channelId",
         {{{"channelInfo", portInfo("A")}, {"channelType", "HartModem"}, {"isOpen", true}}},
         {error + R"(channel without an id ({"port":"A"}): CommunicationServer, Invalid params; )" + tried},
         {{0, false}}},
        {"an object",
         {{"a", description(1, portInfo("A"))}, {"b", description(2, portInfo("B"))}},
         {error + "element 0 of a list that is no array: ...", error + "element 1 of a list that is no array: ..."},
         {}},
        {"a single value", 7, {error + "element 0 of a list that is no array: ..."}, {}},
        {"an element that is no object",
         {"COM3", description(2, portInfo("B"))},
         {error + R"(element 0 ("COM3"): CommunicationServer, Invalid params; not added)"},
         {{2, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture console(tarvel::zef_server::loggers::cout());
        const auto before = log.lines().size();
        settings->writeSection(comm::channelsSection, c.section.dump());
        restart();
        auto logged = log.lines();
        logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(before));
        logged.erase(std::remove_if(logged.begin(), logged.end(),
                                    [](const std::string& line) { return line.rfind("error Restore channel", 0) != 0; }),
                     logged.end());
        for (const auto& [where, lines] : {std::pair{"log", logged}, std::pair{"console", console.lines()}}) {
            SCOPED_TRACE(where);
            ASSERT_EQ(lines.size(), c.told.size()) << testing::PrintToString(lines);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const auto& told = c.told[i];
                const bool beginning = told.size() > 3 && told.compare(told.size() - 3, 3, "...") == 0;
                const auto expected = "error " + (beginning ? told.substr(0, told.size() - 3) : told);
                if (beginning) {
                    EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
                } else {
                    EXPECT_EQ(lines[i], expected);
                }
            }
        }
        EXPECT_EQ(listed(), c.restored);
        EXPECT_EQ(stored(), c.section);  // restoring writes nothing
    }
    EXPECT_EQ(log.count("error Restore channels error"), 0u);
}

// A modem unplugged while the server was down: its channel comes back closed, and the stored
// list keeps it (as open, to be tried again) until the user closes or removes it.
TEST_F(ChannelStoreTest, ChannelStoredOpenThatCannotBeReopenedStaysStoredUntilClosedOrRemoved) {
    const auto unplugged = [](int id, const char* port) {
        return description(id, {{"port", port}, {"openError", 6}});
    };
    settings->writeSection(comm::channelsSection, json::array({unplugged(1, "A"), unplugged(2, "B")}).dump());
    restart();
    EXPECT_EQ(listed(), (Listed{{1, false}, {2, false}}));
    ASSERT_FALSE(add("C", 3).error);
    ASSERT_FALSE(open(3).error);
    store();
    const auto withBoth = json::array({unplugged(1, "A"), unplugged(2, "B"), description(3, portInfo("C"))});
    EXPECT_EQ(stored(), withBoth);

    restart();
    EXPECT_EQ(restoreErrors(), 4u);  // both tried again, at each start
    EXPECT_EQ(listed(), (Listed{{1, false}, {2, false}, {3, true}}));
    store();
    EXPECT_EQ(stored(), withBoth);
    ASSERT_FALSE(close(1).error);
    ASSERT_FALSE(remove(2).error);
    store();
    EXPECT_EQ(stored(), json::array({description(3, portInfo("C"))}));
}

TEST_F(ChannelStoreTest, SettingsFileBrokenByHandIsLeftAsItIs) {
    const std::string broken = "{\"ZefServer\": {\"CommunicationServer\": [1,";
    tarvel::helpers::writeTextFile(file, broken);
    restart();
    // Why nothing came back, and from which file.
    EXPECT_EQ(log.count("error Restore channels error: SettingsManager, Json processing error; file '" + file.string() + "'"),
              1u);
    EXPECT_TRUE(channels().empty());
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    store();
    // The channel is open all the same; the log says why it is not stored, and where.
    EXPECT_EQ(log.count("error Store channels error: SettingsManager, Json processing error; file '" + file.string() + "'"),
              1u);
    EXPECT_EQ(tarvel::helpers::readTextFile(file), broken);
}

TEST_F(ChannelStoreTest, AFullDiskIsLoggedWithItsReasonAndTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: a file size limit stands in for the full disk";
#else
    store();
    const auto before = tarvel::helpers::readTextFile(file);
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    {
        const tarvel::test::FileSizeLimit diskFull(static_cast<std::size_t>(before.size()));
        store();
    }
    EXPECT_EQ(log.count("error Store channels error: Generic, File too large; file '" + file.string() + "'"), 1u);
    EXPECT_EQ(tarvel::helpers::readTextFile(file), before);
#endif
}

// A full disk refuses the store after a close; nothing else would store the list again, and the
// next start would bring the closed channel back open. The server tries again on its timer, says
// nothing more while the failure stays the same, and stores the list once there is room.
TEST_F(ChannelStoreTest, AStoreThatFailedIsMadeAgainOnceTheDiskHasRoom) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: a file size limit stands in for the full disk";
#else
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    store();
    ASSERT_EQ(stored(), json::array({description(0, portInfo("A"))}));
    const auto failure = "error Store channels error: Generic, File too large; file '" + file.string() + "'";
    {
        const tarvel::test::FileSizeLimit diskFull(1);
        ASSERT_FALSE(close(0).error);
        store();
        // The first retry has failed once the second begins.
        ASSERT_TRUE(log.waitForCount("trace Storing the channel list again; file '" + file.string() + "'", 2,
                                     std::chrono::seconds(30)))
            << "no retry";
    }
    ASSERT_TRUE(log.waitFor("info Channels stored after an earlier failure; file '" + file.string() + "'"));
    EXPECT_EQ(stored(), json::array());
    EXPECT_EQ(log.count(failure), 1u);
    restart();
    EXPECT_EQ(listed(), Listed());
#endif
}

// The last chance is the server's end (a stop or a reload): the next pass and the next start
// read the list from the file.
TEST_F(ChannelStoreTest, AStoreStillOwedIsMadeWhenTheServerGoes) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: a file size limit stands in for the full disk";
#else
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(add("B").error);
    ASSERT_FALSE(open(0).error);
    ASSERT_FALSE(open(1).error);
    store();
    {
        const tarvel::test::FileSizeLimit diskFull(1);
        ASSERT_FALSE(close(0).error);
        store();
    }
    restart();  // at once, before the timer's next try
    EXPECT_EQ(log.count("info Channels stored after an earlier failure; file '" + file.string() + "'"), 1u);
    EXPECT_EQ(listed(), (Listed{{1, true}}));

    // Still full at the end: the log says the list is not stored.
    {
        const tarvel::test::FileSizeLimit diskFull(1);
        ASSERT_FALSE(close(1).error);
        store();
        within([this] {
            server.reset();
            return 0;
        });
    }
    EXPECT_EQ(log.count("error Store channels error: Generic, File too large; file '" + file.string() +
                        "'; the server stops without the channel list stored"),
              1u);
    EXPECT_EQ(stored(), json::array({description(1, portInfo("B"))}));
#endif
}

// Still owed when the pass ends by a reload: the next pass restores the list it could not store,
// not the older one the file holds (which would open again the channel the user closed), and
// stores it once there is room. Without a next pass (a stop) nothing is kept.
TEST_F(ChannelStoreTest, AStoreOwedAtAReloadIsMadeByTheNextPass) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: a file size limit stands in for the full disk";
#else
    const auto owed = std::make_shared<comm::OwedChannelList>();
    const auto nextPass = [&] {
        within([&] {
            server.reset();
            comm::ChannelManager::setLastChannelId(-1);
            server = CommunicationServer::create(settings, owed);
            return 0;
        });
    };
    nextPass();
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(add("B").error);
    ASSERT_FALSE(open(0).error);
    ASSERT_FALSE(open(1).error);
    store();
    const auto bothOpen = json::array({description(0, portInfo("A")), description(1, portInfo("B"))});
    ASSERT_EQ(stored(), bothOpen);
    {
        const tarvel::test::FileSizeLimit diskFull(1);
        ASSERT_FALSE(close(0).error);
        store();
        owed->expectNextPass();
        nextPass();
        EXPECT_EQ(log.count("error Store channels error: Generic, File too large; file '" + file.string() +
                            "'; the next pass stores the channel list"),
                  1u);
        EXPECT_EQ(listed(), (Listed{{1, true}}));  // the closed channel stays closed
        EXPECT_EQ(stored(), bothOpen);
    }
    ASSERT_TRUE(log.waitFor("info Channels stored after an earlier failure; file '" + file.string() + "'"));
    EXPECT_EQ(stored(), json::array({description(1, portInfo("B"))}));

    // A stop: the list still owed is not kept for a pass that does not come.
    {
        const tarvel::test::FileSizeLimit diskFull(1);
        ASSERT_FALSE(close(1).error);
        store();
        within([this] {
            server.reset();
            return 0;
        });
    }
    EXPECT_EQ(log.count("error Store channels error: Generic, File too large; file '" + file.string() +
                        "'; the server stops without the channel list stored"),
              1u);
    EXPECT_FALSE(owed->take(file.string()));
#endif
}

// A reload that names another settings file: the list owed to the first one is not put into
// the second, which the next pass restores as it is.
TEST_F(ChannelStoreTest, AListOwedToAnotherFileIsNotRestored) {
    comm::OwedChannelList owed;
    owed.expectNextPass();
    ASSERT_TRUE(owed.put((dir / "other.json").string(), json::array({description(0, portInfo("A"))})));
    EXPECT_FALSE(owed.take(file.string()));
    EXPECT_EQ(log.count("error Store channels error: the channel list owed to '" + (dir / "other.json").string() +
                        "' is not stored, this pass's settings file is '" + file.string() + "'"),
              1u);
    EXPECT_FALSE(owed.put(file.string(), json::array()));  // taken: no pass expected any more
}

TEST_F(ChannelStoreTest, ListThatCannotBeHadLeavesTheStoredOneAsItIs) {
    ASSERT_FALSE(add("A").error);
    ASSERT_FALSE(open(0).error);
    // A channel without a description is left out, the others are stored.
    ASSERT_FALSE(await(server->addChannelAsync(addParams({{"port", "B"}, {"description", "fails"}}))).error);
    ASSERT_FALSE(open(1).error);
    store();
    EXPECT_EQ(log.count("error Store channel error"), 1u);
    const auto kept = json::array({description(0, portInfo("A"))});
    EXPECT_EQ(stored(), kept);
    // A description that spoils the whole list: nothing is written, rather than [].
    ASSERT_FALSE(await(server->addChannelAsync(addParams({{"port", "C"}, {"description", "text"}}))).error);
    ASSERT_FALSE(close(0).error);
    store();
    EXPECT_EQ(log.count("error Store channels error: no channel list; file '" + file.string() + "'"), 1u);
    EXPECT_EQ(stored(), kept);
}

}  // namespace
