/*
 * Serialises repository calls: each public method takes the one mutex and then forwards to the
 * shared repository, which create builds as the joined base and user repositories. A put first
 * runs the optional store check.
 */
#include "dd_repository/DDRepoManager.h"

#include "base/Loggers.h"
#include "dd_repository/DDRepos.h"

namespace tarvel::dd_repo_manager {

using zef_server::loggers::ddRepoManager;

DDRepoManager::DDRepoManager(std::shared_ptr<DDRepoBase> repository, zef_server::StoreCheck check)
    : repository(std::move(repository)), check(std::move(check)) {
    ddRepoManager()->trace("Started");
}

DDRepoManager::~DDRepoManager() { ddRepoManager()->trace("Stopped"); }

std::shared_ptr<DDRepoManager> DDRepoManager::create(const std::filesystem::path& baseFolder,
                                                     const std::filesystem::path& userFolder,
                                                     zef_server::StoreCheck check) {
    return std::make_shared<DDRepoManager>(DDRepos::create(baseFolder, userFolder), std::move(check));
}

DDFileInfo DDRepoManager::checkDDFile(const DDFileInfo& info) {
    const std::lock_guard<std::mutex> lock(mutex);
    return repository->checkDDFile(info);
}

DDFile DDRepoManager::getDDFile(const DDFileInfo& info) {
    const std::lock_guard<std::mutex> lock(mutex);
    return repository->getDDFile(info);
}

void DDRepoManager::putDDFile(const DDFile& file) {
    const std::lock_guard<std::mutex> lock(mutex);
    // The check runs under the lock, so no other call can come between it and the store; if it
    // throws, nothing is stored.
    if (check) check();
    repository->putDDFile(file);
}

}  // namespace tarvel::dd_repo_manager
