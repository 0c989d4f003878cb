// JSON printed into room made beforehand reads as the library's own dump, whichever way it goes;
// printed up to a size, it is that dump when it fits and nothing when it does not.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers/JsonText.h"

namespace {

using nlohmann::json;
using tarvel::helpers::dumpAtMost;
using tarvel::helpers::dumpWithRoom;

TEST(JsonText, ReadsAsTheLibrarysDumpWithAndWithoutRoom) {
    const json values[] = {
        json::parse(R"({"a":[1,2.5,-3,null,true],"b":{"c":"x\ny\"z","d":{}},"e":[],"f":"\u00e9\u20ac"})"),
        json(std::string(100000, 'x')),
        json(7),
    };
    // Room 0 and room 4 << 20 = 4194304 bytes, which is more than any of these dumps needs; the
    // largest is the 100000 'x' string plus two quotes, 100002 bytes.
    const std::size_t rooms[] = {0, std::size_t{4} << 20};
    for (const auto& value : values) {
        for (const auto room : rooms) {
            SCOPED_TRACE(value.dump().substr(0, 20) + ", room " + std::to_string(room));
            // Indent 0 must match the compact dump() and indent 2 must match dump(2), whatever the
            // room.
            EXPECT_EQ(dumpWithRoom(value, 0, room), value.dump());
            EXPECT_EQ(dumpWithRoom(value, 2, room), value.dump(2));
        }
    }
    // A string that is not valid UTF-8 makes the library's dump throw type_error, and dumpWithRoom
    // lets that through unchanged.
    EXPECT_THROW((void)dumpWithRoom(json(std::string("\xff")), 2, std::size_t{4} << 20), json::type_error);
}

TEST(JsonText, UpToASizeTheLibrarysDumpOrNothing) {
    const json values[] = {
        json::parse(R"({"a":[1,2.5,-3,null,true],"b":{"c":"x\ny\"z","d":{}},"e":[],"f":"\u00e9\u20ac"})"),
        json(std::string(100000, 'x')),
        json(std::vector<int>(100000, 0)),
        json(7),
        json::object(),
    };
    for (const auto& value : values) {
        for (const int indent : {0, 2}) {
            const auto text = indent > 0 ? value.dump(indent) : value.dump();
            SCOPED_TRACE(text.substr(0, 20) + ", indent " + std::to_string(indent));
            // A limit equal to the dump's exact size still gives the whole text, so the bound is
            // inclusive.
            EXPECT_EQ(dumpAtMost(value, indent, text.size()), text);
            EXPECT_EQ(dumpAtMost(value, indent, text.size() + 4096), text);
            // Every dump here is at least two bytes ("{}" for the empty object), so size - 1
            // cannot wrap and always falls one byte short.
            EXPECT_EQ(dumpAtMost(value, indent, text.size() - 1), std::nullopt);
            // Zero is too small for any value, so nothing comes back.
            EXPECT_EQ(dumpAtMost(value, indent, 0), std::nullopt);
        }
    }
    // The encoding error is thrown even though a limit of 100 would otherwise leave room for the
    // text.
    EXPECT_THROW((void)dumpAtMost(json(std::string("\xff")), 2, 100), json::type_error);
}

}  // namespace
