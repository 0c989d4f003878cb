/*
 * Each command reads its params object, calls the device-description repository manager and
 * returns the result as JSON text. A missing or mistyped key becomes INVALID_PARAMS through
 * readParams; the manager's own errors pass through unchanged.
 */
#include "api/DDFileCommands.h"

#include <utility>

#include "api/CommandParams.h"
#include "dd_repository/DDFile.h"

namespace tarvel::command_manager {
namespace {

using nlohmann::json;
using dd_repo_manager::DDFile;
using dd_repo_manager::DDFileInfo;

// "getDDFile" and "checkDDFile" both take their record from the "ddFileInfo" key.
DDFileInfo readInfo(const std::string& params) {
    return readParams(params, [](const json& object) { return object.at("ddFileInfo").get<DDFileInfo>(); });
}

}  // namespace

GetDDFileCommand::GetDDFileCommand(std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager)
    : ddRepoManager(std::move(ddRepoManager)) {}

std::string GetDDFileCommand::execute(const std::string& params) {
    // The file found is turned back into JSON through its type's conversion and dumped compact.
    return json(ddRepoManager->getDDFile(readInfo(params))).dump();
}

PutDDFileCommand::PutDDFileCommand(std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager)
    : ddRepoManager(std::move(ddRepoManager)) {}

std::string PutDDFileCommand::execute(const std::string& params) {
    // The whole file is converted before the repository is called, so bad params fail before
    // anything is stored.
    const auto file = readParams(params, [](const json& object) { return object.at("ddFile").get<DDFile>(); });
    ddRepoManager->putDDFile(file);
    return kNullResult;
}

CheckDDFileCommand::CheckDDFileCommand(std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager)
    : ddRepoManager(std::move(ddRepoManager)) {}

std::string CheckDDFileCommand::execute(const std::string& params) {
    return json(ddRepoManager->checkDDFile(readInfo(params))).dump();
}

}  // namespace tarvel::command_manager
