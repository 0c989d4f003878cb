// A file's look: the same while the file is left alone, another after a write or a replacement.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileLook.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tarvel::platform::FileLook;

FileLook lookAt(const fs::path& path) {
    FileLook look;
    EXPECT_FALSE(tarvel::platform::lookAtFile(path, look));
    return look;
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(FileLook, TellsAFileFromItsNextVersion) {
    tarvel::test::TempDir dir;
    const auto file = dir / "settings.json";
    EXPECT_FALSE(lookAt(file).exists);

    put(file, "12345");
    const auto first = lookAt(file);
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(first.size, 5u);
    EXPECT_EQ(lookAt(file), first);
    // On the clock it was stamped by, a moment ago.
    const auto age = std::chrono::nanoseconds(tarvel::platform::fileClockNow() - first.modified);
    EXPECT_GE(age, std::chrono::seconds(-2));
    EXPECT_LE(age, std::chrono::seconds(60));

    put(file, "123456");
    EXPECT_NE(lookAt(file), first);

    // Another file of the same size and time put in its place.
    // (A time in whole seconds: wine keeps no less.)
    put(file, "12345");
    const auto time = std::chrono::time_point_cast<std::chrono::seconds>(fs::last_write_time(file));
    fs::last_write_time(file, time);
    const auto before = lookAt(file);
    put(dir / "other", "54321");
    fs::last_write_time(dir / "other", time);
    fs::rename(dir / "other", file);
    const auto replaced = lookAt(file);
    EXPECT_EQ(replaced.size, before.size);
    EXPECT_EQ(replaced.modified, before.modified);
    EXPECT_NE(replaced, before);
}

}  // namespace
