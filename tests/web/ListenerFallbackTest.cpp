// Where the listener goes when its values cannot be listened on: back to where the server
// listened before a reload, else, at a start, to the next weaker source's value for a value from
// the settings file (the one source callers write); otherwise the start fails, saying why.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "base/ZefServerState.h"
#include "config/AssembledConfig.h"
#include "server/ZefServerContext.h"
#include "support/LogCapture.h"
#include "support/RawConnection.h"
#include "web/WebComponents.h"

namespace {

namespace config = tarvel::zef_server::startup::config;
using config::ConfigSource;
using tarvel::zef_server::ZefServerContext;
using tarvel::zef_server::ZefServerState;

// An address of the documentation range, which no interface has: binding it fails.
const std::string kNotOnThisMachine = "192.0.2.1";

using Sources = std::map<std::string, std::vector<config::SourcedValue>>;

// A configuration whose listener values come from the given sources, strongest first.
std::shared_ptr<config::AssembledConfig> configFrom(const Sources& listener) {
    // The baseline has Loopback and IPv4 from the default source, and tcpPort "0" from the command
    // line, so each test gets a port of the system's choice. A test's list for a name replaces
    // that name's entry here whole.
    Sources candidates = {
        {"ipAddress", {{ConfigSource::DEFAULT, {}, "Loopback"}}},
        {"ipVersion", {{ConfigSource::DEFAULT, {}, "IPv4"}}},
        {"tcpPort", {{ConfigSource::COMMAND_LINE, {}, "0"}}},
    };
    for (const auto& [name, list] : listener) candidates[name] = list;
    nlohmann::json values = nlohmann::json::object();
    // The assembled value of each name is the front of its list, the strongest source; the whole
    // lists go along as candidates for the fallback to walk.
    for (const auto& [name, list] : candidates) values[name] = list.front().value;
    return std::make_shared<config::AssembledConfig>(values, candidates);
}

class ListenerFallback : public testing::Test {
protected:
    std::shared_ptr<ZefServerContext> contextWith(const Sources& listener) {
        // Each context gets a fresh server state, so nothing carries over from an earlier pass
        // unless a test sets it through setAcrossPasses.
        auto context = std::make_shared<ZefServerContext>(std::make_shared<ZefServerState>());
        context->setConfig(configFrom(listener));
        return context;
    }

    // Lines of the web server logger are captured as "level message", so a test can match "error
    // Cannot listen ..." from the start of a line.
    tarvel::test::LogCapture log{{tarvel::zef_server::loggers::webServer()}, "%l %v"};
};

TEST_F(ListenerFallback, AValueFromTheSettingsGivesWayToTheNextWeakerOne) {
    const auto context = contextWith({{"ipAddress",
                                       {{ConfigSource::SETTINGS_FILE, "settings.json", kNotOnThisMachine},
                                        {ConfigSource::CONFIG_FILE, "config.json", "127.0.0.1"},
                                        {ConfigSource::DEFAULT, {}, "Loopback"}}}});
    const tarvel::web_server::WebComponents components(context);
    EXPECT_EQ(components.address().host, "127.0.0.1");
    // The fallback really listens: a raw connection to the chosen port gets through.
    EXPECT_TRUE(tarvel::test::RawConnection(components.port()).connected());
    // The failure and the fallback together make up a single error line.
    ASSERT_EQ(log.lines().size(), 1u);
    const auto line = log.lines().front();
    // rfind with a start of 0 returns 0 only when the line begins with the expected prefix.
    EXPECT_EQ(line.rfind("error Cannot listen on " + kNotOnThisMachine + " port 0: ", 0), 0u) << line;
    EXPECT_NE(line.find("; ipAddress '" + kNotOnThisMachine +
                        "' from the settings file 'settings.json' (the command line sets another: -ipAddress=...); "
                        "listening with ipAddress '127.0.0.1' from the configuration file 'config.json' instead"),
              std::string::npos)
        << line;
    // The context records where the listener ended up, including the port the system chose.
    EXPECT_EQ(context->listener()->port, components.port());
}

// Only the values at fault give way: an address that cannot be listened on leaves the settings'
// port as it is, even where a weaker source names another (here one that is taken).
TEST_F(ListenerFallback, TheSettingsPortStaysWhenTheirAddressGivesWay) {
    // holder keeps its port open while this test runs, so the default source's tcpPort names a
    // port in use.
    const tarvel::web_server::WebComponents holder(contextWith({}));
    const auto taken = std::to_string(holder.port());
    const auto context = contextWith({{"ipAddress",
                                       {{ConfigSource::SETTINGS_FILE, "settings.json", kNotOnThisMachine},
                                        {ConfigSource::DEFAULT, {}, "Loopback"}}},
                                      {"tcpPort", {{ConfigSource::SETTINGS_FILE, "settings.json", "0"},
                                                   {ConfigSource::DEFAULT, {}, taken}}}});
    const tarvel::web_server::WebComponents components(context);
    // The port is not the held one, so the settings' port 0 was kept while only the address gave
    // way.
    EXPECT_NE(std::to_string(components.port()), taken);
    EXPECT_TRUE(tarvel::test::RawConnection(components.port()).connected());
    ASSERT_EQ(log.lines().size(), 1u);
    const auto line = log.lines().front();
    EXPECT_NE(line.find("; listening with ipAddress 'Loopback' from the default instead"), std::string::npos) << line;
    // The message names only the value that gave way; the port and its sources do not appear.
    EXPECT_EQ(line.find("tcpPort '" + taken), std::string::npos) << line;
}

TEST_F(ListenerFallback, AReloadKeepsTheListenerItHad) {
    int before = 0;
    {
        // The first pass's components end with this block, so the next pass knows the earlier port
        // only through setAcrossPasses.
        const auto first = contextWith({});
        const tarvel::web_server::WebComponents components(first);
        before = components.port();
        ASSERT_EQ(first->listener()->address, "127.0.0.1");
    }
    // The next pass: the settings name an address not on this machine.
    const auto context = contextWith({{"ipAddress",
                                       {{ConfigSource::SETTINGS_FILE, "settings.json", kNotOnThisMachine},
                                        {ConfigSource::DEFAULT, {}, "Loopback"}}}});
    // ListenedOn carries the earlier pass's address and port; the other entries stay empty.
    context->setAcrossPasses({tarvel::zef_server::ListenedOn{"127.0.0.1", before}, {}, {}, {}});
    const tarvel::web_server::WebComponents components(context);
    // The reload goes back to the earlier address and port, not to the weaker default.
    EXPECT_EQ(components.port(), before);
    EXPECT_TRUE(tarvel::test::RawConnection(before).connected());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines().front().find("; listening on 127.0.0.1 port " + std::to_string(before) + " as before the reload"),
              std::string::npos)
        << log.lines().front();
}

// Each case must throw std::runtime_error from the constructor, and only the start of its message
// is compared.
TEST_F(ListenerFallback, WithoutAValueFromTheSettingsTheStartFails) {
    const struct {
        const char* name;
        Sources listener;
        std::string message;
    } cases[] = {
        {"from the command line",
         {{"ipAddress", {{ConfigSource::COMMAND_LINE, {}, "::1"}}}},
         "Cannot listen on ::1 port 0: ipAddress '::1' is an IPv6 address but ipVersion is 'IPv4'; ipAddress '::1' from "
         "the command line, ipVersion 'IPv4' from the default (the command line sets another: -ipAddress=..., "
         "-ipVersion=...)"},
        {"from the configuration file",
         {{"ipAddress", {{ConfigSource::CONFIG_FILE, "config.json", "Broadcast"}, {ConfigSource::DEFAULT, {}, "Loopback"}}}},
         "Cannot listen on 255.255.255.255 port 0: ipAddress 'Broadcast' (255.255.255.255) is no address a client can "
         "reach; ipAddress 'Broadcast' from the configuration file 'config.json', ipVersion 'IPv4' from the default (the "
         "command line sets another: -ipAddress=..., -ipVersion=...)"},
        {"from the settings, with nothing weaker that serves",
         {{"ipAddress", {{ConfigSource::SETTINGS_FILE, "settings.json", kNotOnThisMachine}}}},
         "Cannot listen on " + kNotOnThisMachine + " port 0: "},
    };
    // The first two cases' values come from sources other than the settings file, so they have
    // nothing to fall back on. The third comes from the settings but has no weaker source, and
    // only the fixed start of its message is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const tarvel::web_server::WebComponents components(contextWith(c.listener));
            // Reaching here means the constructor managed to listen, which no case allows.
            ADD_FAILURE() << "listening";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
