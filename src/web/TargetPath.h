#pragma once
// The file path that a request target names, read as browsers write it: a query (and a
// fragment, which browsers never send) is not part of it, and percent escapes are decoded once,
// as UTF-8. "%252e" is the name "%2e", not a dot.
//
// An escaped '/' or '\' is refused rather than read as a separator or kept in a name: no file
// name holds one, so it could only hide the shape of a path; the decoded path has the segments
// the target shows. Whether the path stays inside a folder is for its reader to judge, on the
// decoded path.

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::web_server {

struct TargetPath {
    enum class Fault {
        none,
        malformed,         ///< a '%' without two hex digits, bytes that are no UTF-8, a NUL
        escapedSeparator,  ///< "%2F" or "%5C", in either case
    };

    Fault fault = Fault::none;
    /// Decoded, without the target's leading '/' characters; empty for the root. Only without
    /// a fault.
    std::string path;
};

/// The path of an origin-form target ("/a%20b.js?v=2" is "a b.js").
TargetPath readTargetPath(std::string_view target);

/// Whether a target has the origin form, an absolute path and a query ("/a.js?v=2"), the one
/// form a request to a resource of this server's sends but for the absolute form.
bool isOriginForm(std::string_view target);

/// A target of the absolute form, as a request to a proxy names its resource and as a server
/// must take it (RFC 9112 3.2.2): the authority that stands for the Host, and the origin-form
/// target it names.
struct AbsoluteTarget {
    std::string authority;  ///< "127.0.0.1:8000"
    std::string target;     ///< "/index.html?v=2"; "/" for none
};

/// "http://127.0.0.1:8000/index.html?v=2" (scheme http or https, any case); nothing for any
/// other form, for an empty host and for user information ("http://u@host/"), which names no
/// resource of a server.
std::optional<AbsoluteTarget> readAbsoluteTarget(std::string_view target);

}  // namespace tarvel::web_server
