#pragma once
// A repository over one folder tree: root/protocol/manufacturer/device type/ holds one file a
// device revision, named by the device revision and the DD revision in hex, ".fm8".
// Nothing is cached; every call reads the folder anew. Not thread-safe: the manager serialises.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dd_repository/DDRepoBase.h"

namespace tarvel::dd_repo_manager {

class DDRepo : public DDRepoBase {
public:
    /// The root need not exist; nothing is touched until the first call.
    explicit DDRepo(const std::filesystem::path& root);
    ~DDRepo() override;
    static std::shared_ptr<DDRepo> create(const std::filesystem::path& root);

    /// Folder failures raise Generic FILE_NOT_FOUND (no such folder) or ACCESS_ERROR. A record
    /// whose fields are not of the forms its JSON conversion makes (see DDFileInfo) raises
    /// Generic TYPE_CONVERSION_ERROR before any folder is touched.
    DDFileInfo checkDDFile(const DDFileInfo& info) override;
    DDFile getDDFile(const DDFileInfo& info) override;
    /// Creates the device folder, replaces the target file whole and only then removes the
    /// other DD revisions of the device revision. A failed store changes no stored file. The
    /// temporary files that stores cut off by a crash left in the device folder go first.
    /// Below the root (whose own path may hold links) nothing is written, renamed over or
    /// removed through a link: a store that would meet one (a protocol, manufacturer or device
    /// folder, or a stored file of the device revision, that is a link or junction) is refused
    /// with Generic ACCESS_ERROR, the link named in the log, and changes nothing. A replaced
    /// file's mode is kept without its setuid, setgid and sticky bits. Reads follow links.
    void putDDFile(const DDFile& file) override;

    /// Removes the temporary files that stores cut off by a crash left in the device folders of
    /// the repository at `root` (untouched for a minute): only those of stored files' names, in
    /// folders of the repository's layout (no link followed). Silent about what it cannot reach.
    static void removeStaleTemporaries(const std::filesystem::path& root);

private:
    std::filesystem::path filePath(const DDFileInfo& info) const;
    /// The files of the info's device revision, greatest name first.
    std::vector<std::filesystem::path> findFiles(const DDFileInfo& info) const;
    static std::string revisionFromPath(const std::filesystem::path& path);

    const std::filesystem::path root;
    const std::string extension;
};

/// A DDRepo that refuses every store with DDRepoManager READ_ONLY_REPOSITORY.
class DDRepoReadOnly : public DDRepo {
public:
    explicit DDRepoReadOnly(const std::filesystem::path& root);
    ~DDRepoReadOnly() override;
    static std::shared_ptr<DDRepoReadOnly> create(const std::filesystem::path& root);

    void putDDFile(const DDFile& file) override;
};

}  // namespace tarvel::dd_repo_manager
