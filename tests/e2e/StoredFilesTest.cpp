// The files the built server keeps (settings, logs) under the limits and the values a user or an
// administrator gives it: a write that cannot be done is refused and the server goes on.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServingFixture.h"
#include "support/FileSizeLimit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::test::ServerProcess;
using StoredFiles = tarvel::test::ServingTest;

constexpr int kFileTooLarge = -32035;  // Generic 6 in its band

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
}

// A file size limit (ulimit -f, systemd's LimitFSIZE) stands for a full disk: the write that
// would pass it fails like any other failed write instead of ending the process.
TEST_F(StoredFiles, AWriteBeyondTheFileSizeLimitIsRefusedAndTheServerGoesOn) {
    std::unique_ptr<ServerProcess> server;
    {
        const tarvel::test::FileSizeLimit limit(256u << 10);  // inherited by the server
        server = start();
    }
    const int port = StoredFiles::port(*server);
    ASSERT_GT(port, 0) << server->text();

    // Larger than a command-line argument may be: curl reads it from a file.
    const auto body = dir / "large.json";
    std::ofstream(body) << json{{"jsonrpc", "2.0"}, {"method", "writeSettings"}, {"id", 1},
                                {"params", {{"section", "App"}, {"settings", std::string(512u << 10, 'x')}}}}
                               .dump();
    const auto reply = curl({"--data-binary", "@" + body.string(), url(port, "/rpc")}).body;
    const auto answer = json::parse(reply, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << "no reply: " << server->text();
    EXPECT_EQ(answer.value("error", json::object()), (json{{"code", kFileTooLarge}, {"message", "Generic, File too large"}}))
        << reply;
    EXPECT_EQ(call(port, "ping")["result"]["value"], "pong");
    EXPECT_EQ(call(port, "writeSettings", {{"section", "App"}, {"settings", 1}})["result"], (json{{"value", nullptr}}));
    EXPECT_EQ(call(port, "readSettings", {{"section", "App"}})["result"], 1);
    EXPECT_TRUE(temporaries(data).empty());
    terminate(*server, port);
    EXPECT_NE(serverLog().find("Cannot write '" + (data / "settings.json").string() + "': File too large"),
              std::string::npos)
        << serverLog();
}

// A log is never written into a file the server keeps: "writeSettings" refuses such a name, and
// one put there by hand is passed over at the next start, the settings staying readable.
TEST_F(StoredFiles, NoLogGoesIntoTheSettingsFile) {
    const auto logFolder = "-logFolder=" + data.string();  // the settings file's own folder
    auto server = start({logFolder});
    int serving = port(*server);
    ASSERT_GT(serving, 0) << server->text();
    for (const char* name : {"settings.json", "HartDriver.1.log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(serving, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", {{"appLogFile", name}}}})
                      ["error"]["code"],
                  -32602);
    }
    terminate(*server, serving);

    const json settings = {{"App", 1}, {"ZefServer", {{"Config", {{"appLogFile", "settings.json"}}}}}};
    std::ofstream(data / "settings.json") << settings.dump();
    server = start({logFolder});
    serving = port(*server);
    ASSERT_GT(serving, 0) << server->text();
    EXPECT_EQ(call(serving, "readSettings", {{"section", "App"}})["result"], 1);
    terminate(*server, serving);
    EXPECT_NE(server->text().find("Wrong value of parameter: appLogFile : 'settings.json'\n  --from the settings file '" +
                                  (data / "settings.json").string() + "': it is the settings file"),
              std::string::npos)
        << server->text();
    std::ifstream file(data / "settings.json");
    EXPECT_EQ(json::parse(file), settings);
    std::ifstream log(data / "ZefServer.log");  // the log went to its default file
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {}).find("Running on port"), std::string::npos);
}

}  // namespace
