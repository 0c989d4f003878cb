#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ConfigParameters.h"
#include "server/CliNames.h"
#include "server/CliParser.h"

namespace {

using namespace tarvel::zef_server::startup;
using Text = std::optional<std::string>;

TEST(CliNames, KnownAreTheParametersThenTheCommandsThenThePostCommands) {
    const auto known = knownCliNames();
    ASSERT_EQ(known.size(), config::kParameterCount + 4 + 1);
    EXPECT_EQ(known.front(), "tarvelFolder");
    EXPECT_EQ(known[config::kParameterCount - 1], "logFlushTimeout");
    EXPECT_EQ(std::vector<std::string>(known.end() - 5, known.end()),
              (std::vector<std::string>{"help", "h", "version", "v", "config"}));
}

// A slip of the hand or of the case finds the name meant; another word finds none rather than a
// guess that would mislead.
TEST(CliNames, TheNearestNameIsOnlyACloseOne) {
    const auto known = knownCliNames();
    const struct {
        const char* word;
        Text nearest;
    } cases[] = {
        {"tcpport", "tcpPort"},            // case alone, at any length
        {"TCPPORT", "tcpPort"},
        {"Version", "version"},
        {"H", "h"},
        {"CONFIG", "config"},
        {"tcpPrt", "tcpPort"},             // 6 characters: 1 edit
        {"tcpPotr", "tcpPort"},            // two neighbours swapped: 1 edit
        {"verison", "version"},
        {"hepl", "help"},                  // 4 characters: 1 edit
        {"confg", "config"},
        {"ipAdress", "ipAddress"},
        {"srvlogLevl", "srvLogLevel"},     // 10 characters: up to 2 edits
        {"hartLogFileSze", "hartLogFileSize"},  // 14 characters: up to 3 edits
        {"tarvelFolders", "tarvelFolder"},
        {"fooBar", std::nullopt},
        {"port", std::nullopt},            // 3 edits from tcpPort, a word of 4 allows 1
        {"x", std::nullopt},               // too short to be a slip of "h" or "v"
        {"hh", std::nullopt},
        {"vers", std::nullopt},            // 3 edits: another word
        {"", std::nullopt},
        {"-", std::nullopt},
        {"logging", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(nearestName(c.word, known), c.nearest);
    }
    // Of two names equally near, the first listed.
    EXPECT_EQ(nearestName("abcd", {"abce", "abcf"}), "abce");
    EXPECT_EQ(nearestName("abcd", {"xbcd", "abcd"}), "abcd");
}

std::vector<std::string> warningsFor(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "-zefserver");  // the program's path is never a parameter
    return unknownNameWarnings(CliParser(static_cast<int>(arguments.size()), arguments.data()));
}

TEST(CliNames, EveryArgumentThatNamesNothingIsToldWithTheNearestName) {
    const struct {
        std::vector<const char*> arguments;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"-tcpPort=8001", "--version", "-config", "-help=0", "-h"}, {}},
        {{"-tcpport=29096"},
         {"Unknown parameter or command ignored: '-tcpport=29096'; did you mean -tcpPort=29096?"}},
        {{"-fooBar=1"}, {"Unknown parameter or command ignored: '-fooBar=1' (-h lists them)"}},
        {{"-Version"}, {"Unknown parameter or command ignored: '-Version'; did you mean -version?"}},
        {{"--srvLogSink=file_screen"},
         {"Unknown parameter or command ignored: '--srvLogSink=file_screen'; did you mean -srvLogSinks=file_screen?"}},
        {{"-tcpPort="}, {}},                     // a known name without a value: the configuration's to judge
        {{"-=x"}, {"Unknown parameter or command ignored: '-=x' (-h lists them)"}},
        {{"--"}, {"Unknown parameter or command ignored: '--' (-h lists them)"}},
        // Words that are no parameter at all stay as they are: positional, numbers included.
        {{"tcpport=29096", "8080", "-5", "-2.5e3", ""}, {}},
        {{"-Port=1", "-verbose"},
         {"Unknown parameter or command ignored: '-Port=1' (-h lists them)",
          "Unknown parameter or command ignored: '-verbose' (-h lists them)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
        EXPECT_EQ(warningsFor(c.arguments), c.warnings);
    }
}

// A file's members are parameters alone: a command's name there names nothing.
TEST(CliNames, EveryKeyOfAFileThatNamesNoParameterIsToldWithTheNearestName) {
    const std::string where = "the batch file 'b.json'";
    const struct {
        std::vector<std::string> keys;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"tcpPort", "srvLogSinks", "tarvelFolder"}, {}},
        {{"tcpport"}, {"Unknown parameter ignored: 'tcpport' in " + where + "; did you mean 'tcpPort'?"}},
        {{"TCPPORT", "ipAdress"},
         {"Unknown parameter ignored: 'TCPPORT' in " + where + "; did you mean 'tcpPort'?",
          "Unknown parameter ignored: 'ipAdress' in " + where + "; did you mean 'ipAddress'?"}},
        {{"version", "h", ""},
         {"Unknown parameter ignored: 'version' in " + where + "; did you mean 'ipVersion'?",
          "Unknown parameter ignored: 'h' in " + where + " (-h lists them)",
          "Unknown parameter ignored: '' in " + where + " (-h lists them)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.front());
        EXPECT_EQ(unknownKeyWarnings(c.keys, where), c.warnings);
    }
}

}  // namespace
