#pragma once
// The device-description repository component: the joined base and user repositories behind
// one mutex, so the JSON-RPC connection threads never see a store half done.

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/StoreCheck.h"
#include "dd_repository/DDRepoBase.h"

namespace tarvel::dd_repo_manager {

class DDRepoManager {
public:
    /// Logs "Started" at trace level. `check` runs before each put.
    explicit DDRepoManager(std::shared_ptr<DDRepoBase> repository, zef_server::StoreCheck check = {});
    /// Logs "Stopped" at trace level.
    virtual ~DDRepoManager();
    DDRepoManager(const DDRepoManager&) = delete;
    DDRepoManager& operator=(const DDRepoManager&) = delete;

    /// A manager over the joined repositories of the two folders; touches no file.
    static std::shared_ptr<DDRepoManager> create(const std::filesystem::path& baseFolder,
                                                 const std::filesystem::path& userFolder,
                                                 zef_server::StoreCheck check = {});

    /// Each call holds the mutex from start to end, file-system work included; errors of the
    /// repository, and of the check before a put, pass unchanged.
    DDFileInfo checkDDFile(const DDFileInfo& info);
    DDFile getDDFile(const DDFileInfo& info);
    void putDDFile(const DDFile& file);

private:
    std::shared_ptr<DDRepoBase> repository;
    const zef_server::StoreCheck check;
    std::mutex mutex;
};

}  // namespace tarvel::dd_repo_manager
