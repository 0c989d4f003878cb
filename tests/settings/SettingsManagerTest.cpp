#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/GenericError.h"
#include "base/Loggers.h"
#include "helpers/Files.h"
#include "settings/FileSource.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsManagerError.h"
#include "support/ExpectError.h"
#include "support/GatedSource.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel::generic_error::GenericError;
using tarvel::test::expectSystemError;
using tarvel::settings_manager::SettingsManager;
using tarvel::settings_manager::SettingsManagerError;

const std::error_code kJsonError = SettingsManagerError::JSON_PROCESSING_ERROR;
const std::error_code kAccessError = GenericError::ACCESS_ERROR;


std::string nested(int levels, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// "token/token/.../token", `levels` tokens.
std::string repeated(const std::string& token, std::size_t levels) {
    std::string section = token;
    for (std::size_t i = 1; i < levels; ++i) section += "/" + token;
    return section;
}

std::string sectionOfDepth(std::size_t levels) { return repeated("s", levels); }

// A JSON string of `length` characters, quotes included.
std::string quoted(std::size_t length) { return "\"" + std::string(length - 2, 'x') + "\""; }

class Settings : public ::testing::Test {
protected:
    std::string bytes() const { return tarvel::helpers::readFile(file).value_or("<missing>"); }
    /// A text file's bytes: its line feeds are CR LF on Windows.
    static std::string onDisk(const std::string& text) {
#ifdef _WIN32
        std::string bytes;
        for (const char c : text) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return bytes;
#else
        return text;
#endif
    }
    void writeBytes(const std::string& content) const {
        tarvel::helpers::createDirectories(file.parent_path());
        tarvel::helpers::writeTextFile(file, content);
    }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(tarvel::helpers::pathToUtf8(entry.path().filename()));
        return names;
    }

    tarvel::test::TempDir dir;
    const fs::path file = dir / "TarvelConfiguration" / "settings.json";
    const std::shared_ptr<SettingsManager> store = SettingsManager::create(file);
};

TEST_F(Settings, MissingFileReadsAsAnEmptyObject) {
    EXPECT_EQ(store->readSection("ZefServer/Config"), "{}");
    EXPECT_EQ(store->readSection(""), "{}");
    EXPECT_FALSE(fs::exists(file.parent_path()));
    writeBytes("");
    EXPECT_EQ(store->readSection(""), "{}");
}

TEST_F(Settings, WriteCreatesFoldersAndTwoSpaceIndentedJson) {
    store->writeSection("first/second", "1");
    EXPECT_EQ(bytes(), onDisk("{\n  \"first\": {\n    \"second\": 1\n  }\n}"));
    EXPECT_EQ(store->readSection("first"), "{\n  \"second\": 1\n}");

    // Keys come back sorted, text outside ASCII unescaped; a byte-order mark is read, not kept.
    writeBytes("\xEF\xBB\xBF{\"b\": \"\xC3\xA9t\xC3\xA9\", \"a\": 5}");
    EXPECT_EQ(store->readSection(""), "{\n  \"a\": 5,\n  \"b\": \"\xC3\xA9t\xC3\xA9\"\n}");
    EXPECT_EQ(store->readSection("a"), "5");
    store->writeSection("c", R"({"z": [], "y": null})");
    EXPECT_EQ(bytes(), onDisk("{\n  \"a\": 5,\n  \"b\": \"\xC3\xA9t\xC3\xA9\",\n  \"c\": {\n    \"y\": null,\n    \"z\": []\n  }\n}"));
}

TEST_F(Settings, SectionsAreJsonPointers) {
    store->writeSection("", R"({"list": [1, 2], "text": "t", "n": null, "a/b": 1})");
    store->writeSection("k~1v", "3");
    store->writeSection("list/-", "true");
    store->writeSection("n/0", R"("made an array")");
    store->writeSection("list/5/x", "4");  // the array grows with nulls up to the index
    const struct {
        const char* section;
        const char* text;
    } reads[] = {
        {"list/1", "2"},
        {"list/2", "true"},
        {"list/4", "null"},
        {"list/5", "{\n  \"x\": 4\n}"},
        {"list/9", "{}"},
        {"list/-", "{}"},
        {"text/x", "{}"},
        {"missing/deeper", "{}"},
        {"a~1b", "1"},
        {"k~1v", "3"},
        {"n", "[\n  \"made an array\"\n]"},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.section);
        const std::string text = r.text;
        EXPECT_EQ(store->readSection(r.section), text);
        // Read up to a size: the same text when it fits, nothing when it is a byte longer.
        EXPECT_EQ(store->readSectionUpTo(r.section, text.size()), text);
        EXPECT_EQ(store->readSectionUpTo(r.section, 1 << 20), text);
        EXPECT_EQ(store->readSectionUpTo(r.section, text.size() - 1), std::nullopt);
    }
    for (const char* bad : {"a~2", "list/01", "list/+1"}) {
        SCOPED_TRACE(bad);
        expectSystemError([&] { (void)store->readSection(bad); }, kJsonError);
        expectSystemError([&] { (void)store->readSectionUpTo(bad, 1 << 20); }, kJsonError);
    }
    try {
        store->writeSection("a~2", "1");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), kJsonError);
        EXPECT_STREQ(e.what(), "Json processing error");  // the library's own text is not kept
    }
    expectSystemError([&] { store->writeSection("text/x", "1"); }, kJsonError);

    // The empty name is the whole document, whatever its type.
    store->writeSection("", "[1]");
    EXPECT_EQ(store->readSection(""), "[\n  1\n]");
    EXPECT_EQ(store->readSection("x"), "{}");
    expectSystemError([&] { store->writeSection("x", "1"); }, kJsonError);
}

TEST_F(Settings, RefusedFilesAndFailedWritesLeaveTheBytes) {
    const std::string kept = "{\"keep\": true, \"list\": [1, 2, 3]}\n";
    const struct {
        const char* name;
        std::string section;
        std::string value;
        std::error_code error;
    } writes[] = {
        {"value not JSON", "a", "{oops", kJsonError},
        {"value of blanks", "a", "  ", kJsonError},
        {"bad escape in name", "a~2", "1", kJsonError},
        {"into a boolean", "keep/x", "1", kJsonError},
        {"huge array index", "x/99999999", "1", kJsonError},
        {"index past size_t", "list/99999999999999999999999", "1", kJsonError},
        {"array grows by 1025", "list/1027", "1", kJsonError},
        {"new array of 1025", "x/1024", "1", kJsonError},
        {"1024 elements at each of two levels", "x/1023/1023", "1", kJsonError},
        {"1025 elements over two levels", "x/511/512", "1", kJsonError},
        {"1024 elements at each of 256 levels", repeated("1023", 256), "1", kJsonError},
        {"an append on top of 1024 elements", "x/1023/-", "1", kJsonError},
        {"value nested 257 deep", "a", nested(257), kJsonError},
        {"value nested 100000 deep", "a", nested(100000), kJsonError},
        {"section 257 deep", sectionOfDepth(257), "1", kJsonError},
        {"section 100000 deep", sectionOfDepth(100000), "1", kJsonError},
        {"file and value past the size bound", "a", quoted(SettingsManager::kMaxDocumentBytes), kJsonError},
    };
    writeBytes(kept);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        expectSystemError([&] { store->writeSection(w.section, w.value); }, w.error);
        EXPECT_EQ(bytes(), onDisk(kept));
    }
#ifndef _WIN32  // Windows has no file size limit to fill the disk with
    {
        const tarvel::test::FileSizeLimit diskFull(16);  // the disk fills while the new file is written
        expectSystemError([&] { store->writeSection("a", "\"does not fit\""); }, GenericError::FILE_TOO_LARGE);
    }
    EXPECT_EQ(bytes(), kept);
#endif
    EXPECT_EQ(folderNames(), std::vector<std::string>{"settings.json"});

    for (const std::string& refused : {std::string("{\"a\": tru"), std::string(" \n"), nested(100000)}) {
        SCOPED_TRACE(refused.substr(0, 12));
        writeBytes(refused);
        expectSystemError([&] { (void)store->readSection(""); }, kJsonError);
        expectSystemError([&] { store->writeSection("a", "1"); }, kJsonError);
        EXPECT_EQ(bytes(), onDisk(refused));
    }
}

TEST_F(Settings, WritesJustWithinTheLimits) {
    store->writeSection("list", "[1, 2, 3]");
    store->writeSection("list/1026", "7");  // grows by exactly 1024
    EXPECT_EQ(json::parse(store->readSection("list")).size(), 1027u);
    store->writeSection("fresh/1023", "7");
    EXPECT_EQ(json::parse(store->readSection("fresh")).size(), 1024u);
    store->writeSection("split/511/511", "7");  // 1024 over two levels
    EXPECT_EQ(json::parse(store->readSection("split/511")).size(), 512u);

    // The deepest value at the deepest section: the file stays readable.
    const auto deepest = sectionOfDepth(SettingsManager::kMaxSectionDepth);
    store->writeSection(deepest, nested(SettingsManager::kMaxValueDepth, "1"));
    EXPECT_EQ(json::parse(store->readSection(deepest)), json::parse(nested(SettingsManager::kMaxValueDepth, "1")));
    EXPECT_EQ(json::parse(store->readSection("")).size(), 4u);

    const auto half = quoted(SettingsManager::kMaxDocumentBytes / 2);
    store->writeSection("large", half);
    EXPECT_EQ(store->readSection("large"), half);
}

// The bound is on the file a write makes: a file at the bound can still be written as long as
// what is written stays within it, to shrink it above all. (A small bound: the same code as at
// the real one, without parsing 64 MiB for each case.)
TEST_F(Settings, AFileAtItsSizeBoundCanBeWrittenWithinIt) {
    constexpr std::size_t kBound = 64u << 10;
    const auto bounded = std::make_shared<SettingsManager>(tarvel::settings_manager::FileSource::create(file), kBound);
    // The file as the store writes {"large": "x..."}: the value's text and 15 characters ("{", a
    // line end, the indent, the key in quotes, ": ", a line end, "}").
    const auto fill = [&](std::size_t room) {
        writeBytes("{\n  \"large\": " + quoted(kBound - 15 - room) + "\n}");
        ASSERT_EQ(tarvel::helpers::readTextFile(file).size(), kBound - room);
    };
    const struct {
        const char* name;
        std::size_t room;  // below the bound before the write
        std::string section;
        std::string value;
        bool written;
    } writes[] = {
        {"the large section made small", 0, "large", "0", true},
        {"the whole document replaced", 0, "", "{}", true},
        {"a section the file has room for", 64, "other", "0", true},
        {"a section the file has no room for", 0, "other", "0", false},
        {"a value larger than the bound alone", 0, "large", quoted(kBound + 1), false},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        fill(w.room);
        const auto before = bytes();
        if (w.written) {
            bounded->writeSection(w.section, w.value);
            EXPECT_EQ(bounded->readSection(w.section), w.value);
        } else {
            expectSystemError([&] { bounded->writeSection(w.section, w.value); }, kJsonError);
            EXPECT_EQ(bytes(), before);
        }
    }
}

TEST_F(Settings, FileErrorsPassOn) {
    tarvel::helpers::writeTextFile(dir / "plain", "");
    const auto belowAFile = SettingsManager::create(dir / "plain" / "settings.json");
    expectSystemError([&] { (void)belowAFile->readSection(""); }, kAccessError);
    expectSystemError([&] { belowAFile->writeSection("a", "1"); }, kAccessError);

    fs::create_directories(dir / "folder");
    const auto aFolder = SettingsManager::create(dir / "folder");
    expectSystemError([&] { (void)aFolder->readSection(""); }, kAccessError);
    expectSystemError([&] { aFolder->writeSection("a", "1"); }, kAccessError);
    EXPECT_TRUE(fs::is_empty(dir / "folder"));

#ifndef _WIN32  // a file that opens but cannot be read
    const auto unreadable = SettingsManager::create("/proc/self/mem");
    expectSystemError([&] { (void)unreadable->readSection(""); }, kAccessError);
#endif
}

TEST_F(Settings, BareFileNameReadsButNeverWrites) {
    const auto home = fs::current_path();
    fs::current_path(dir.path());
    tarvel::helpers::writeTextFile("settings.json", R"({"a": 1})");
    const auto bare = SettingsManager::create("settings.json");
    EXPECT_EQ(bare->readSection("a"), "1");
    // Its folder is the empty path, which cannot be made.
    expectSystemError([&] { bare->writeSection("a", "2"); }, kAccessError);
    EXPECT_EQ(tarvel::helpers::readTextFile("settings.json"), R"({"a": 1})");
    fs::current_path(home);
}

TEST_F(Settings, ConcurrentWritersLoseNoSection) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 20;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < kWrites; ++i) store->writeSection("t" + std::to_string(t) + "/n", std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();

    const auto document = json::parse(store->readSection(""));
    ASSERT_EQ(document.size(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(document["t" + std::to_string(t)]["n"], kWrites - 1);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"settings.json"});
}

// Processes, each with its own store over one file, write different sections at the same time:
// every section of each arrives.
TEST_F(Settings, ProcessesWritingAtOnceLoseNoSection) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: the writers are forked copies of the test process";
#else
    constexpr int kSections = 60;
    const std::vector<std::string> names{"first", "second", "third"};
    // A document of some size, so each write spends a while between its read and its write.
    store->writeSection("filler", json(std::vector<std::string>(600, "a settings value")).dump());
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<std::unique_ptr<tarvel::test::ChildProcess>> writers;
    for (const auto& name : names) {
        writers.push_back(std::make_unique<tarvel::test::ChildProcess>([&]() -> std::string {
            ::close(gate[1]);
            char ignored;
            (void)::read(gate[0], &ignored, 1);  // they all start when the parent closes the gate
            const auto own = SettingsManager::create(file);
            for (int i = 0; i < kSections; ++i) own->writeSection(name + "/" + std::to_string(i), std::to_string(i));
            return {};
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (auto& writer : writers) EXPECT_EQ(writer->wait(), "");

    const auto document = json::parse(store->readSection(""));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(document.contains(name));
        EXPECT_EQ(document[name].size(), static_cast<std::size_t>(kSections));
    }
    EXPECT_EQ(folderNames(), std::vector<std::string>{"settings.json"});
#endif
}

// A change made by hand is in the next read, also one that keeps the file's size and its time
// of last write, made at once after the read before it (within the same tick of the clock).
TEST_F(Settings, AHandEditIsInTheNextRead) {
    store->writeSection("a", R"("x")");
    ASSERT_EQ(store->readSection("a"), R"("x")");
    const auto written = fs::last_write_time(file);
    const struct {
        const char* name;
        std::string bytes;
        bool sameTime;
    } edits[] = {
        {"in place, the same size", R"({"a": "y"})", false},
        {"in place, the same size and time", R"({"a": "z"})", true},
        {"larger", R"({"a": "longer"})", false},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        writeBytes(edit.bytes);
        if (edit.sameTime) fs::last_write_time(file, written);
        EXPECT_EQ(store->readSection(""), json::parse(edit.bytes).dump(2));
    }
    // A file replaced by another one (an editor's save) of the same size.
    const auto other = dir / "TarvelConfiguration" / "other.json";
    tarvel::helpers::writeTextFile(other, R"({"a": "byhand"})");
    fs::rename(other, file);
    EXPECT_EQ(store->readSection("a"), R"("byhand")");
    store->writeSection("b", "1");
    EXPECT_EQ(store->readSection(""), "{\n  \"a\": \"byhand\",\n  \"b\": 1\n}");
}

// Reads do not wait for a write in progress, nor for each other; writes take their turn in the
// order they came, whoever asks first once a turn is free.
TEST(SettingsTurns, WritesGoInTheOrderTheyCameAndReadsDoNotWaitForThem) {
    const auto source = std::make_shared<tarvel::test::GatedSource>(R"({"a": 0})");
    const auto turns = std::make_shared<SettingsManager>(source);
    ASSERT_EQ(turns->readSection("a"), "0");
    const auto waitForWaiting = [&](std::uint64_t count) {
        for (int i = 0; i < 10000 && turns->writesWaiting() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return turns->writesWaiting() == count;
    };

    source->writeGate.holdNext();
    std::vector<std::future<void>> writes;
    writes.push_back(std::async(std::launch::async, [&] { turns->writeSection("a", "1"); }));
    ASSERT_TRUE(source->writeGate.waitHeld());
    for (int i = 2; i <= 4; ++i) {
        writes.push_back(std::async(std::launch::async, [&, i] { turns->writeSection("a", std::to_string(i)); }));
        ASSERT_TRUE(waitForWaiting(static_cast<std::uint64_t>(i - 1)));
    }
    auto read = std::async(std::launch::async, [&] { return turns->readSection("a"); });
    const auto answered = read.wait_for(std::chrono::seconds(10));
    source->writeGate.release();
    ASSERT_EQ(answered, std::future_status::ready) << "the read waited for the write";
    EXPECT_EQ(read.get(), "0");
    for (auto& write : writes) write.get();

    std::vector<int> order;
    for (const auto& text : source->written()) order.push_back(json::parse(text).at("a").get<int>());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(turns->readSection("a"), "4");
}

TEST(SettingsLog, StoreAndSourceLogTheirLifeAtTrace) {
    const tarvel::test::LogCapture log(tarvel::zef_server::loggers::settingsManager());
    (void)SettingsManager::create("/pd/settings.json");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"trace Add FileSource: /pd/settings.json", "trace Started",
                                                     "trace Stopped", "trace Delete FileSource: /pd/settings.json"}));
}

}  // namespace
