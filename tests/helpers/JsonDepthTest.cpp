#include <string>

#include <gtest/gtest.h>

#include "helpers/JsonDepth.h"

namespace {

using tarvel::helpers::JsonTooDeep;
using tarvel::helpers::JsonTooLarge;
using tarvel::helpers::parseBoundedJson;

TEST(JsonDepth, ValuesAreCountedAsTheyAreParsed) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t values;  ///< the fewest allowed that parse it
    };
    const Case cases[] = {
        {"scalar", "0", 1},
        {"empty array", "[]", 1},
        {"array", "[0,1,2]", 4},
        {"object: keys do not count", R"({"a":0,"b":"x"})", 3},
        {"nested", R"({"a":[true,null,{"b":[]}]})", 6},
        {"duplicate keys each count", R"({"a":0,"a":1})", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW((void)parseBoundedJson(c.text, 10, c.values));
        EXPECT_THROW((void)parseBoundedJson(c.text, 10, c.values - 1), JsonTooLarge);
    }
    // Refused as soon as one value too many is met: what follows is never looked at.
    EXPECT_THROW((void)parseBoundedJson("[0,0,0,0 this is no JSON", 10, 3), JsonTooLarge);
    EXPECT_THROW((void)parseBoundedJson("[0,0 this is no JSON", 10, 3), nlohmann::json::parse_error);
    EXPECT_THROW((void)parseBoundedJson("[[[0]]]", 2, 100), JsonTooDeep);
    // Without a bound on values, any number.
    std::string zeros = "[0";
    for (int i = 1; i < 1000; ++i) zeros += ",0";
    EXPECT_EQ(parseBoundedJson(zeros + "]").size(), 1000u);
}

}  // namespace
