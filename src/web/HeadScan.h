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
        TOO_LARGE,        ///< longer than kMaxBytes, or more than kMaxFields lines
        TARGET_TOO_LONG,  ///< the request line alone does not end within kMaxBytes
        MALFORMED,        ///< a line that does not end in CRLF
    };

    /// Looks at the bytes so far, from the head's first one on (those looked at before are not
    /// looked at again).
    State scan(std::string_view bytes);
    /// The head's length, blank line included, once it is whole.
    std::size_t length() const { return end; }
    /// For the next head.
    void reset() { *this = HeadScan(); }
    /// Whether a head judged TOO_LARGE has more than kMaxFields field lines (else too many bytes).
    bool tooManyFields() const { return lines > kMaxFields + 1; }

    /// The bytes of the empty lines (CRLF) at the front of `bytes`, which come before a request
    /// line and are no part of it (RFC 9112 2.2): a client may send one after a body.
    static std::size_t emptyLines(std::string_view bytes);
    /// Makes the version of the whole head's request line one the HTTP parser reads: a later
    /// minor version of HTTP/1 ("HTTP/1.2") is read as HTTP/1.1 (RFC 9110 2.5), its digit changed
    /// in place. False for another major version ("HTTP/2.0"), which no HTTP/1 server reads; a
    /// version not written as "HTTP/" digit "." digit is left for the parser to refuse.
    static bool readAsHttp1(char* head, std::size_t length);
    /// The method a head begins with, whole or not, as far as it has come: a refusal of a HEAD
    /// that could not be read has no body all the same.
    static std::string_view methodOf(std::string_view head) { return head.substr(0, head.find(' ')); }

    /// What a head read into `room` bytes takes at most until it is parsed: the bytes, the
    /// parser's copy and the request's, and its lines beyond their text.
    static std::size_t cost(std::size_t room);

private:
    std::size_t scanned = 0;  ///< bytes looked at
    std::size_t lines = 0;    ///< line ends among them
    std::size_t end = 0;
    std::size_t lineEnd = 0;  ///< of the request line, once seen
};

}  // namespace tarvel::web_server
