/*
 * Tests conversion between JSON and the repository's file records: numeric identifiers become
 * lower-case hex strings of a fixed width, and the file's bytes travel as base64. Each table case
 * starts from `validInfo` and changes one key, so a refusal can only come from that key. `convert`
 * turns a JSON library exception into `Refused`, so a row can compare error ids. Undecodable
 * base64 is expected as a `std::system_error` carrying a `DDRepoError` code, while a malformed
 * object is expected as a JSON exception.
 */
#include <string>
#include <system_error>
#include <variant>

#include <gtest/gtest.h>

#include "dd_repository/DDFile.h"
#include "dd_repository/DDRepoError.h"

namespace {

namespace dd = tarvel::dd_repo_manager;
using json = nlohmann::json;

// A record that converts without error; its identifiers become "00001a", "1234", "05" and "03".
json validInfo() {
    return json{{"protocolType", "HART"}, {"manufacturerId", 26}, {"deviceType", 4660},
                {"deviceRevision", 5}, {"ddRevision", 3}};
}

// What a conversion gave: the record, or the id of the JSON library's error.
struct Refused {
    // The `id` of the caught `json::exception`.
    int id;
};
using Outcome = std::variant<dd::DDFileInfo, Refused>;

// Only JSON exceptions are caught; any other exception escapes and fails the test.
Outcome convert(const json& j) {
    try {
        return j.get<dd::DDFileInfo>();
    } catch (const json::exception& e) {
        return Refused{e.id};
    }
}

// Only ever called with the four identifier keys; any other key falls through to `ddRevision`.
std::string field(const dd::DDFileInfo& info, const std::string& key) {
    if (key == "manufacturerId") return info.manufacturerId;
    if (key == "deviceType") return info.deviceType;
    if (key == "deviceRevision") return info.deviceRevision;
    return info.ddRevision;
}

// Ids the conversion is expected to throw: a value of the wrong JSON type, input that is not an
// object, and a missing key or an out-of-range value.
constexpr int kWrongType = 302;
constexpr int kNotAnObject = 304;
constexpr int kOutOfRange = 403;

// Widths are 6 hex digits for the manufacturer, 4 for the device type and 2 for each revision.
// Fractions are cut toward zero (26.9 gives 00001a, -0.9 gives 000000), and true and false count
// as 1 and 0. Strings, null and arrays are the wrong type. 16777215.9 is still ffffff, but
// 16777216.0 is out of range.
TEST(DDFileInfo, IdentifiersConvertToHexOfTheirWidth) {
    const struct {
        const char* key;
        json value;
        const char* hex;  ///< nullptr: refused with `error`
        int error;
    } cases[] = {
        {"manufacturerId", 0, "000000", 0},
        {"manufacturerId", 16777215, "ffffff", 0},
        {"manufacturerId", 16777216, nullptr, kOutOfRange},
        {"manufacturerId", -1, nullptr, kOutOfRange},
        {"manufacturerId", 26.9, "00001a", 0},
        {"manufacturerId", -0.9, "000000", 0},
        {"manufacturerId", 16777215.9, "ffffff", 0},
        {"manufacturerId", true, "000001", 0},
        {"manufacturerId", false, "000000", 0},
        {"manufacturerId", "26", nullptr, kWrongType},
        {"manufacturerId", nullptr, nullptr, kWrongType},
        {"manufacturerId", json::array({26}), nullptr, kWrongType},
        // Would be 00001a if only the low 32 bits were kept.
        {"manufacturerId", 4294967322u, nullptr, kOutOfRange},
        {"manufacturerId", -4294967270LL, nullptr, kOutOfRange},
        {"manufacturerId", 1e20, nullptr, kOutOfRange},
        {"manufacturerId", -1e20, nullptr, kOutOfRange},
        {"manufacturerId", 16777216.0, nullptr, kOutOfRange},
        {"manufacturerId", 18446744073709551615u, nullptr, kOutOfRange},
        {"deviceType", 4660, "1234", 0},
        {"deviceType", 65535, "ffff", 0},
        {"deviceType", 65536, nullptr, kOutOfRange},
        {"deviceRevision", 255, "ff", 0},
        {"deviceRevision", 256, nullptr, kOutOfRange},
        {"deviceRevision", 255.99, "ff", 0},
        {"ddRevision", 0, "00", 0},
        {"ddRevision", 255, "ff", 0},
        {"ddRevision", 256, nullptr, kOutOfRange},
    };
    for (const auto& c : cases) {
        // The key and the dumped value identify the failing row in the output.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        auto j = validInfo();
        j[c.key] = c.value;
        const auto outcome = convert(j);
        if (c.hex == nullptr) {
            // ASSERT ends the whole test on a wrong alternative, so `std::get` is never reached on
            // it.
            ASSERT_TRUE(std::holds_alternative<Refused>(outcome));
            EXPECT_EQ(std::get<Refused>(outcome).id, c.error);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<dd::DDFileInfo>(outcome));
        EXPECT_EQ(field(std::get<dd::DDFileInfo>(outcome), c.key), c.hex);
    }
}

// protocolType must equal "HART" exactly, so case, a blank or an empty string are out of range. A
// missing key is out of range too, and input that is not an object gives not-an-object.
TEST(DDFileInfo, OnlyExactHartAndWholeObjects) {
    const auto with = [](const char* key, const json& value) {
        auto j = validInfo();
        j[key] = value;
        return j;
    };
    auto missing = validInfo();
    missing.erase("protocolType");
    auto noRevision = validInfo();
    noRevision.erase("ddRevision");
    const struct {
        const char* name;
        json input;
        int error;
    } cases[] = {
        {"lower case", with("protocolType", "hart"), kOutOfRange},
        {"trailing blank", with("protocolType", "HART "), kOutOfRange},
        {"empty", with("protocolType", ""), kOutOfRange},
        {"not a string", with("protocolType", 1), kWrongType},
        {"protocol missing", missing, kOutOfRange},
        {"identifier missing", noRevision, kOutOfRange},
        {"array", json::array({validInfo()}), kNotAnObject},
        {"text", "HART", kNotAnObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = convert(c.input);
        ASSERT_TRUE(std::holds_alternative<Refused>(outcome));
        EXPECT_EQ(std::get<Refused>(outcome).id, c.error);
    }
    // An unknown key is ignored rather than refused.
    auto extra = validInfo();
    extra["comment"] = "ignored";
    const auto info = extra.get<dd::DDFileInfo>();
    EXPECT_EQ(info.protocolType, "HART");
    // Joins all four hex forms so one check covers them: 00001a + 1234 + 05 + 03.
    EXPECT_EQ(info.manufacturerId + info.deviceType + info.deviceRevision + info.ddRevision,
              "00001a12340503");
}

// Converting back to JSON turns the hex strings into numbers again. Hex is read in either case, so
// "abCD" gives 43981 and "0A" gives 10.
TEST(DDFileInfo, JsonRoundTripAndHexOfEitherCase) {
    const auto limits = json{{"protocolType", "HART"}, {"manufacturerId", 16777215}, {"deviceType", 0},
                             {"deviceRevision", 255}, {"ddRevision", 10}};
    // limits covers the largest manufacturer id, device type 0 and revision 255.
    for (const auto& j : {validInfo(), limits}) {
        EXPECT_EQ(json(j.get<dd::DDFileInfo>()), j);
    }
    // A revision taken from a file name keeps the case it was written in.
    const dd::DDFileInfo fromName{"HART", "00001A", "abCD", "05", "0A"};
    EXPECT_EQ(json(fromName), (json{{"protocolType", "HART"}, {"manufacturerId", 26}, {"deviceType", 43981},
                                    {"deviceRevision", 5}, {"ddRevision", 10}}));
    // A field that is not hex throws `std::invalid_argument`, not a JSON exception.
    EXPECT_THROW(json(dd::DDFileInfo{"HART", "zz", "0000", "00", "00"}), std::invalid_argument);
}

// 256 bytes make 85 full 3-byte groups plus 1 byte. The last group therefore ends in "==", and
// bytes 0..5 open the text as "AAECAwQF".
TEST(DDFile, ContentTravelsAsStandardBase64) {
    dd::DDFile file{validInfo().get<dd::DDFileInfo>(), {}};
    for (int b = 0; b < 256; ++b) file.content.push_back(static_cast<std::uint8_t>(b));
    const json j = file;
    EXPECT_EQ(j.at("ddFileInfo"), validInfo());
    const auto text = j.at("ddFileContentBase64").get<std::string>();
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");  // standard alphabet, "=" padding

    const auto back = j.get<dd::DDFile>();
    EXPECT_EQ(back.content, file.content);
    EXPECT_EQ(json(back.info), validInfo());

    // Empty text decodes to no bytes and encodes back to "". The extra key "other" is ignored.
    const json empty{{"ddFileInfo", validInfo()}, {"ddFileContentBase64", ""}, {"other", 1}};
    EXPECT_TRUE(empty.get<dd::DDFile>().content.empty());
    EXPECT_EQ(json(empty.get<dd::DDFile>()).at("ddFileContentBase64"), "");
}

// Decoding is strict: a line break, a blank, a foreign character, or 5 characters (a last group of
// 1 holds no whole byte) all fail. The failure is a `system_error` carrying the `DDRepoError` code
// and its message.
TEST(DDFile, UndecodableContentIsBase64ProcessingError) {
    // A line break, a blank, a character of neither alphabet, a last group of one character.
    for (const char* text : {"QUJD\nRA==", "QUJD RA==", "QUJ*", "QUJDR"}) {
        SCOPED_TRACE(text);
        const json j{{"ddFileInfo", validInfo()}, {"ddFileContentBase64", text}};
        try {
            (void)j.get<dd::DDFile>();
            // Reached only if decoding wrongly succeeded.
            FAIL() << "decoded";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), dd::make_error_code(dd::DDRepoError::BASE64_PROCESSING_ERROR));
            EXPECT_STREQ(e.what(), "Base64 processing error");
        }
    }
    // The URL alphabet decodes too.
    const json url{{"ddFileInfo", validInfo()}, {"ddFileContentBase64", "-_8."}};
    // The URL alphabet ("-" and "_") decodes with "." as padding: "-_8" holds 18 bits, which give
    // the two bytes fb ff.
    EXPECT_EQ(url.get<dd::DDFile>().content, (tarvel::helpers::Bytes{0xfb, 0xff}));
}

// Structural faults come out as JSON exceptions: a missing key is out of range, non-string content
// is the wrong type, and an info value that is not an object is not-an-object.
TEST(DDFile, MalformedObjectsAreJsonErrors) {
    const struct {
        const char* name;
        json input;
        int error;
    } cases[] = {
        {"no content", json{{"ddFileInfo", validInfo()}}, kOutOfRange},
        {"content not text", json{{"ddFileInfo", validInfo()}, {"ddFileContentBase64", 5}}, kWrongType},
        {"no info", json{{"ddFileContentBase64", ""}}, kOutOfRange},
        {"bad info", json{{"ddFileInfo", 1}, {"ddFileContentBase64", ""}}, kNotAnObject},
        {"not an object", json::array(), kNotAnObject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)c.input.get<dd::DDFile>();
            FAIL() << "converted";
        } catch (const json::exception& e) {
            EXPECT_EQ(e.id, c.error);
        }
    }
}

}  // namespace
