#pragma once
// "getDDFile", "putDDFile" and "checkDDFile": device-description files by their records.

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "dd_repository/DDRepoManager.h"

namespace tarvel::command_manager {

class GetDDFileCommand final : public CommandBase {
public:
    explicit GetDDFileCommand(std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager);
    /// {"ddFileInfo": record} -> {"ddFileContentBase64", "ddFileInfo"} of the file found.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager;
};

class PutDDFileCommand final : public CommandBase {
public:
    explicit PutDDFileCommand(std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager);
    /// {"ddFile": {"ddFileContentBase64", "ddFileInfo"}} -> {"value":null}; content that is not
    /// base64 is DDRepoManager BASE64_PROCESSING_ERROR.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager;
};

class CheckDDFileCommand final : public CommandBase {
public:
    explicit CheckDDFileCommand(std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager);
    /// {"ddFileInfo": record} -> the record of the file found.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager;
};

}  // namespace tarvel::command_manager
