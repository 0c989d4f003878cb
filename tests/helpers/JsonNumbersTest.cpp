/*
 * Checks that readInteger turns a parsed JSON number or boolean into an integer inside an
 * inclusive min..max range, and throws a json::exception otherwise. Each case text goes through
 * json::parse first, then readInteger either returns the expected value or throws with the
 * expected exception id. The ids used are 406 for a number outside the range and 302 for a value
 * that is neither a number nor a boolean.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers/JsonNumbers.h"

namespace {

using nlohmann::json;
using tarvel::helpers::readInteger;

// Marks a case that must succeed; it cannot clash with the ids 406 and 302 used below.
constexpr int kInRange = 0;

TEST(JsonNumbers, ReadIntegerRefusesWhatTheLibraryWouldWrap) {
    const struct {
        const char* text;
        long long min, max;
        long long value;  // when error is kInRange
        int error;        // else the library's exception id
    } cases[] = {
        {"255", 0, 255, 255, kInRange},
        {"256", 0, 255, 0, 406},
        {"-1", 0, 255, 0, 406},
        {"255.9", 0, 255, 255, kInRange},  // cut toward zero, as the library does
        {"256.0", 0, 255, 0, 406},
        {"-0.9", 0, 255, 0, kInRange},
        {"-1.0", 0, 255, 0, 406},
        {"1e300", INT_MIN, INT_MAX, 0, 406},
        {"4294967296", INT_MIN, INT_MAX, 0, 406},  // the library would give 0
        {"18446744073709551615", LLONG_MIN, LLONG_MAX, 0, 406},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN, kInRange},
        {"5", -10, -1, 0, 406},  // unsigned text against a range below zero
        {"-5", -10, -1, -5, kInRange},
        {"true", 0, 255, 1, kInRange},
        {"false", 0, 255, 0, kInRange},
        {"\"5\"", 0, 255, 0, 302},
        {"null", 0, 255, 0, 302},
        {"[1]", 0, 255, 0, 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.min) + ".." + std::to_string(c.max));
        // The text is parsed by the library first, so "255.9" arrives as a floating value, and
        // readInteger cuts it to 255 rather than rounding it to 256.
        const auto value = json::parse(c.text);
        if (c.error == kInRange) {
            EXPECT_EQ(readInteger(value, c.min, c.max), c.value);
            continue;
        }
        // A try/catch rather than EXPECT_THROW, so the caught exception's id can be compared as
        // well.
        try {
            (void)readInteger(value, c.min, c.max);
            // Reached only when readInteger returned where an error was expected.
            ADD_FAILURE() << "no error";
        } catch (const json::exception& e) {
            EXPECT_EQ(e.id, c.error) << e.what();
        }
    }
}

}  // namespace
