/*
 * Tests base64 encoding in the standard and URL alphabets, and decoding that accepts either
 * alphabet, optional or '.' padding, and a pad that ends its group early. It also checks that bad
 * input is refused, that PEM and MIME output is broken into lines, and that every byte value
 * survives a round trip.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "helpers/Base64.h"

namespace {

using namespace tarvel::helpers;

// Each row holds the bytes and both expected encodings. The pointer-and-length overload must give
// the same result as the string overload.
TEST(Base64, EncodeTable) {
    const struct {
        std::string bytes;
        const char* standard;
        const char* url;
    } cases[] = {
        {"", "", ""},
        {"abc", "YWJj", "YWJj"},
        {"ab", "YWI=", "YWI."},
        {"a", "YQ==", "YQ.."},
        {"\xFB\xFF", "+/8=", "-_8."},
        {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64Encode(c.bytes, false), c.standard);
        EXPECT_EQ(base64Encode(c.bytes, true), c.url);
        EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), false),
                  c.standard);
    }
}

TEST(Base64, DecodeTable) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"YWI=", "ab"},
        {"YWI.", "ab"},
        {"YWI", "ab"},
        {"YQ", "a"},
        {"YQ==", "a"},
        {"+/8=", "\xFB\xFF"},
        {"-_8=", "\xFB\xFF"},
        {"YQ=AYWJj", "a" "abc"},  // a pad in the third place ends its group only
        {"YWJjYWJj", "abcabc"},
        {"YR==", "a"},  // bits left over are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Decode(std::string(c.text), false), c.bytes);
    }
}

// Misplaced pads, whitespace and foreign characters throw runtime_error with this exact message. A
// single character left over in a group, as in "Y" or the fifth character of "YWJjY", throws
// out_of_range instead.
TEST(Base64, DecodeRefusesBadInput) {
    for (const char* text : {"=AAA", "A=AA", "YW J", "YWI\r", "YW\nJ", "YW*j"}) {
        SCOPED_TRACE(text);
        try {
            (void)base64Decode(std::string(text), false);
            FAIL() << "decoded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Input is not valid base64-encoded data.");
        }
    }
    EXPECT_THROW((void)base64Decode(std::string("Y"), false), std::out_of_range);
    EXPECT_THROW((void)base64Decode(std::string("YWJjY"), false), std::out_of_range);
}

// 48 bytes encode to exactly 64 characters, so a PEM line holds 64 characters and gets no trailing
// break. MIME lines hold 76 characters. Decoding with true skips '\n' but still refuses '\r'.
TEST(Base64, LineBreaks) {
    const std::string bytes48(48, 'x');
    const std::string pem48 = base64EncodePem(bytes48);
    EXPECT_EQ(pem48.size(), 64u);
    EXPECT_EQ(pem48.find('\n'), std::string::npos);

    const std::string pem49 = base64EncodePem(std::string(49, 'x'));
    ASSERT_EQ(pem49.size(), 64u + 1 + 4);
    EXPECT_EQ(pem49[64], '\n');

    const std::string bytes200(200, '\x5A');
    const std::string mime = base64EncodeMime(bytes200);
    EXPECT_EQ(mime.find('\n'), 76u);
    EXPECT_EQ(mime.find('\n', 77), 76u * 2 + 1);
    EXPECT_NE(mime.back(), '\n');

    const std::string pem = base64EncodePem(bytes200);
    EXPECT_THROW((void)base64Decode(pem, false), std::runtime_error);
    EXPECT_EQ(base64Decode(pem, true), bytes200);

    std::string crlf = pem;
    crlf.insert(64, "\r");
    EXPECT_THROW((void)base64Decode(crlf, true), std::runtime_error);
}

// Lengths 0 to 3 cover every padding case, and 256 covers every byte. URL-alphabet text decodes
// with the same false flag.
TEST(Base64, RoundTripOfEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 256u}) {
        const std::string bytes = all.substr(0, length);
        EXPECT_EQ(base64Decode(base64Encode(bytes, false), false), bytes);
        EXPECT_EQ(base64Decode(base64Encode(bytes, true), false), bytes);
    }
}

}  // namespace
