#pragma once
// The file path that a request target names, read as browsers write it: a query (and a
// fragment, which browsers never send) is not part of it, and percent escapes are decoded once,
// as UTF-8. "%252e" is the name "%2e", not a dot.
//
// An escaped '/' or '\' is refused rather than read as a separator or kept in a name: no file
// name holds one, so it could only hide the shape of a path; the decoded path has the segments
// the target shows. Whether the path stays inside a folder is for its reader to judge, on the
// decoded path.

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

}  // namespace tarvel::web_server
