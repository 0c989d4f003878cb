// The files the built server keeps (settings, logs) under the limits and the values a user or an
// administrator gives it: a write that cannot be done is refused and the server goes on.

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// A FIFO put at the log's name while the server runs, as another local user may in a log folder
// they can write: no thread waits on it. The log says so once and writes nothing to disk, "ping"
// is answered, and SIGTERM ends the server as always.
TEST_F(StoredFiles, AFifoAtTheLogsNameHoldsNoThread) {
    // Each call logs a few lines, so the small log starts over (in place: a count of 0) within a
    // few calls.
    auto server = start({"-appLogFileSize=1024", "-appLogFileCount=0", "-cmdLogLevel=trace", "-webLogLevel=trace"});
    const int port = StoredFiles::port(*server);
    ASSERT_GT(port, 0) << server->text();
    const auto log = data / "Log" / "ZefServer.log";
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(call(port, "ping")["result"]["value"], "pong");
    const std::string told = "File log rotation: " + log.string() + "\n  --'" + log.string() +
                             "' is no regular file: nothing is written to disk until the name is free or holds the "
                             "log's own file again\n";
    ASSERT_TRUE(server->waitForOutput(told)) << server->text();
    server->signal(SIGTERM);
    const auto status = server->waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << server->text();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const auto text = server->text();
    EXPECT_EQ(text.find(told), text.rfind(told)) << text;
    EXPECT_NE(text.find("ZefServer has been stopped by signal SIGTERM!"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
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

// The batch file, a page of the user's and a user's files in a log folder the user shares with
// the server are never a log: "writeSettings" refuses them as logs, as it refuses a size or count
// that leaves a run without a log, and the next start reads the batch file as it was. (The folder
// the server serves holds no log at all.)
TEST_F(StoredFiles, NoLogGoesIntoAFileThatIsNotALog) {
    const auto shared = dir / "shared";
    fs::create_directories(shared);
    fs::create_directories(dir / "app");
    const auto batchFile = shared / "batch.json";
    const json batch = {{"logFolder", shared.string()}, {"zefAppFolder", (dir / "app").string()}, {"srvLogLevel", "debug"}};
    std::ofstream(batchFile) << batch.dump();
    std::ofstream(shared / "index.html") << "<html>the app</html>";
    std::ofstream(shared / "plan.txt") << "Monday";
    std::ofstream(shared / "plan.2.log") << "Tuesday";
    std::ofstream(shared / "notes.log") << "remember";
    const auto before = [&] {
        std::map<std::string, std::string> files;
        for (const char* name : {"batch.json", "index.html", "plan.txt", "plan.2.log", "notes.log"}) {
            std::ifstream in(shared / name);
            files[name].assign(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    };
    const auto original = before();
    const std::vector<std::string> arguments = {"-batchFile=" + batchFile.string()};
    auto server = start(arguments);
    int serving = port(*server);
    ASSERT_GT(serving, 0) << server->text();
    const json refused[] = {
        {{"appLogFile", "batch.json"}},
        {{"hartLogFile", "index.html"}},
        {{"appLogFile", "plan.txt"}, {"appLogFileCount", "2"}},
        {{"appLogFile", "plan.log"}, {"appLogFileCount", "2"}},
        {{"appLogFile", "notes.log"}, {"appLogFileCount", "0"}},
        {{"appLogFileSize", "0"}},
        {{"hartLogFileSize", "3"}},
        {{"appLogFileCount", "200001"}},
    };
    for (const auto& settings : refused) {
        SCOPED_TRACE(settings.dump());
        EXPECT_EQ(call(serving, "writeSettings", {{"section", "ZefServer/Config"}, {"settings", settings}})["error"]["code"],
                  -32602);
    }
    EXPECT_EQ(call(serving, "writeSettings", {{"section", "App"}, {"settings", {{"plan", 1}}}})["result"],
              (json{{"value", nullptr}}));
    terminate(*server, serving);

    server = start(arguments);
    serving = port(*server);
    ASSERT_GT(serving, 0) << server->text();
    EXPECT_EQ(call(serving, "readSettings", {{"section", "App"}})["result"], (json{{"plan", 1}}));
    terminate(*server, serving);
    EXPECT_EQ(before(), original);
    std::ifstream log(shared / "ZefServer.log");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {}).find("Running on port"), std::string::npos);
}

}  // namespace
