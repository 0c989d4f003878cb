#include "api/DDFileCommands.h"

#include "api/CommandParams.h"
#include "dd_repository/DDFile.h"

namespace tarvel::command_manager {
namespace {

using nlohmann::json;
using dd_repo_manager::DDFile;
using dd_repo_manager::DDFileInfo;

DDFileInfo readInfo(const std::string& params) {
    return readParams(params, [](const json& object) { return object.at("ddFileInfo").get<DDFileInfo>(); });
}

}  // namespace

std::string GetDDFileCommand::execute(const std::string& params) {
    return json(component->getDDFile(readInfo(params))).dump();
}

std::string PutDDFileCommand::execute(const std::string& params) {
    const auto file = readParams(params, [](const json& object) { return object.at("ddFile").get<DDFile>(); });
    component->putDDFile(file);
    return kNullResult;
}

std::string CheckDDFileCommand::execute(const std::string& params) {
    return json(component->checkDDFile(readInfo(params))).dump();
}

}  // namespace tarvel::command_manager
