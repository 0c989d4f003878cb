// A real browser (headless Chromium) loads the app folder's page, whose script calls "ping" on
// "/rpc"; the same page from another origin is refused.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ServingFixture.h"

namespace {

using tarvel::test::ServerProcess;
using BrowserTest = tarvel::test::ServingTest;

const char* const kChromium = "/usr/bin/chromium";

// Calls "ping" on its own server's "/rpc", or on the port after '#', and shows what came back.
const char* const kPage = R"(<!doctype html>
<html><body><p id="answer">waiting</p>
<script>
const target = location.hash ? "http://127.0.0.1:" + location.hash.slice(1) + "/rpc" : "/rpc";
fetch(target, {method: "POST", body: JSON.stringify({jsonrpc: "2.0", method: "ping", id: 1})})
  .then(reply => reply.json())
  .then(answer => { document.getElementById("answer").textContent = "answer: " + answer.result.value; })
  .catch(error => { document.getElementById("answer").textContent = "failed: " + error; });
</script></body></html>
)";

class Browser : public BrowserTest {
protected:
    /// The page's DOM once its script has run (with what the browser wrote to its console).
    std::string load(const std::string& address) {
        if (!std::filesystem::exists(kChromium)) {
            ADD_FAILURE() << kChromium << " is missing: scripts/setup tests (make test) installs it";
            return "";
        }
        ServerProcess browser(kChromium,
                              {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--user-data-dir=" + (dir / "profile").string(), "--virtual-time-budget=5000",
                               "--dump-dom", address},
                              {{"HOME", dir.path().string()}});
        EXPECT_EQ(browser.exitCode(std::chrono::seconds(60)), 0) << browser.text();
        return browser.text();
    }
};

TEST_F(Browser, PageCallsTheServerAndAnotherOriginIsRefused) {
    write("index.html", kPage);
    auto server = start();
    const int port = BrowserTest::port(*server);
    ASSERT_GT(port, 0) << server->text();

    EXPECT_NE(load(url(port, "/")).find(R"(<p id="answer">answer: pong</p>)"), std::string::npos);

    // The same page from a second server (with a data folder of its own): its script's call is
    // another origin's, refused.
    auto other = start({"-tarvelFolder=" + (dir / "other").string()});
    const int otherPort = BrowserTest::port(*other);
    ASSERT_GT(otherPort, 0) << other->text();
    const auto dom = load(url(otherPort, "/#" + std::to_string(port)));
    EXPECT_NE(dom.find(R"(<p id="answer">failed: TypeError: Failed to fetch</p>)"), std::string::npos) << dom;
    terminate(*other, otherPort);

    EXPECT_EQ(post(port, R"({"jsonrpc":"2.0","method":"ping","id":1})").body,
              R"({"id":1,"jsonrpc":"2.0","result":{"value":"pong"}})");
    terminate(*server, port);
    EXPECT_NE(serverLog().find("[WebServer] Request refused: POST /rpc, Host '127.0.0.1:" + std::to_string(port) +
                               "', Origin 'http://127.0.0.1:" + std::to_string(otherPort) + "'"),
              std::string::npos)
        << serverLog();
}

}  // namespace
