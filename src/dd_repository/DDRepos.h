#pragma once
// The base repository (read-only, shipped with the program) and the user repository joined
// into one: a lookup takes the higher DD revision of the two, the base one on a tie; a store
// goes to the user repository, and only when it is newer than what the base holds.

#include <filesystem>
#include <memory>

#include "dd_repository/DDRepo.h"

namespace tarvel::dd_repo_manager {

class DDRepos : public DDRepoBase {
public:
    /// Touches no file.
    DDRepos(const std::filesystem::path& baseFolder, const std::filesystem::path& userFolder);
    ~DDRepos() override;
    static std::shared_ptr<DDRepos> create(const std::filesystem::path& baseFolder,
                                           const std::filesystem::path& userFolder);

    /// Asks both repositories; a side that raises std::system_error counts as absent. With
    /// neither, the user's error is raised unless it is FILE_NOT_FOUND, then the base's.
    DDFileInfo checkDDFile(const DDFileInfo& info) override;
    /// As checkDDFile, reading the file of each side, so a failed read on one side is covered
    /// by the other.
    DDFile getDDFile(const DDFileInfo& info) override;
    /// Stores into the user repository unless the base holds an equal or newer DD revision.
    void putDDFile(const DDFile& file) override;

private:
    DDRepoReadOnly base;
    DDRepo user;
};

}  // namespace tarvel::dd_repo_manager
