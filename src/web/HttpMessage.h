#pragma once
// A request and a reply as the web server's own code sees them, apart from the HTTP library that
// reads and writes them: the head as it arrived, a body read whole, and a reply's body as text or
// as a file that is read in pieces while it is sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FolderFile.h"

namespace tarvel::web_server {

/// Header fields in the order they came, names as written; looked up without regard to case.
struct HttpFields {
    std::vector<std::pair<std::string, std::string>> list;

    /// How many fields have the name.
    std::size_t count(std::string_view name) const;
    bool has(std::string_view name) const { return count(name) > 0; }
    /// The first value of the name; empty when there is none.
    std::string value(std::string_view name) const;
    void add(std::string name, std::string value) { list.emplace_back(std::move(name), std::move(value)); }
    /// Replaces every field of the name with this one.
    void set(const std::string& name, std::string value);
};

struct HttpRequest {
    std::string method;  ///< as sent
    std::string target;  ///< as sent: a query and a fragment included, nothing decoded
    /// An absolute-form target's authority, which stands for the Host (RequestGuard::takeTarget);
    /// the target is then its origin-form part.
    std::string authority;
    unsigned version = 11;  ///< 10 for HTTP/1.0, 11 for HTTP/1.1
    HttpFields fields;
    std::string body;  ///< POST "/rpc" only, read whole
};

/// A file's bytes as a reply's body: its length is the file's size when it was opened, and its
/// pieces are read from the open file as they are sent.
class FileBody {
public:
    explicit FileBody(platform::OpenFile file) : file(std::move(file)), total(this->file.size()) {}

    std::uint64_t size() const { return total; }
    /// Bytes of the length not read yet.
    std::uint64_t remaining() const { return total - sent; }
    /// Reads the next piece into `buffer`: its length, 0 once the whole length has gone; nothing
    /// when the file ends short of it (cut since it was opened) or cannot be read.
    std::optional<std::size_t> next(char* buffer, std::size_t capacity);
    /// Sends up to `most` of the next bytes straight from the file to the connected, non-blocking
    /// `socket` (where platform::OpenFile::sendsToSockets()): their count, 0 when the socket takes
    /// none now; nothing when the file ends short of the length (cut since it was opened) or
    /// cannot be sent.
    std::optional<std::size_t> sendTo(std::intptr_t socket, std::size_t most);

private:
    platform::OpenFile file;
    std::uint64_t total;
    std::uint64_t sent = 0;
};

struct HttpReply {
    int status = 200;
    HttpFields fields;
    std::string body;
    /// A file sent in place of `body`.
    std::optional<FileBody> file;
    /// Close the connection after this reply.
    bool close = false;

    /// A reply of `status` with an empty body.
    static HttpReply withStatus(int status) {
        HttpReply reply;
        reply.status = status;
        return reply;
    }
};

}  // namespace tarvel::web_server
