/*
 * Converts between wide strings and multi-byte text in a numbered code page. The UTF-8 code page,
 * and the ANSI one, which counts as UTF-8 here, are encoded and decoded by hand, and each wchar_t
 * is taken as one code point. Any other code page goes through iconv one character at a time, so
 * that a character iconv refuses becomes '?' on the way out or U+FFFD on the way in, and the call
 * as a whole never fails. A code page iconv cannot open gives an empty result.
 */
#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace tarvel::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates (D800 to DFFF) and anything above 0x10FFFF are not characters.
bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Example: U+20AC is under 0x10000, so it takes three bytes: E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (!isScalarValue(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) appendUtf8(out, static_cast<char32_t>(static_cast<std::uint32_t>(w)));
    return out;
}

// Decodes one UTF-8 sequence at `pos`; an ill-formed one (overlong, surrogate, out of range,
// truncated) yields U+FFFD and consumes its maximal valid prefix, as the Unicode standard
// recommends, so that the next good character is never swallowed.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos++);
    if (lead < 0x80) return lead;

    int extra;
    char32_t value;
    // Only the first continuation byte is narrowed. After E0 it must be A0 or more (no overlong
    // form), after ED at most 9F (no surrogate), after F0 at least 90, and after F4 at most 8F
    // (nothing above 0x10FFFF).
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1; value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2; value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3; value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // C0, C1, F5 to FF and stray continuation bytes never start a sequence. Only that one byte
        // is consumed.
        return kReplacement;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= text.size()) return kReplacement;
        const unsigned char c = byte(pos);
        // The offending byte is left unconsumed and is decoded again as a lead. E2 82 41 gives
        // U+FFFD and then 'A'.
        if (c < low || c > high) return kReplacement;
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (c & 0x3F);
        ++pos;
    }
    return value;
}

std::wstring utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    // decodeUtf8 always moves pos by at least one byte, so the loop ends.
    for (std::size_t pos = 0; pos < text.size();) out += static_cast<wchar_t>(decodeUtf8(text, pos));
    return out;
}

// iconv converts one character at a time so that a character it refuses can be replaced
// (the Windows conversions replace, never fail).
class Iconv {
public:
    Iconv(const char* to, const char* from) : handle(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(handle);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }

    /// Converts `inSize` bytes; false when iconv refuses them.
    bool convert(const char* in, std::size_t inSize, std::string& out) {
        char buffer[16];
        char* src = const_cast<char*>(in);
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        // Resetting the shift state makes each character convert on its own, whatever came before.
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        // Output that does not fit the 16-byte buffer also makes iconv fail, and that counts as a
        // refusal.
        if (iconv(handle, &src, &inSize, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return false;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return true;
    }

private:
    iconv_t handle;
};

// For example, 1252 becomes "CP1252".
std::string codePageName(int codePage) { return "CP" + std::to_string(codePage); }

std::string wideToCodePage(std::wstring_view text, int codePage) {
    Iconv iconv(codePageName(codePage).c_str(), "WCHAR_T");
    // An unknown code page gives an empty string, not a string of '?'.
    if (!iconv.ok()) return {};
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        if (!iconv.convert(reinterpret_cast<const char*>(&w), sizeof w, out)) out += '?';
    }
    return out;
}

std::wstring codePageToWide(std::string_view text, int codePage) {
    Iconv iconv("WCHAR_T", codePageName(codePage).c_str());
    if (!iconv.ok()) return {};
    std::wstring out;
    out.reserve(text.size());
    std::string converted;
    for (char c : text) {
        converted.clear();
        wchar_t w = static_cast<wchar_t>(kReplacement);
        // Anything but exactly one wchar_t of output, including no output at all, leaves U+FFFD.
        if (iconv.convert(&c, 1, converted) && converted.size() == sizeof(wchar_t)) {
            std::char_traits<char>::copy(reinterpret_cast<char*>(&w), converted.data(), sizeof w);
        }
        out += w;
    }
    return out;
}

// Linux has no separate "ANSI" code page: the system's text is UTF-8.
bool isUtf8(int codePage) { return codePage == kCodePageUtf8 || codePage == kCodePageAnsi; }

}  // namespace

std::string wideToMultiByte(std::wstring_view text, int codePage) {
    // Empty input returns before any converter is opened, even for an unknown code page.
    if (text.empty()) return {};
    return isUtf8(codePage) ? wideToUtf8(text) : wideToCodePage(text, codePage);
}

std::wstring multiByteToWide(std::string_view text, int codePage) {
    if (text.empty()) return {};
    return isUtf8(codePage) ? utf8ToWide(text) : codePageToWide(text, codePage);
}

}  // namespace tarvel::platform
