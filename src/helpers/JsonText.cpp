#include "helpers/JsonText.h"

#include <iomanip>
#include <ostream>
#include <streambuf>

namespace tarvel::helpers {
namespace {

class AppendTo final : public std::streambuf {
public:
    explicit AppendTo(std::string& out) : out(out) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        out.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) out.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    std::string& out;
};

}  // namespace

std::string dumpWithRoom(const nlohmann::json& value, int indent, std::size_t room) {
    std::string text;
    text.reserve(room);
    AppendTo appender(text);
    std::ostream out(&appender);
    // The stream's width is the indent (none when 0), its fill the indent character.
    out << std::setw(indent) << value;
    return text;
}

}  // namespace tarvel::helpers
