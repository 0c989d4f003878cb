#pragma once
// The device-description repository component: the joined base and user repositories behind
// one mutex, so the JSON-RPC connection threads never see a store half done.

#include <filesystem>
#include <memory>
#include <mutex>

#include "dd_repository/DDRepoBase.h"

namespace tarvel::dd_repo_manager {

class DDRepoManager {
public:
    /// Logs "Started" at trace level.
    explicit DDRepoManager(std::shared_ptr<DDRepoBase> repository);
    /// Logs "Stopped" at trace level.
    virtual ~DDRepoManager();
    DDRepoManager(const DDRepoManager&) = delete;
    DDRepoManager& operator=(const DDRepoManager&) = delete;

    /// A manager over the joined repositories of the two folders; touches no file.
    static std::shared_ptr<DDRepoManager> create(const std::filesystem::path& baseFolder,
                                                 const std::filesystem::path& userFolder);

    /// Each call holds the mutex from start to end, file-system work included; errors of the
    /// repository pass unchanged.
    DDFileInfo checkDDFile(const DDFileInfo& info);
    DDFile getDDFile(const DDFileInfo& info);
    void putDDFile(const DDFile& file);

private:
    std::shared_ptr<DDRepoBase> repository;
    std::mutex mutex;
};

}  // namespace tarvel::dd_repo_manager
