#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/CliParser.h"

namespace {

using tarvel::zef_server::startup::CliParser;
using Text = std::optional<std::string>;

CliParser parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "/opt/zef/zefserver");
    return CliParser(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CliParser, AnswersByNameAsTheArgumentsGaveIt) {
    struct Case {
        std::vector<const char*> arguments;
        const char* name;
        Text expected;
    };
    const Case cases[] = {
        {{"-tcpPort=8080"}, "tcpPort", "8080"},
        {{"--tcpPort=8080"}, "tcpPort", "8080"},
        {{"---tcpPort=8080"}, "--tcpPort", "8080"},  // the asked name loses its dashes too
        {{"tcpPort=8080"}, "tcpPort", std::nullopt},  // no dash: positional
        {{"-tcpPort", "8080"}, "tcpPort", ""},        // a flag; 8080 is positional
        {{"-tcpPort="}, "tcpPort", std::nullopt},     // an empty value is no value
        {{"-tcpPort=", "-tcpPort"}, "tcpPort", ""},
        {{"-a=1", "-a=2"}, "a", "1"},                 // the first given wins
        {{"-a=2", "-a=1"}, "a", "2"},
        {{"-b=0", "-a=2", "-a=1", "-c=3"}, "a", "2"},
        {{"-name=a=b"}, "name", "a=b"},               // split at the first "="
        {{"-=x"}, "", "x"},                           // an option with an empty name
        {{"-path=one\ntwo"}, "path", "one"},          // up to the first line feed
        {{"-path=\ntwo"}, "path", ""},
        {{"-5"}, "5", std::nullopt},                  // numbers are positional
        {{"-2.5e3"}, "2.5e3", std::nullopt},
        {{"-5abc"}, "5abc", std::nullopt},            // a number at the start is enough
        {{"--5"}, "5", ""},                           // not a number: the flag 5
        {{"-e5"}, "e5", ""},
        {{"-."}, ".", ""},
        {{"-1e999"}, "1e999", ""},                    // out of range for a double: not a number
        {{"-"}, "-", ""},                             // dashes only: the name is itself
        {{"--"}, "--", ""},
        {{"--"}, "-", std::nullopt},
        {{""}, "", std::nullopt},                     // empty: positional
        {{"-HELP"}, "help", std::nullopt},            // case matters
        {{"-help=0"}, "help", "0"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto* a : c.arguments) shown += std::string(a) + " ";
        SCOPED_TRACE(shown + "-> " + c.name);
        EXPECT_EQ(parse(c.arguments).get(c.name), c.expected);
    }
}

// What makes "-tcpPort 8080" an empty value, so that its message can say so.
TEST(CliParser, TellsABareNameFromAValue) {
    const struct {
        std::vector<const char*> arguments;
        const char* name;
        bool bare;
    } cases[] = {
        {{"-tcpPort", "8080"}, "tcpPort", true},
        {{"--tcpPort"}, "-tcpPort", true},
        {{"-tcpPort=", "-tcpPort"}, "tcpPort", true},
        {{"-tcpPort=8080"}, "tcpPort", false},
        {{"-tcpPort="}, "tcpPort", false},
        {{"tcpPort"}, "tcpPort", false},
        {{"-TCPPORT"}, "tcpPort", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(parse(c.arguments).hasFlag(c.name), c.bare);
    }
}

TEST(CliParser, KeepsEveryArgumentAndAnswersNothingUnasked) {
    const auto parser = parse({"-foo=bar", "positional", "-x"});
    EXPECT_EQ(parser.getArguments(),
              (std::vector<std::string>{"/opt/zef/zefserver", "-foo=bar", "positional", "-x"}));
    EXPECT_EQ(parser.get("tcpPort"), std::nullopt);
    EXPECT_EQ(parser.get("/opt/zef/zefserver"), std::nullopt);
    EXPECT_EQ(parser.get("positional"), std::nullopt);
    EXPECT_THROW((void)parser.getValue("tcpPort"), std::bad_optional_access);
}

}  // namespace
