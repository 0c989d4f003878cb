#pragma once
// The browser application's static files from the web root (`zefAppFolder`): GET "/" is
// "index.html", GET of any other target is the file that its path tail names, with the
// content type chosen by the extension. The tail is taken as it arrived: a query string and a
// fragment are part of the file name and percent escapes are not decoded. Nothing outside the
// web root is read, also not through a symbolic link. A file goes out in pieces read from the
// open file, so that the memory of many downloads does not grow with the files' sizes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "platform/FolderFile.h"

namespace tarvel::web_server {

class HtmlController {
public:
    explicit HtmlController(std::filesystem::path webRoot);

    /// Adds GET (and HEAD) of every target to the router, which keeps the controller.
    static void addTo(httplib::Server& router, std::shared_ptr<const HtmlController> controller);

    /// GET of a target: "root" for one made only of '/', "files" for any other.
    void get(const httplib::Request& request, httplib::Response& response) const;
    /// Endpoint "root".
    void root(httplib::Response& response) const;
    /// Endpoint "files".
    void files(const httplib::Request& request, httplib::Response& response) const;

    /// 200 with the file's bytes, read in pieces as they are sent, and its content type (none for
    /// an unknown extension, logged as an error); 404 "File not found" when there is no such file
    /// under the web root. The length is the file's size when it was opened: a file cut meanwhile
    /// ends the connection short of it, and bytes added meanwhile are not sent.
    void createFileResponse(const std::optional<std::string>& relativePath, httplib::Response& response) const;
    /// The file under the web root, open for reading; nothing when it is no regular file that can
    /// be opened, when the path would lead outside the web root, or when what was opened lies
    /// (links followed) outside the web root's own resolved place.
    std::optional<platform::OpenFile> openWebFile(const std::optional<std::string>& relativePath) const;

    /// The content type for the path's extension, exact and case-sensitive; nothing for others.
    static std::optional<std::string> getMimeType(const std::string& relativePath);
    /// From the last '.' to the end, also when that '.' is in a folder name; nothing without one.
    static std::optional<std::string> getExtension(const std::string& relativePath);
    /// The request target without its leading '/' characters, exactly as it arrived.
    static std::string pathTail(const std::string& target);
    /// False for a path that could lead outside the folder it is joined to: a ".." segment
    /// (between '/' or '\'), a root or drive of its own, or a NUL byte.
    static bool staysInside(const std::string& relativePath);

private:
    std::filesystem::path webRoot;
};

}  // namespace tarvel::web_server
