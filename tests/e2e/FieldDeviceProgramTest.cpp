// The simulated field device's program as a newcomer meets it before any server: its usage, and
// words it does not take.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tarvel::test::ServerProcess;

TEST(FieldDeviceProgram, HelpAndWordsOutOfPlaceGiveTheUsageAndMakeNoLink) {
    const tarvel::test::TempDir dir;
    // The link's path in the temporary folder; no case should leave a symbolic link there.
    const auto link = (dir / "ttyHART").string();
    const struct {
        std::vector<std::string> arguments;
        // 0 where help is asked for, even with the link before it; 2 for no words or an unknown
        // "--answer" value.
        int exitCode;
    } cases[] = {
        {{"-h"}, 0},
        {{"--help"}, 0},
        {{link, "-h"}, 0},
        {{}, 2},
        {{"--answer=silent", link}, 2},
        {{link, "--answer=loud"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front() + " ...");
        ServerProcess program(FAKE_FIELD_DEVICE_PATH, c.arguments, {});
        EXPECT_EQ(program.exitCode(std::chrono::seconds(10)), c.exitCode) << program.text();
        // The usage line is expected on every case, including those that exit with 2.
        EXPECT_NE(program.text().find("usage: fake_field_device LINK [OPTION...]\n"), std::string::npos)
            << program.text();
        for (const auto& argument : c.arguments) {
            std::error_code ignored;
            // The error_code overload gives false rather than throwing when the path does not
            // exist.
            EXPECT_FALSE(fs::is_symlink(argument, ignored)) << "a link named " << argument;
            // rfind at position 0 matches only a leading '-', so only option-like words such as
            // "--help" are removed, never the link path.
            if (argument.rfind('-', 0) == 0) fs::remove(argument, ignored);
        }
        // Checked in every case, including those whose arguments do not name the link.
        EXPECT_FALSE(fs::is_symlink(link));
    }
}

}  // namespace
