#include "web/HtmlController.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "helpers/Files.h"
#include "server/Loggers.h"

namespace tarvel::web_server {
namespace {

const std::map<std::string, std::string> kContentTypes = {
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".fm8", "application/octet-stream"},
    {".svg", "image/svg+xml"},
    {".css", "text/css"},
    {".ico", "image/x-icon"},
};

// A download holds one piece of its file at a time, on its connection thread's stack.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Pieces read from the open file as the library asks for them. An empty file is an empty body:
// the library gives no provider a length of 0.
void sendInPieces(platform::OpenFile file, const std::string& type, httplib::Response& response) {
    if (file.size() == 0) {
        response.set_header("Content-Type", type);
        return;
    }
    const auto size = static_cast<std::size_t>(file.size());
    // The provider is copied by the library; the one open file goes with the reply.
    auto open = std::make_shared<platform::OpenFile>(std::move(file));
    response.set_content_provider(size, type, [open](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char piece[kPieceBytes];
        std::size_t got = 0;
        // A file cut since it was opened has no bytes left to give for the length already sent
        // in the head: the library then ends the connection rather than send a short reply.
        if (open->readAt(offset, piece, std::min(length, sizeof piece), got) || got == 0) return false;
        return sink.write(piece, got);
    });
}

}  // namespace

HtmlController::HtmlController(std::filesystem::path webRoot) : webRoot(std::move(webRoot)) {}

void HtmlController::addTo(httplib::Server& router, std::shared_ptr<const HtmlController> controller) {
    // Any path: a decoded line feed too, which '.' would not match.
    router.Get("/[\\s\\S]*", [controller](const httplib::Request& request, httplib::Response& response) {
        controller->get(request, response);
    });
}

void HtmlController::get(const httplib::Request& request, httplib::Response& response) const {
    if (pathTail(request.target).empty()) {
        root(response);
    } else {
        files(request, response);
    }
}

void HtmlController::root(httplib::Response& response) const { createFileResponse("index.html", response); }

void HtmlController::files(const httplib::Request& request, httplib::Response& response) const {
    createFileResponse(pathTail(request.target), response);
}

void HtmlController::createFileResponse(const std::optional<std::string>& relativePath,
                                        httplib::Response& response) const {
    auto file = openWebFile(relativePath);
    if (!file) {
        response.status = 404;
        response.set_content("File not found", "text/plain");
        return;
    }
    response.status = 200;
    const auto type = getMimeType(*relativePath);
    // Without a type the header is left empty, so that the library adds no type of its own; the
    // server drops it before sending.
    sendInPieces(std::move(*file), type.value_or(""), response);
    if (!type) zef_server::loggers::webServer()->error("Unknown Mime-Type. Header not set");
}

std::optional<platform::OpenFile> HtmlController::openWebFile(const std::optional<std::string>& relativePath) const {
    if (!relativePath || !staysInside(*relativePath)) return std::nullopt;
    platform::OpenFile file;
    if (platform::openFileInFolder(webRoot, helpers::utf8ToPath(*relativePath), file)) return std::nullopt;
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
    const auto dot = relativePath.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return relativePath.substr(dot);
}

std::string HtmlController::pathTail(const std::string& target) {
    const auto start = target.find_first_not_of('/');
    return start == std::string::npos ? std::string() : target.substr(start);
}

bool HtmlController::staysInside(const std::string& relativePath) {
    if (relativePath.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = relativePath.find_first_of("/\\", start);
        if (relativePath.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
            return false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto path = helpers::utf8ToPath(relativePath);
    return !path.has_root_name() && !path.has_root_directory();
}

}  // namespace tarvel::web_server
