#pragma once
// "getDDFile", "putDDFile" and "checkDDFile": device-description files by their records.

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "dd_repository/DDRepoManager.h"

namespace tarvel::command_manager {

class GetDDFileCommand final : public CommandOn<dd_repo_manager::DDRepoManager> {
public:
    using CommandOn::CommandOn;
    /// {"ddFileInfo": record} -> {"ddFileContentBase64", "ddFileInfo"} of the file found.
    std::string execute(const std::string& params) override;
};

class PutDDFileCommand final : public CommandOn<dd_repo_manager::DDRepoManager> {
public:
    using CommandOn::CommandOn;
    /// {"ddFile": {"ddFileContentBase64", "ddFileInfo"}} -> {"value":null}; content that is not
    /// base64 is DDRepoManager BASE64_PROCESSING_ERROR.
    std::string execute(const std::string& params) override;
};

class CheckDDFileCommand final : public CommandOn<dd_repo_manager::DDRepoManager> {
public:
    using CommandOn::CommandOn;
    /// {"ddFileInfo": record} -> the record of the file found.
    std::string execute(const std::string& params) override;
};

}  // namespace tarvel::command_manager
