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

struct NoRoom {};

// Prints into a piece of fixed length and gives up once it is full.
class IntoPiece final : public std::streambuf {
public:
    explicit IntoPiece(std::string& piece) { setp(piece.data(), piece.data() + piece.size()); }
    std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }

protected:
    int_type overflow(int_type) override { throw NoRoom{}; }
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

std::optional<std::string> dumpAtMost(const nlohmann::json& value, int indent, std::size_t limit) {
    std::string text(limit, '\0');
    IntoPiece piece(text);
    std::ostream out(&piece);
    // The library does not look at the stream's state: only an exception ends its printing. The
    // stream passes on the one its buffer throws.
    out.exceptions(std::ios::badbit);
    try {
        out << std::setw(indent > 0 ? indent : 0) << value;
    } catch (const NoRoom&) {
        return std::nullopt;
    }
    text.resize(piece.written());
    text.shrink_to_fit();
    return text;
}

}  // namespace tarvel::helpers
