/*
 * Both commands ignore their params: ping returns a fixed text, getServerVersion the version
 * object as compact JSON.
 */
#include "api/InfoCommands.h"

#include "base/Version.h"

namespace tarvel::command_manager {

std::string PingCommand::execute(const std::string&) { return R"({"value": "pong"})"; }

std::string VersionCommand::execute(const std::string&) { return zef_server::versionToJson().dump(); }

}  // namespace tarvel::command_manager
