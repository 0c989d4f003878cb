#pragma once
// The browser application's static files from the web root (`zefAppFolder`): GET of a target
// is the file its path names, read as a browser writes it (TargetPath: the query dropped,
// escapes decoded once), with the content type chosen by the decoded name's extension; a path
// of no name is "index.html". Every check runs on the decoded path: nothing outside the web root
// is read, also not through a symbolic link. A file goes out in pieces read from the open file
// as the client takes them, so that the memory of many downloads does not grow with the files'
// sizes.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/FolderFile.h"
#include "web/HttpMessage.h"

namespace tarvel::web_server {

class HtmlController {
public:
    explicit HtmlController(std::filesystem::path webRoot);

    /// GET (or HEAD) of a target: "root" for one whose path is empty ("/", "/?lang=de"), the
    /// file its decoded path names for any other; 400 for a target whose path cannot be decoded
    /// (TargetPath::Fault::malformed), 404 "File not found" for an escaped separator.
    HttpReply get(const std::string& target) const;
    /// Endpoint "root".
    HttpReply root() const;

    /// 200 with the file, opened, and its content type (none for an unknown extension, logged as
    /// an error the first time this controller meets the extension); 404 "File not found" when
    /// there is no such file under the web root.
    HttpReply createFileResponse(const std::optional<std::string>& relativePath) const;
    /// The file under the web root, open for reading; nothing when it is no regular file that can
    /// be opened, when the path would lead outside the web root, or when what was opened lies
    /// (links followed) outside the web root's own resolved place.
    std::optional<platform::OpenFile> openWebFile(const std::optional<std::string>& relativePath) const;

    /// The content type for the path's extension, exact and case-sensitive; nothing for others.
    static std::optional<std::string> getMimeType(const std::string& relativePath);
    /// From the last '.' to the end, also when that '.' is in a folder name; nothing without one.
    static std::optional<std::string> getExtension(const std::string& relativePath);
    /// False for a path that could lead outside the folder it is joined to: a ".." segment
    /// (between '/' or '\'), a root or drive of its own, or a NUL byte.
    static bool staysInside(const std::string& relativePath);

private:
    /// Whether the extension (nothing: none) is met here for the first time.
    bool firstUnknown(const std::optional<std::string>& extension) const;

    platform::FileFolder webRoot;
    mutable std::mutex unknownGuard;  ///< requests come from every I/O thread
    mutable std::set<std::optional<std::string>> unknownExtensions;
};

}  // namespace tarvel::web_server
