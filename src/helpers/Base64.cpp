/*
 * Encodes three bytes at a time into four characters of the chosen alphabet, and decodes four
 * characters at a time back, taking both alphabets and both paddings, even mixed. The PEM and MIME
 * forms reuse the plain standard encoding and then insert line feeds. With removeLineBreaks,
 * decoding copies the text without line feeds and calls itself on the copy.
 */
#include "helpers/Base64.h"

#include <stdexcept>

namespace tarvel::helpers {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a character of either alphabet to its six-bit value, so "+" and "-" both give 62, and "/"
// and "_" both give 63.
unsigned base64CharValue(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    throw std::runtime_error("Input is not valid base64-encoded data.");
}

bool isPad(char c) { return c == '=' || c == '.'; }

std::string insertLineBreaks(std::string text, std::size_t distance) {
    // Each insertion shifts the rest of the text by one, hence the step of distance + 1. Example:
    // 128 characters at distance 64 get a line feed at 64 only; the next position, 129, equals the
    // new length, so there is no trailing line feed.
    for (std::size_t pos = distance; pos < text.size(); pos += distance + 1) text.insert(pos, 1, '\n');
    return text;
}

}  // namespace

std::string base64Encode(const unsigned char* data, std::size_t length, bool url) {
    const char* alphabet = url ? kUrl : kStandard;
    const char pad = url ? '.' : '=';
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t pos = 0; pos < length; pos += 3) {
        const unsigned b0 = data[pos];
        out += alphabet[b0 >> 2];
        if (pos + 1 < length) {
            const unsigned b1 = data[pos + 1];
            out += alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
            if (pos + 2 < length) {
                const unsigned b2 = data[pos + 2];
                out += alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
                out += alphabet[b2 & 0x3F];
            } else {
                out += alphabet[(b1 & 0x0F) << 2];
                out += pad;
            }
        } else {
            // Example: the byte 0x4D gives 19 ("T"), then 16 ("Q"), then two pads: "TQ==".
            out += alphabet[(b0 & 0x03) << 4];
            out += pad;
            out += pad;
        }
    }
    return out;
}

std::string base64Encode(std::string_view bytes, bool url) {
    return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), url);
}
std::string base64Encode(const std::string& bytes, bool url) { return base64Encode(std::string_view(bytes), url); }

std::string base64EncodePem(std::string_view bytes) { return insertLineBreaks(base64Encode(bytes, false), 64); }
std::string base64EncodePem(const std::string& bytes) { return base64EncodePem(std::string_view(bytes)); }
std::string base64EncodeMime(std::string_view bytes) { return insertLineBreaks(base64Encode(bytes, false), 76); }
std::string base64EncodeMime(const std::string& bytes) { return base64EncodeMime(std::string_view(bytes)); }

std::string base64Decode(std::string_view text, bool removeLineBreaks) {
    if (text.empty()) return {};
    if (removeLineBreaks) {
        std::string copy;
        copy.reserve(text.size());
        for (char c : text) {
            if (c != '\n') copy += c;
        }
        return base64Decode(std::string_view(copy), false);
    }
    const std::size_t length = text.size();
    std::string out;
    out.reserve(length / 4 * 3);
    for (std::size_t n = 0; n < length; n += 4) {
        // Reading text.at(n + 1) before text[n] means a lone last character raises
        // std::out_of_range, even when it is not a valid character.
        const unsigned s1 = base64CharValue(text.at(n + 1));  // a lone last character is out of range
        const unsigned s0 = base64CharValue(text[n]);
        out += static_cast<char>((s0 << 2) | (s1 >> 4));
        // A pad or the end of the text ends the group, and nothing after a pad in the same group
        // is read. Example: "TQ==" gives (19 << 2) | (16 >> 4) = 77, the byte "M", and then stops.
        if (n + 2 < length && !isPad(text[n + 2])) {
            const unsigned s2 = base64CharValue(text[n + 2]);
            out += static_cast<char>(((s1 & 0x0F) << 4) | (s2 >> 2));
            if (n + 3 < length && !isPad(text[n + 3])) {
                const unsigned s3 = base64CharValue(text[n + 3]);
                out += static_cast<char>(((s2 & 0x03) << 6) | s3);
            }
        }
    }
    return out;
}

std::string base64Decode(const std::string& text, bool removeLineBreaks) {
    return base64Decode(std::string_view(text), removeLineBreaks);
}

}  // namespace tarvel::helpers
