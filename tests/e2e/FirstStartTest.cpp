// The first start of the built zefserver before the browser application is in place: the console
// and the log say where its folder is looked for, "/rpc" serves meanwhile, and files put there
// later are served without a restart.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ServingFixture.h"

namespace {

namespace fs = std::filesystem;
using FirstStart = tarvel::test::ServingTest;

TEST_F(FirstStart, SaysWhereTheAppFolderIsLookedForUntilItHoldsFiles) {
    const auto where = fs::absolute(html).lexically_normal().string();
    const std::string missing = "No app folder at '" + where +
                                "' (zefAppFolder): only \"/rpc\" is served until it is there";
    const std::string empty = "The app folder '" + where +
                              "' (zefAppFolder) is empty: only \"/rpc\" is served until its files are there";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string notice;  // empty: none
    };
    const Case cases[] = {
        {"missing", [&] { fs::remove_all(html); }, missing},
        {"a file in its place", [&] { fs::remove_all(html); std::ofstream(html) << "x"; }, missing},
        {"empty", [&] { fs::remove_all(html); fs::create_directories(html); }, empty},
        {"with files", [&] { write("index.html", "<p>app</p>"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        c.prepare();
        auto server = start();
        const int port = FirstStart::port(*server);
        ASSERT_GT(port, 0) << server->text();
        EXPECT_EQ(call(port, "ping")["result"]["value"], "pong");

        // What it said is there once "/" finds no page; what is put in place later is served.
        if (!c.notice.empty()) {
            EXPECT_EQ(curl({url(port, "/")}).status, 404);
            fs::remove_all(html);
            write("index.html", "<p>app</p>");
        }
        EXPECT_EQ(curl({url(port, "/")}).body, "<p>app</p>");
        terminate(*server, port);

        const auto console = server->text();
        const auto log = serverLog();
        if (c.notice.empty()) {
            EXPECT_EQ(console.find("is served until"), std::string::npos) << console;
            EXPECT_EQ(log.find("is served until"), std::string::npos) << log;
        } else {
            EXPECT_NE(console.find("\n" + c.notice + "\n"), std::string::npos) << console;
            EXPECT_NE(log.find("[WebServer] " + c.notice), std::string::npos) << log;
            EXPECT_LT(console.find("Running on port"), console.find(c.notice));
        }
    }
}

}  // namespace
