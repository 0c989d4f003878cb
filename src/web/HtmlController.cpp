/*
 * Serves files under the web root for GET: get() decodes the target with readTargetPath and passes
 * the decoded path, or "index.html" for an empty one, to createFileResponse, which opens it
 * through openWebFile and sets Content-Type from the extension table. Unknown extensions are
 * logged once each, tracked in a set under a mutex.
 */
#include "web/HtmlController.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

#include "base/Loggers.h"
#include "helpers/Files.h"
#include "web/Refusals.h"
#include "web/TargetPath.h"

namespace tarvel::web_server {
namespace {

// Keys carry the leading dot, as getExtension returns them, and match case-sensitively: ".HTML"
// finds nothing.
const std::map<std::string, std::string> kContentTypes = {
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".fm8", "application/octet-stream"},
    {".svg", "image/svg+xml"},
    {".css", "text/css"},
    {".ico", "image/x-icon"},
};

}  // namespace

HtmlController::HtmlController(std::filesystem::path webRoot) : webRoot(std::move(webRoot)) {}

HttpReply HtmlController::get(const std::string& target) const {
    const auto path = readTargetPath(target);
    if (path.fault == TargetPath::Fault::malformed) {
        return refusalReply(400, "Path not readable (a malformed escape, a NUL, or no UTF-8): " + quotedForReply(target));
    }
    // No path at all: openWebFile turns nullopt into nothing, so the reply is the same 404 as for
    // a missing file.
    if (path.fault == TargetPath::Fault::escapedSeparator) return createFileResponse(std::nullopt);
    return path.path.empty() ? root() : createFileResponse(path.path);
}

HttpReply HtmlController::root() const { return createFileResponse("index.html"); }

HttpReply HtmlController::createFileResponse(const std::optional<std::string>& relativePath) const {
    auto file = openWebFile(relativePath);
    // Only a present path can be opened, so *relativePath below always has a value.
    if (!file) return refusalReply(404, "File not found");
    HttpReply reply;
    reply.file.emplace(std::move(*file));
    if (const auto type = getMimeType(*relativePath)) {
        reply.fields.add("Content-Type", *type);
    } else if (firstUnknown(getExtension(*relativePath))) {
        // Once: the error logger flushes each line, and each file of the kind would repeat it.
        zef_server::loggers::webServer()->error("Unknown Mime-Type. Header not set");
    }
    return reply;
}

std::optional<platform::OpenFile> HtmlController::openWebFile(const std::optional<std::string>& relativePath) const {
    if (!relativePath || !staysInside(*relativePath)) return std::nullopt;
    platform::OpenFile file;
    // A nonzero result from open means no file.
    if (webRoot.open(helpers::utf8ToPath(*relativePath), file)) return std::nullopt;
    return file;
}

std::optional<std::string> HtmlController::getMimeType(const std::string& relativePath) {
    const auto extension = getExtension(relativePath);
    if (!extension) return std::nullopt;
    const auto found = kContentTypes.find(*extension);
    if (found == kContentTypes.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> HtmlController::getExtension(const std::string& relativePath) {
    // From the last dot: "css/site.min.css" gives ".css", but "v1.2/readme" gives ".2/readme".
    const auto dot = relativePath.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return relativePath.substr(dot);
}

bool HtmlController::firstUnknown(const std::optional<std::string>& extension) const {
    const std::lock_guard<std::mutex> lock(unknownGuard);
    // insert reports true only when the key is new; nullopt, for a name without a dot, is one key
    // of its own.
    return unknownExtensions.insert(extension).second;
}

bool HtmlController::staysInside(const std::string& relativePath) {
    if (relativePath.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = relativePath.find_first_of("/\\", start);
        // Each segment between separators is compared whole: "a/../b" fails at "..", while "..."
        // or "a..b" pass; the last segment runs to the end.
        if (relativePath.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
            return false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto path = helpers::utf8ToPath(relativePath);
    // A leading "/" or, on Windows, a drive such as "C:" would not be relative to the web root.
    return !path.has_root_name() && !path.has_root_directory();
}

}  // namespace tarvel::web_server
