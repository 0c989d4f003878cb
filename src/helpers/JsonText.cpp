#include "helpers/JsonText.h"

#include <iomanip>
#include <ostream>
#include <streambuf>

namespace tarvel::helpers {
namespace {

// Below this much room the library's own dump is as good, and quicker.
constexpr std::size_t kRoomWorthMaking = std::size_t{1} << 20;

// Appends to a string, through a buffer of its own: the library hands a stream one character at
// a time between its longer pieces.
class AppendTo final : public std::streambuf {
public:
    explicit AppendTo(std::string& out) : out(out) { setp(buffer, buffer + sizeof buffer); }

protected:
    int_type overflow(int_type c) override {
        flush();
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        flush();
        out.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override {
        flush();
        return 0;
    }

private:
    void flush() {
        out.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer, buffer + sizeof buffer);
    }

    std::string& out;
    char buffer[4096];
};

}  // namespace

std::string dumpWithRoom(const nlohmann::json& value, int indent, std::size_t room) {
    if (room < kRoomWorthMaking) return value.dump(indent > 0 ? indent : -1);
    std::string text;
    text.reserve(room);
    AppendTo appender(text);
    std::ostream out(&appender);
    // The stream's width is the indent (none when 0), its fill the indent character.
    out << std::setw(indent > 0 ? indent : 0) << value;
    out.flush();
    return text;
}

}  // namespace tarvel::helpers
