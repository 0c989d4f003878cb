// A log writes, rotates, truncates and deletes only its own files: its name ends in ".log", and
// the file it appends to and each file it rotates onto is missing or a log the server wrote.
// Judged the same from every source of a start; and a size or count that leaves a run with no
// log (or two lines of it) is a wrong value wherever it comes from.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "base/ZefServerError.h"
#include "config/LogFileClash.h"
#include "helpers/Files.h"
#include "server/CliParser.h"
#include "server/ConfigLoader.h"
#include "support/Environment.h"
#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::zef_server;
using namespace tarvel::zef_server::startup;
using namespace tarvel::zef_server::startup::config;
using tarvel::test::LogCapture;
using nlohmann::json;

const std::error_code kInvalidArguments = ZefServerError::INVALID_ARGUMENTS;

// Names by their length in bytes: a file name takes 255 at most, a rotated one too.
std::string nameOfLength(std::size_t length) { return std::string(length - 4, 'n') + ".log"; }
const std::string kName251 = nameOfLength(251);
const std::string kName253 = nameOfLength(253);
const std::string kName254 = nameOfLength(254);
const std::string kName255 = nameOfLength(255);

// A line as the server's log files hold them.
const std::string kLogLine = "[I][2024-05-01 12:00:00.123456] [4242] [ZefServer] Started\n";

enum class Source { COMMAND_LINE, BATCH_FILE, CONFIG_FILE, SETTINGS };

const char* nameOf(Source source) {
    switch (source) {
        case Source::COMMAND_LINE: return "the command line";
        case Source::BATCH_FILE: return "the batch file";
        case Source::CONFIG_FILE: return "the configuration file";
        case Source::SETTINGS: return "the settings";
    }
    return "";
}

// A log folder the user shares with files of their own ("-logFolder" at a folder of theirs), which
// is also the folder of the batch file; the folder the server serves lies beside it.
class LogFileRule : public testing::Test {
protected:
    void SetUp() override {
        tarvel::test::setEnvironment("ProgramData", (dir / "pd").string());
        fs::create_directories(shared);
        fs::create_directories(exec);
        fs::create_directories(app);
    }

    // Assembly with `values` from `source`, the log and app folders from the command line.
    std::shared_ptr<GetterBase> loadWith(Source source, const json& values) {
        std::vector<std::string> arguments = {"zefserver", "-execFolder=" + exec.string(), "-logFolder=" + logFolder.string(),
                                              "-zefAppFolder=" + app.string()};
        json batch = json::object();
        fs::remove(exec / "config.json");
        fs::remove(settingsFile);
        switch (source) {
            case Source::COMMAND_LINE:
                for (const auto& [name, value] : values.items()) arguments.push_back("-" + name + "=" + value.get<std::string>());
                break;
            case Source::BATCH_FILE: batch = values; break;
            case Source::CONFIG_FILE: write(exec / "config.json", values.dump()); break;
            case Source::SETTINGS: write(settingsFile, json{{"ZefServer", {{"Config", values}}}}.dump()); break;
        }
        // The batch file lies in the log folder, as the user keeps it there.
        write(batchFile, batch.dump());
        arguments.push_back("-batchFile=" + batchFile.string());
        std::vector<const char*> argv;
        for (const auto& a : arguments) argv.push_back(a.c_str());
        return loadConfig({std::make_shared<CliParser>(static_cast<int>(argv.size()), argv.data()), "ZefServer/Config"});
    }

    static void write(const fs::path& file, const std::string& text) {
        tarvel::helpers::createDirectories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // Every file of the shared folder by its content ("/" for a folder).
    std::map<std::string, std::string> sharedFiles() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(shared)) {
            const auto name = entry.path().filename().string();
            if (entry.is_directory()) {
                found[name] = "/";
            } else {
                std::ifstream in(entry.path(), std::ios::binary);
                found[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return found;
    }

    tarvel::test::TempDir dir;
    const fs::path shared = dir / "shared";
    const fs::path exec = dir / "exec";
    const fs::path batchFile = shared / "batch.json";
    const fs::path app = dir / "app";
    fs::path logFolder = shared;
    const fs::path settingsFile = dir / "pd" / "TarvelConfiguration" / "settings.json";
};

TEST_F(LogFileRule, ALogNeverTakesAFileThatIsNotItsOwn) {
    const struct {
        const char* name;
        const char* appLogFile;
        const char* count;
        std::map<std::string, std::string> files;  // in the shared folder besides the batch file
        const char* refusal;                       // nullptr: taken
    } cases[] = {
        {"the batch file", "batch.json", "1", {}, "a log file's name ends in .log"},
        {"a batch file named like a log", "run.log", "1", {{"run.log", R"({"tcpPort": "8001"})"}}, "run.log' exists"},
        {"the served page", "index.html", "1", {{"index.html", "<html></html>"}}, "a log file's name ends in .log"},
        {"a served file named like a log", "changes.log", "1", {{"changes.log", "Version 2: faster"}}, "changes.log' exists"},
        {"the user's plan", "plan.txt", "2", {{"plan.txt", "Monday"}, {"plan.2.txt", "Tuesday"}},
         "a log file's name ends in .log"},
        {"the user's log of their own", "plan.log", "2", {{"plan.log", "Monday"}}, "plan.log' exists"},
        {"a rotated name of the user's", "plan.log", "2", {{"plan.2.log", "Tuesday"}}, "plan.2.log' exists"},
        {"a rotated name in other letters", "plan.log", "2", {{"Plan.1.LOG", "Tuesday"}}, "Plan.1.LOG' exists"},
        {"a file the count truncates", "notes.log", "0", {{"notes.log", "remember"}}, "notes.log' exists"},
        {"a folder of the name", "box.log", "1", {{"box.log", "/"}}, "box.log' exists"},
        {"an almost-log line", "near.log", "1", {{"near.log", "[I][2024-05-01 12:00:00] [1] [x] y\n"}}, "near.log' exists"},
        // What every honest configuration keeps.
        {"the server's own logs", "ZefServer.log", "1", {{"ZefServer.log", kLogLine}, {"ZefServer.1.log", kLogLine}}, nullptr},
        {"a log rotated at every level", "app.log", "3",
         {{"app.log", kLogLine}, {"app.1.log", kLogLine}, {"app.2.log", kLogLine}, {"app.3.log", kLogLine}}, nullptr},
        {"an empty file", "empty.log", "1", {{"empty.log", ""}}, nullptr},
        {"a name of its own", "mine.log", "1", {}, nullptr},
        {"a name in capitals", "MINE.LOG", "1", {}, nullptr},
        {"the user's file beyond the count", "plan.log", "2", {{"plan.3.log", "Wednesday"}, {"plan.0.log", "Sunday"}}, nullptr},
        {"the user's file no count reaches", "notes.log", "0", {{"notes.1.log", "remember"}}, nullptr},
        // A rotated file's name ("<stem>.<n>.log") that no file system takes: each rotation would fail.
        {"a rotated name one too long", kName254.c_str(), "1", {}, "would have a longer name than a file system takes"},
        {"the thousandth rotated name too long", kName251.c_str(), "1000", {}, "would have a longer name"},
        {"the longest rotated name", kName253.c_str(), "1", {}, nullptr},
        {"the 999th rotated name", kName251.c_str(), "999", {}, nullptr},
        {"the longest name, never rotated", kName255.c_str(), "0", {}, nullptr},
        {"the longest name, rotated", kName255.c_str(), "1", {}, "would have a longer name"},
    };
    for (const auto& c : cases) {
        for (const auto source : {Source::COMMAND_LINE, Source::BATCH_FILE, Source::CONFIG_FILE, Source::SETTINGS}) {
            SCOPED_TRACE(std::string(c.name) + " from " + nameOf(source));
            fs::remove_all(shared);
            fs::create_directories(shared);
            for (const auto& [name, content] : c.files) {
                if (content == "/") {
                    fs::create_directory(shared / name);
                } else {
                    write(shared / name, content);
                }
            }
            const auto before = sharedFiles();
            LogCapture out(loggers::cout());
            const json values = {{"appLogFile", c.appLogFile}, {"appLogFileCount", c.count}};
            const bool weak = source == Source::CONFIG_FILE || source == Source::SETTINGS;
            if (c.refusal != nullptr && !weak) {
                tarvel::test::expectSystemError([&] { loadWith(source, values); }, kInvalidArguments);
            } else {
                const auto config = loadWith(source, values);
                // Refused from a file callers write, the default serves instead.
                EXPECT_EQ(config->getValue("appLogFile"), c.refusal ? "ZefServer.log" : c.appLogFile);
            }
            const auto lines = out.lines();
            if (c.refusal == nullptr) {
                EXPECT_TRUE(lines.empty()) << lines.front();
            } else {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines.front().rfind("error Wrong value of parameter: appLogFile : '" + std::string(c.appLogFile) +
                                                  "'\n  --from " + nameOf(source),
                                              0),
                          0u)
                    << lines.front();
                EXPECT_NE(lines.front().find(c.refusal), std::string::npos) << lines.front();
            }
            auto after = sharedFiles();
            after.erase("batch.json");
            auto expected = before;
            expected.erase("batch.json");
            EXPECT_EQ(after, expected);
        }
    }
}

#ifndef _WIN32  // under wine a Linux link is no link to Windows code, and the tests make no others
// A log would write through a link, wherever it leads: a link is never taken, not even to a log.
TEST_F(LogFileRule, ALinkIsNeverTakenForALog) {
    write(dir / "elsewhere" / "real.log", kLogLine);
    fs::create_symlink(dir / "elsewhere" / "real.log", shared / "linked.log");
    fs::create_symlink(dir / "elsewhere" / "real.log", shared / "other.1.log");
    for (const auto& [name, link] : {std::pair{"linked.log", "linked.log"}, std::pair{"other.log", "other.1.log"}}) {
        SCOPED_TRACE(name);
        LogCapture out(loggers::cout());
        tarvel::test::expectSystemError([&] { loadWith(Source::COMMAND_LINE, {{"hartLogFile", name}}); },
                                        kInvalidArguments);
        ASSERT_EQ(out.lines().size(), 1u);
        EXPECT_NE(out.lines().front().find("'" + (shared / link).string() + "' exists and is no log the server wrote"),
                  std::string::npos)
            << out.lines().front();
    }
}
#endif

// A file with a second name may be a user's file under another name, however empty or log-like
// it is: appending or rotating would change it there too.
TEST_F(LogFileRule, AFileWithASecondNameIsNoLog) {
    fs::create_directories(dir / "user");
    write(dir / "user" / "empty.txt", "");
    write(dir / "user" / "copy.txt", kLogLine);
    fs::create_hard_link(dir / "user" / "empty.txt", shared / "linked.log");
    fs::create_hard_link(dir / "user" / "copy.txt", shared / "other.1.log");
    for (const auto& [name, linked] : {std::pair{"linked.log", "linked.log"}, std::pair{"other.log", "other.1.log"}}) {
        SCOPED_TRACE(name);
        LogCapture out(loggers::cout());
        tarvel::test::expectSystemError([&] { loadWith(Source::COMMAND_LINE, {{"hartLogFile", name}}); },
                                        kInvalidArguments);
        ASSERT_EQ(out.lines().size(), 1u);
        EXPECT_NE(out.lines().front().find("'" + (shared / linked).string() + "' exists and is no log the server wrote"),
                  std::string::npos)
            << out.lines().front();
    }
    EXPECT_EQ(tarvel::helpers::readFile(dir / "user" / "empty.txt"), "");
}

// The web server serves every file of the app folder: a log there would be served to any page.
TEST_F(LogFileRule, ALogInTheAppFolderIsRefused) {
    const struct {
        const char* name;
        fs::path logFolder;
        std::string appLogFile;  // from the command line; empty: the default
        bool refused;
    } cases[] = {
        {"the app folder as the log folder", app, "", true},
        {"a folder in the app folder", app / "Log", "", true},
        {"the app folder named another way", app / "sub" / "..", "", true},
        {"a log named into the app folder", shared, (app / "app.log").string(), true},
        {"the folder above the app folder", dir.path(), "", false},
        {"a folder beside it", shared, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(app / "sub");
        logFolder = c.logFolder;
        LogCapture out(loggers::cout());
        const json values = c.appLogFile.empty() ? json::object() : json{{"appLogFile", c.appLogFile}};
        if (!c.refused) {
            EXPECT_NO_THROW(loadWith(Source::COMMAND_LINE, values));
            EXPECT_TRUE(out.lines().empty()) << out.lines().front();
            continue;
        }
        tarvel::test::expectSystemError([&] { loadWith(Source::COMMAND_LINE, values); }, kInvalidArguments);
        const auto lines = out.lines();
        // The default HART log lies there as well, but not a log named out of it.
        ASSERT_EQ(lines.size(), c.appLogFile.empty() ? 2u : 1u);
        for (const auto& line : lines) {
            EXPECT_NE(line.find("it lies in zefAppFolder '" + app.string() + "', whose files the web server serves"),
                      std::string::npos)
                << line;
        }
    }
}

// The logging library refuses a size of 0 (the run would have no log at all) and more than
// 200,000 files; a file of a few bytes rotates at every line. Wrong values from every source.
TEST_F(LogFileRule, SizesAndCountsThatLeaveNoLogAreWrongValues) {
    const struct {
        const char* parameter;
        const char* value;
        const char* takes;
    } wrong[] = {
        {"appLogFileSize", "0", "a whole number from 1024 to 2147483647"},
        {"hartLogFileSize", "-0", "a whole number from 1024 to 2147483647"},
        {"appLogFileSize", "3", "a whole number from 1024 to 2147483647"},
        {"hartLogFileSize", "1023", "a whole number from 1024 to 2147483647"},
        {"appLogFileCount", "200001", "a whole number from 0 to 200000"},
        {"hartLogFileCount", "2147483647", "a whole number from 0 to 200000"},
    };
    for (const auto& w : wrong) {
        for (const auto source : {Source::COMMAND_LINE, Source::BATCH_FILE, Source::CONFIG_FILE, Source::SETTINGS}) {
            SCOPED_TRACE(std::string(w.parameter) + " " + w.value + " from " + nameOf(source));
            LogCapture out(loggers::cout());
            tarvel::test::expectSystemError([&] { loadWith(source, {{w.parameter, w.value}}); }, kInvalidArguments);
            ASSERT_EQ(out.lines().size(), 1u);
            const auto line = out.lines().front();
            EXPECT_EQ(line.rfind("error Wrong value of parameter: " + std::string(w.parameter) + " : '" + w.value +
                                     "'\n  --from " + nameOf(source),
                                 0),
                      0u)
                << line;
            EXPECT_NE(line.find(std::string(": it takes ") + w.takes), std::string::npos) << line;
        }
    }
    // The bounds themselves are taken.
    const auto config = loadWith(Source::COMMAND_LINE, {{"appLogFileSize", "1024"}, {"appLogFileCount", "200000"},
                                                       {"hartLogFileSize", "2147483647"}, {"hartLogFileCount", "0"}});
    EXPECT_EQ(config->getValue("appLogFileSize"), "1024");
    EXPECT_EQ(config->getValue("appLogFileCount"), "200000");
}

TEST(ServerLogLines, AreKnownByHowTheyBegin) {
    EXPECT_TRUE(startsLikeServerLog(kLogLine));
    EXPECT_TRUE(startsLikeServerLog("[C][1999-12-31 23:59:59.999999] ["));
    for (const char* other : {"", "[I][2024-05-01 12:00:00.123456]", "[X][2024-05-01 12:00:00.123456] [",
                              "[I][2024-05-01 12:00:00.12345] [1", "[I] [2024-05-01 12:00:00.123456] [",
                              "[info][2024-05-01 12:00:00.123456] [", "I][2024-05-01 12:00:00.123456] [1",
                              "{\"tcpPort\": \"8001\", \"a\": \"bbbbbbbbb\"}"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(startsLikeServerLog(other));
    }
}

}  // namespace
