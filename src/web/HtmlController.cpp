#include "web/HtmlController.h"

#include <algorithm>
#include <map>
#include <system_error>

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
    auto content = readWebFile(relativePath);
    if (!content) {
        response.status = 404;
        response.set_content("File not found", "text/plain");
        return;
    }
    response.status = 200;
    response.body = std::move(*content);
    if (const auto type = getMimeType(*relativePath)) {
        response.set_header("Content-Type", *type);
    } else {
        // Left empty, so that the library adds no type of its own; the server drops it before sending.
        response.set_header("Content-Type", "");
        zef_server::loggers::webServer()->error("Unknown Mime-Type. Header not set");
    }
}

std::optional<std::string> HtmlController::readWebFile(const std::optional<std::string>& relativePath) const {
    if (!relativePath || !staysInside(*relativePath)) return std::nullopt;
    // The resolved path is the one read: a link changed after the check cannot lead out.
    const auto file = resolvedInside(webRoot, webRoot / helpers::utf8ToPath(*relativePath));
    if (!file) return std::nullopt;
    return helpers::readFile(*file);
}

std::optional<std::filesystem::path> HtmlController::resolvedInside(const std::filesystem::path& folder,
                                                                    const std::filesystem::path& path) {
    // Both resolved, each time: the folder itself may be a link, and may be changed while serving.
    std::error_code error;
    const auto root = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    auto file = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    if (std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first != root.end()) return std::nullopt;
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
