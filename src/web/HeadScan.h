#pragma once
// A request head as its bytes arrive: whether it has ended, and whether it keeps within what a
// head may be (its length, its field lines), judged before the HTTP parser copies any of it.
// What a head costs while it is read and parsed (cost()) is what the connection asks of the heads'
// memory budget for the room it reads the head into.
//
// One owner, one thread.

#include <cstddef>
#include <string_view>

namespace tarvel::web_server {

class HeadScan {
public:
    /// Longest head: the request line and the header lines, the blank line included. A browser's
    /// is a few KiB; cookies can make it 8-16.
    static constexpr std::size_t kMaxBytes = 64u << 10;
    /// Most header lines, as Apache, Tomcat and HAProxy allow: each costs its parsed copies about
    /// 200 bytes beyond its text, however short it is. Browsers send a few dozen at most.
    static constexpr std::size_t kMaxFields = 100;

    enum class State {
        PARTIAL,    ///< the end is still to come
        WHOLE,      ///< the head ends within the bytes (length())
        TOO_LARGE,  ///< longer than kMaxBytes, or more than kMaxFields lines
        MALFORMED,  ///< a line that does not end in CRLF
    };

    /// Looks at the bytes so far, from the head's first one on (those looked at before are not
    /// looked at again).
    State scan(std::string_view bytes);
    /// The head's length, blank line included, once it is whole.
    std::size_t length() const { return end; }
    /// For the next head.
    void reset() { *this = HeadScan(); }

    /// What a head read into `room` bytes takes at most until it is parsed: the bytes, the
    /// parser's copy and the request's, and its lines beyond their text.
    static std::size_t cost(std::size_t room);

private:
    std::size_t scanned = 0;  ///< bytes looked at
    std::size_t lines = 0;    ///< line ends among them
    std::size_t end = 0;
};

}  // namespace tarvel::web_server
