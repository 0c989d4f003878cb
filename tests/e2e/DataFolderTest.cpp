// The data folder as service administrators and launchers meet it: one server per folder for
// its whole life, whatever the ports; a folder the server cannot write ends the start with the
// reason; closed standard descriptors change nothing.

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServingFixture.h"
#include "support/PseudoTerminal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::test::ServerProcess;

constexpr auto kPatience = std::chrono::seconds(30);

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another process's file, written as it goes: looked at again until `seen` holds or the patience
// is spent. No event tells this process when another one writes a file.
bool waitForFile(const fs::path& file, const std::function<bool(const std::string&)>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!seen(readAll(file))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Root passes permissions: a user's case is run as "nobody" through setpriv, where "nobody" can
// reach the executable (a checkout in a private folder keeps it out).
bool canRunAsNobody(const fs::path& executable) {
    if (!fs::exists("/usr/bin/setpriv")) return false;
    const auto others = fs::perms::others_exec;
    if ((fs::status(executable).permissions() & others) == fs::perms::none) return false;
    for (auto folder = fs::canonical(executable).parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
        if ((fs::status(folder).permissions() & others) == fs::perms::none) return false;
    }
    return true;
}

class DataFolderTest : public tarvel::test::ServingTest {
protected:
    /// The stored channel list as the settings file holds it.
    json storedChannels() const {
        const auto settings = json::parse(readAll(data / "settings.json"), nullptr, false);
        return settings.is_discarded() ? json() : settings.value("/ZefServer/CommunicationServer/Channels"_json_pointer, json());
    }
    json channelInfo() const { return {{"serialPortSettings", {{"name", pty.path()}}}}; }

    /// Channel 0 added and opened on `port`.
    void openChannelZero(int port) {
        ASSERT_EQ(call(port, "addChannel", {{"channelType", "HartModem"}, {"channelInfo", channelInfo()}})["result"],
                  (json{{"value", 0}}));
        ASSERT_EQ(call(port, "openChannel", {{"channelId", 0}})["result"], (json{{"value", nullptr}}));
    }

    /// Sets the running server's file size limit, which stands in for a full disk. Soft limit
    /// only: the hard one stays, so that the limit can be lifted again.
    static bool limitFileSize(const ServerProcess& server, const std::string& size) {
        ServerProcess set(kPrlimit, {"--pid", std::to_string(server.id()), "--fsize=" + size + ":"}, {});
        const bool done = set.exitCode() == 0;
        EXPECT_TRUE(done) << set.text();
        return done;
    }
    static constexpr const char* kPrlimit = "/usr/bin/prlimit";

    tarvel::test::PseudoTerminal pty;
};

// A double start (a service and a manual start, a double click): the second ends, whatever its
// port, and the first goes on with its channels as they were.
TEST_F(DataFolderTest, ASecondServerOnTheFolderEndsAndTheFirstKeepsItsChannels) {
    const struct {
        const char* name;
        bool samePort;
    } cases[] = {{"another port", false}, {"the same port", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = start();
        const int port = ServingTest::port(*first);
        ASSERT_GT(port, 0) << first->text();
        ASSERT_EQ(call(port, "addChannel", {{"channelType", "HartModem"}, {"channelInfo", channelInfo()}})["result"],
                  (json{{"value", 0}}));
        ASSERT_EQ(call(port, "openChannel", {{"channelId", 0}})["result"], (json{{"value", nullptr}}));
        const auto stored = storedChannels();
        ASSERT_EQ(stored.size(), 1u) << stored;

        auto second = start(c.samePort ? std::vector<std::string>{"-tcpPort=" + std::to_string(port)}
                                       : std::vector<std::string>{});
        EXPECT_EQ(second->exitCode(), 1) << second->text();
        EXPECT_NE(second->text().find("The data folder '" + data.string() + "' is in use by another ZefServer (process " +
                                      std::to_string(first->id()) + ", port " + std::to_string(port) +
                                      "): stop that one, or choose another with -tarvelFolder=<folder>"),
                  std::string::npos)
            << second->text();
        EXPECT_EQ(second->text().find("Running on port"), std::string::npos) << second->text();

        EXPECT_EQ(call(port, "ping")["result"]["value"], "pong");
        EXPECT_EQ(call(port, "getChannels")["result"]["value"].at(0).at("isOpen"), true);
        EXPECT_EQ(storedChannels(), stored);
        // Nothing of the second one in the first one's log.
        EXPECT_EQ(serverLog().find("in use by another"), std::string::npos);

        // The lock goes with the process, however it ends: a start after a kill -9 serves, and
        // the stored channel comes back.
        first->signal(SIGKILL);
        (void)first->waitForExit();
        // A device's port is freed with its last close, and its exclusive mark with it; this
        // one is held open by the test, so the mark the killed server left is taken off here
        // (only root passes it).
        ::ioctl(pty.slave(), TIOCNXCL);
        auto next = start();
        const int nextPort = ServingTest::port(*next);
        ASSERT_GT(nextPort, 0) << next->text();
        EXPECT_EQ(call(nextPort, "getChannels")["result"]["value"].at(0).at("isOpen"), true);
        ASSERT_EQ(call(nextPort, "removeChannel", {{"channelId", 0}})["result"], (json{{"value", nullptr}}));
        terminate(*next, nextPort);
    }
}

// "config" only prints the configuration: it may look at a folder that a server holds.
TEST_F(DataFolderTest, TheConfigCommandRunsBesideAServer) {
    auto server = start();
    const int port = ServingTest::port(*server);
    ASSERT_GT(port, 0) << server->text();
    auto config = start({"-config"});
    EXPECT_EQ(config->exitCode(), 0) << config->text();
    EXPECT_NE(config->text().find("Configuration: "), std::string::npos) << config->text();
    terminate(*server, port);
}

// Launchers that close descriptors: the server's own files must not take the numbers of
// standard input and output, or its console output would land in them.
TEST_F(DataFolderTest, ClosedStandardInputAndOutputStopNothing) {
    std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" <&- >&-", kExecutable.string(), "-tcpPort=0",
                                          "-zefAppFolder=" + html.string()};
    ServerProcess server("/bin/sh", arguments, {{"ProgramData", programData.string()}});
    // The console says nothing now; the log tells the port.
    const std::string marker = "Running on port ";
    int port = 0;
    ASSERT_TRUE(waitForFile(data / "Log" / "ZefServer.log", [&](const std::string& log) {
        const auto at = log.find(marker);
        if (at == std::string::npos || log.find('\n', at) == std::string::npos) return false;
        port = std::atoi(log.c_str() + at + marker.size());
        return true;
    })) << server.text();
    EXPECT_EQ(call(port, "ping")["result"]["value"], "pong");
    EXPECT_EQ(serverLog().find("terminated by the user"), std::string::npos) << serverLog();
    terminate(server, port);
}

// A data folder the user may not write or make: the start ends with the folder, the reason and
// the way to choose another, before anything is served.
TEST_F(DataFolderTest, AFolderThatCannotBeWrittenEndsTheStartWithTheReason) {
    const auto occupied = dir / "occupied";
    std::ofstream(occupied) << "a file of the user's";
    fs::permissions(dir.path(), fs::perms(0711));  // the way to it open to the other user
    const auto readOnly = dir / "readOnly";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const bool root = ::geteuid() == 0;
    const bool canDropRoot = !root || canRunAsNobody(kExecutable);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        bool asUser;
        std::string folder;
        std::string reason;
    } cases[] = {
        {"a file where the folder should be", {"-tarvelFolder=" + occupied.string()}, {}, false, occupied.string(),
         "Not a directory"},
        {"below a file", {"-tarvelFolder=" + (occupied / "data").string()}, {}, false, (occupied / "data").string(),
         "Not a directory"},
        {"a folder the user may not write", {"-tarvelFolder=" + (readOnly / "data").string()}, {}, true,
         (readOnly / "data").string(), "Permission denied"},
        {"a home that does not exist", {}, {{"ProgramData", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/nonexistent"}}, true,
         "/nonexistent/.local/share/TarvelConfiguration", "Permission denied"},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asUser && !canDropRoot) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
            continue;
        }
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-tcpPort=0", "-zefAppFolder=" + html.string()});
        std::string program = kExecutable.string();
        if (c.asUser && root) {
            arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        auto environment = c.environment;
        environment.emplace("ProgramData", programData.string());
        ServerProcess server(program, arguments, environment);
        EXPECT_EQ(server.exitCode(), 1) << server.text();
        EXPECT_NE(server.text().find("Cannot write the data folder '" + c.folder + "': " + c.reason),
                  std::string::npos)
            << server.text();
        EXPECT_NE(server.text().find("choose another with -tarvelFolder=<folder>"), std::string::npos);
        EXPECT_EQ(server.text().find("Running on port"), std::string::npos) << server.text();
    }
    EXPECT_EQ(readAll(occupied), "a file of the user's");
    EXPECT_TRUE(fs::is_empty(readOnly));
    if (!skipped.empty()) {
        GTEST_SKIP() << "run as root without /usr/bin/setpriv, or with the executable out of another user's reach: "
                     << skipped;
    }
}

// A full disk when a channel is closed: the reply is a success, so the server must store the list
// once it can, or the next start would open the channel again. A file size limit set on the
// running server (prlimit) stands in for the disk.
TEST_F(DataFolderTest, AChannelClosedOnAFullDiskStaysClosedAfterARestart) {
    if (!fs::exists(kPrlimit)) GTEST_SKIP() << "prlimit (util-linux) sets a running process's file size limit";
    auto server = start();
    const int port = ServingTest::port(*server);
    ASSERT_GT(port, 0) << server->text();
    ASSERT_NO_FATAL_FAILURE(openChannelZero(port));
    const auto limit = [&](const std::string& size) { return limitFileSize(*server, size); };
    ASSERT_TRUE(limit("1"));
    EXPECT_EQ(call(port, "closeChannel", {{"channelId", 0}})["result"], (json{{"value", nullptr}}));
    EXPECT_EQ(call(port, "writeSettings", {{"section", "App"}, {"settings", 1}})["error"],
              (json{{"code", -32035}, {"message", "Generic, File too large"}}));
    EXPECT_EQ(storedChannels().size(), 1u);  // the list as before the close
    ASSERT_TRUE(limit("unlimited"));
    EXPECT_TRUE(waitForFile(data / "settings.json", [&](const std::string&) { return storedChannels() == json::array(); }))
        << storedChannels();
    terminate(*server, port);
    EXPECT_NE(serverLog().find("Channels stored after an earlier failure"), std::string::npos) << serverLog();

    auto next = start();
    const int nextPort = ServingTest::port(*next);
    ASSERT_GT(nextPort, 0) << next->text();
    EXPECT_EQ(call(nextPort, "getChannels")["result"]["value"], json::array());
    terminate(*next, nextPort);
}

// The same across a reload, before the disk has room: the next pass restores the list the pass
// before could not store (without the closed channel), not the older one the file still holds,
// and stores it once there is room.
TEST_F(DataFolderTest, AChannelClosedOnAFullDiskStaysClosedAcrossAReload) {
    if (!fs::exists(kPrlimit)) GTEST_SKIP() << "prlimit (util-linux) sets a running process's file size limit";
    auto server = start();
    const int port = ServingTest::port(*server);
    ASSERT_GT(port, 0) << server->text();
    ASSERT_NO_FATAL_FAILURE(openChannelZero(port));
    const auto limit = [&](const std::string& size) { return limitFileSize(*server, size); };
    ASSERT_TRUE(limit("1"));
    EXPECT_EQ(call(port, "closeChannel", {{"channelId", 0}})["result"], (json{{"value", nullptr}}));
    EXPECT_EQ(call(port, "reload")["result"], (json{{"value", nullptr}}));
    const int nextPort = ServingTest::port(*server, 2);
    ASSERT_GT(nextPort, 0) << server->text();
    EXPECT_EQ(call(nextPort, "getChannels")["result"]["value"], json::array());
    EXPECT_EQ(storedChannels().size(), 1u);  // the list as before the close, until there is room
    ASSERT_TRUE(limit("unlimited"));
    EXPECT_TRUE(waitForFile(data / "settings.json", [&](const std::string&) { return storedChannels() == json::array(); }))
        << storedChannels();
    EXPECT_EQ(call(nextPort, "getChannels")["result"]["value"], json::array());
    terminate(*server, nextPort);
    EXPECT_NE(serverLog().find("Channels stored after an earlier failure"), std::string::npos) << serverLog();
}

// A data folder moved away (and a fresh one made at its path), or a link to it pointed at another
// server's folder, while the server runs: its next store, or its next reload, ends the run with
// the folder named, and nothing is written into what now stands at the path.
TEST_F(DataFolderTest, AFolderMovedAwayOrRePointedEndsTheRun) {
    const struct {
        const char* name;
        bool link;    // held through a link that is then re-pointed; else moved away
        bool reload;  // found by a reload; else by a store
    } cases[] = {
        {"moved away, then a store", false, false},
        {"moved away, then a reload", false, true},
        {"a link re-pointed, then a store", true, false},
        {"a link re-pointed, then a reload", true, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = dir / ("case" + std::to_string(++number));
        fs::create_directories(at / "d1");
        fs::create_directories(at / "d2");
        fs::create_directory_symlink(at / "d1", at / "link");
        const auto held = c.link ? at / "link" : at / "d1";
        auto server = start({"-tarvelFolder=" + held.string()});
        const int port = ServingTest::port(*server);
        ASSERT_GT(port, 0) << server->text();
        ASSERT_EQ(call(port, "writeSettings", {{"section", "App"}, {"settings", 1}})["result"], (json{{"value", nullptr}}));

        // Another server on what now stands at the path.
        std::unique_ptr<ServerProcess> other;
        if (c.link) {
            other = start({"-tarvelFolder=" + (at / "d2").string()});
            ASSERT_GT(ServingTest::port(*other), 0) << other->text();
            fs::remove(at / "link");
            fs::create_directory_symlink(at / "d2", at / "link");
        } else {
            fs::rename(at / "d1", at / "d1.old");
            fs::create_directories(at / "d1");
            other = start({"-tarvelFolder=" + (at / "d1").string()});
            ASSERT_GT(ServingTest::port(*other), 0) << other->text();
        }
        const auto otherFolder = c.link ? at / "d2" : at / "d1";
        const auto otherRecord = readAll(otherFolder / "ZefServer.lock");

        if (c.reload) {
            EXPECT_EQ(call(port, "reload")["result"], (json{{"value", nullptr}}));
        } else {
            EXPECT_EQ(call(port, "writeSettings", {{"section", "App"}, {"settings", 2}})["error"],
                      (json{{"code", -32031}, {"message", "Generic, Access error"}}));
        }
        EXPECT_EQ(server->exitCode(), 1) << server->text();
        EXPECT_NE(server->text().find("Abnormal termination: The data folder '" + held.string() +
                                      "' was moved away or re-pointed while this ZefServer ran"),
                  std::string::npos)
            << server->text();
        EXPECT_FALSE(fs::exists(otherFolder / "settings.json"));
        EXPECT_EQ(readAll(otherFolder / "ZefServer.lock"), otherRecord);
        const int otherPort = ServingTest::port(*other);
        EXPECT_EQ(call(otherPort, "ping")["result"]["value"], "pong");
        terminate(*other, otherPort);
    }
}

// A run as root left the lock file, root's own, which a later run of the folder as a user may not
// write: the user's run serves all the same, and a second start names that run, not the record
// root's run left.
TEST_F(DataFolderTest, ALockFileARunAsRootLeftLocksForTheUsersRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "a run as root makes the lock file: the test runs as root";
    if (!canRunAsNobody(kExecutable)) GTEST_SKIP() << "no /usr/bin/setpriv, or the executable is out of another user's reach";
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(data);
    auto rootRun = start();
    const int rootPort = ServingTest::port(*rootRun);
    ASSERT_GT(rootPort, 0) << rootRun->text();
    terminate(*rootRun, rootPort);
    const auto rootRecord = readAll(data / "ZefServer.lock");
    ASSERT_NE(rootRecord.find(std::to_string(rootPort)), std::string::npos) << rootRecord;
    // The folder is the user's (a home folder); the files root's run made in it stay root's.
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(programData.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(html.c_str(), 65534, 65534), 0);

    const auto asUser = [&] {
        return std::make_unique<ServerProcess>(
            "/usr/bin/setpriv",
            std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", kExecutable.string(),
                                     "-tcpPort=0", "-zefAppFolder=" + html.string()},
            std::map<std::string, std::string>{{"ProgramData", programData.string()}});
    };
    auto userRun = asUser();
    const int userPort = ServingTest::port(*userRun);
    ASSERT_GT(userPort, 0) << userRun->text();
    auto second = asUser();
    EXPECT_EQ(second->exitCode(), 1) << second->text();
    EXPECT_NE(second->text().find("The data folder '" + data.string() + "' is in use by another ZefServer (process " +
                                  std::to_string(userRun->id()) + "): stop that one"),
              std::string::npos)
        << second->text();
    EXPECT_EQ(readAll(data / "ZefServer.lock"), rootRecord);
    terminate(*userRun, userPort);
}

}  // namespace
