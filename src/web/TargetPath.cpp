/*
 * Reads request targets. It decodes an origin-form target into a relative file path, refusing
 * malformed escapes and escaped separators. It tells the origin form by its leading slash, and
 * splits an http or https absolute-form target into its authority and an origin-form target, the
 * form the path reader takes.
 */
#include "web/TargetPath.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "helpers/TextChecks.h"

namespace tarvel::web_server {

TargetPath readTargetPath(std::string_view target) {
    // Cuts at the first '?' or '#', then drops all leading '/': "//a/b?x" becomes "a/b", and "///"
    // becomes empty, the root.
    target = target.substr(0, target.find_first_of("?#"));
    const auto start = target.find_first_not_of('/');
    target.remove_prefix(start == std::string_view::npos ? target.size() : start);

    TargetPath result;
    auto& path = result.path;
    path.reserve(target.size());
    for (std::size_t at = 0; at < target.size(); ++at) {
        if (target[at] != '%') {
            path += target[at];
            continue;
        }
        // An escape needs two hex digits after the '%'. High is -1 when they are missing or the
        // first is not a digit, and then low is -1 too, so one check covers both cases: "%4" and
        // "%G1" are malformed.
        const int high = at + 2 < target.size() ? helpers::charToInt(target[at + 1], 16) : -1;
        const int low = high < 0 ? -1 : helpers::charToInt(target[at + 2], 16);
        if (low < 0) return {TargetPath::Fault::malformed, {}};
        // "%41" gives 4*16+1 = 65, 'A'; at then skips the two digits.
        const auto byte = static_cast<char>(high * 16 + low);
        if (byte == '/' || byte == '\\') return {TargetPath::Fault::escapedSeparator, {}};
        path += byte;
        at += 2;
    }
    // Checked once decoded: an overlong form ("%C0%AE" for '.') would otherwise be a second way
    // of writing a name.
    if (path.find('\0') != std::string::npos || !helpers::isValidUtf8(path)) return {TargetPath::Fault::malformed, {}};
    return result;
}

bool isOriginForm(std::string_view target) { return !target.empty() && target.front() == '/'; }

std::optional<AbsoluteTarget> readAbsoluteTarget(std::string_view target) {
    const auto schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    auto scheme = std::string(target.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const auto rest = target.substr(schemeEnd + 3);
    const auto pathStart = rest.find_first_of("/?#");
    AbsoluteTarget absolute{std::string(rest.substr(0, pathStart)), ""};
    if (absolute.authority.empty() || absolute.authority.front() == ':' ||
        absolute.authority.find('@') != std::string::npos) {
        return std::nullopt;
    }
    if (pathStart != std::string_view::npos) absolute.target = std::string(rest.substr(pathStart));
    if (absolute.target.empty() || absolute.target.front() != '/') absolute.target.insert(0, "/");
    return absolute;
}

}  // namespace tarvel::web_server
