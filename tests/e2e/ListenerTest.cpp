// Where the built server listens when the values it is given cannot be listened on: what
// "writeSettings" accepts never stops a reload or a later start, and a start that fails says
// which value, from where, and how the command line gives another.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServingFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::test::ServerProcess;

constexpr int kInvalidParams = -32602;
// A name longer than any resolver takes: refused without asking a name server.
const std::string kLongName(5000, 'a');
// An address of the documentation range, which no interface of this machine has: binding it
// fails, and nothing is sent anywhere.
const std::string kNotOnThisMachine = "192.0.2.1";

// A port that another program holds for as long as this lives.
class HeldPort {
public:
    HeldPort() {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(socket, 1) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~HeldPort() { ::close(socket); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int port = 0;

private:
    int socket = -1;
};

class ListenerTest : public tarvel::test::ServingTest {
protected:
    // The port from the configuration file ("0": the system's choice), so that the settings are
    // the strongest source of the listener's values.
    std::unique_ptr<ServerProcess> startFromFiles() {
        std::ofstream(configFile) << R"({"tcpPort": "0"})";
        return std::make_unique<ServerProcess>(
            kExecutable.string(), std::vector<std::string>{"-configFile=" + configFile.string(), "-zefAppFolder=" + html.string()},
            std::map<std::string, std::string>{{"ProgramData", programData.string()}});
    }

    const fs::path configFile = dir / "config.json";
};

// Values "writeSettings" accepts that cannot be listened on all the same: a reload keeps the
// listener the server had, and a later start listens with the next weaker source's values.
TEST_F(ListenerTest, AcceptedValuesNeverStopAReloadOrALaterStart) {
    const HeldPort held;
    ASSERT_GT(held.port, 0);
    const struct {
        const char* name;
        json config;
    } accepted[] = {
        {"an address not on this machine", {{"ipAddress", kNotOnThisMachine}}},
        {"a name no resolver takes", {{"ipAddress", kLongName}}},
        {"a port another program holds", {{"tcpPort", std::to_string(held.port)}}},
    };
    for (const auto& a : accepted) {
        SCOPED_TRACE(a.name);
        fs::remove(data / "settings.json");
        auto server = startFromFiles();
        const int first = port(*server);
        ASSERT_GT(first, 0) << server->text();
        ASSERT_EQ(call(first, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", a.config}})["result"],
                  (json{{"value", nullptr}}));

        ASSERT_EQ(call(first, "reload")["result"], (json{{"value", nullptr}}));
        EXPECT_EQ(port(*server, 2), first) << server->text();
        EXPECT_EQ(call(first, "ping")["result"]["value"], "pong");
        EXPECT_NE(server->text().find("listening on 127.0.0.1 port " + std::to_string(first) + " as before the reload"),
                  std::string::npos)
            << server->text();
        terminate(*server, first);

        server = startFromFiles();
        const int later = port(*server);
        ASSERT_GT(later, 0) << server->text();
        EXPECT_EQ(call(later, "ping")["result"]["value"], "pong");
        const auto name = a.config.begin().key();
        EXPECT_NE(server->text().find("from the settings file '" + (data / "settings.json").string() + "'"),
                  std::string::npos)
            << server->text();
        EXPECT_NE(server->text().find("; listening with " + name + " '"), std::string::npos) << server->text();
        terminate(*server, later);
    }
}

// Values that can never be listened on are refused before they reach the file.
TEST_F(ListenerTest, ValuesThatCanNeverBeListenedOnAreRefused) {
    auto server = startFromFiles();
    const int serving = port(*server);
    ASSERT_GT(serving, 0) << server->text();
    const struct {
        const char* name;
        const char* section;
        json settings;
    } refused[] = {
        {"the broadcast address", "ZefServer/Config", {{"ipAddress", "Broadcast"}}},
        {"no address", "ZefServer/Config", {{"ipAddress", "None"}}},
        {"a trailing blank", "ZefServer/Config", {{"ipAddress", "127.0.0.1 "}}},
        {"an IPv6 address with the default version", "ZefServer/Config", {{"ipAddress", "::1"}}},
        {"an IPv4 address with IPv6", "ZefServer/Config", {{"ipAddress", "127.0.0.1"}, {"ipVersion", "IPv6"}}},
        {"port 0", "ZefServer/Config/tcpPort", "0"},
        {"port -0", "ZefServer/Config/tcpPort", "-0"},
        {"the whole document", "", {{"ZefServer", {{"Config", {{"ipAddress", "::1"}}}}}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call(serving, "writeSettings", {{"section", r.section}, {"settings", r.settings}})["error"]["code"],
                  kInvalidParams);
    }
    EXPECT_FALSE(fs::exists(data / "settings.json"));
    terminate(*server, serving);
}

// Each written value is judged on its own, as a later start without this run's command line
// takes it: the port the command line overrides now is checked all the same (port 0 would be a
// new random port at every such start); a named address brings its own family, as at a start.
TEST_F(ListenerTest, AValueTheCommandLineOverridesIsCheckedAllTheSame) {
    auto server = start({"-tcpPort=0", "-ipVersion=IPv4"});
    const int serving = port(*server);
    ASSERT_GT(serving, 0) << server->text();
    const struct {
        const char* name;
        json settings;
    } refused[] = {
        {"port 0 under the command line's port", {{"tcpPort", "0"}}},
        {"an IPv6 address with the default version", {{"ipAddress", "::1"}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call(serving, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", r.settings}})["error"]["code"],
                  kInvalidParams);
    }
    EXPECT_FALSE(fs::exists(data / "settings.json"));
    for (const json& accepted : {json{{"ipAddress", "IPv6Loopback"}},
                                 json{{"ipAddress", "IPv6Loopback"}, {"ipVersion", "IPv4"}, {"tcpPort", "8123"}}}) {
        SCOPED_TRACE(accepted.dump());
        EXPECT_EQ(call(serving, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", accepted}})["result"],
                  (json{{"value", nullptr}}));
    }
    terminate(*server, serving);
}

// What a start serves with, a write takes: a named address brings its own family, and the
// reload that follows serves on it.
TEST_F(ListenerTest, ANamedIpv6AddressWrittenWithoutItsVersionServesAfterTheReload) {
    auto server = startFromFiles();
    const int first = port(*server);
    ASSERT_GT(first, 0) << server->text();
    ASSERT_EQ(call(first, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", {{"ipAddress", "IPv6Loopback"}}}})["result"],
              (json{{"value", nullptr}}));
    ASSERT_EQ(call(first, "reload")["result"], (json{{"value", nullptr}}));
    const int next = port(*server, 2);
    ASSERT_GT(next, 0) << server->text();
    // The line after the port's: not there yet when the port is.
    EXPECT_TRUE(server->waitForOutput("Open http://[::1]:" + std::to_string(next) + "/ in the browser")) << server->text();
    const auto stop = curl({"-g", "--data-binary", R"({"jsonrpc":"2.0","method":"terminate","id":1})",
                            "http://[::1]:" + std::to_string(next) + "/rpc"});
    EXPECT_EQ(stop.body, R"({"id":1,"jsonrpc":"2.0","result":{"value":null}})");
    EXPECT_EQ(server->exitCode(), 0) << server->text();
}

// A start that cannot listen with the values of the command line ends, saying why, which value
// from where, and how to give another.
TEST_F(ListenerTest, AFailedListenNamesTheValueItsSourceAndTheOverride) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"an IPv6 address with the default version", {"-ipAddress=::1", "-tcpPort=0"},
         "Cannot listen on ::1 port 0: ipAddress '::1' is an IPv6 address but ipVersion is 'IPv4'; ipAddress '::1' "
         "from the command line, ipVersion 'IPv4' from the default (the command line sets another: -ipAddress=..., "
         "-ipVersion=...)"},
        {"a name no resolver takes", {"-ipAddress=" + kLongName, "-tcpPort=0"},
         "Cannot listen on " + kLongName + " port 0: Name or service not known; ipAddress '" + kLongName +
             "' from the command line (the command line sets another: -ipAddress=...)"},
        {"an address not on this machine", {"-ipAddress=" + kNotOnThisMachine, "-tcpPort=0"},
         "Cannot listen on " + kNotOnThisMachine + " port 0: Cannot assign requested address; ipAddress '" +
             kNotOnThisMachine + "' from the command line (the command line sets another: -ipAddress=...)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = start(c.arguments);
        EXPECT_EQ(server->exitCode(), 1);
        EXPECT_NE(server->text().find("\nAbnormal termination: " + c.message + "!\n"), std::string::npos)
            << server->text();
        EXPECT_EQ(server->text().find("Running on port"), std::string::npos);
    }
}

}  // namespace
