#pragma once
// "ping" and "getServerVersion": answers of the server itself, whatever the params.

#include <string>

#include "api/CommandBase.h"

namespace tarvel::command_manager {

/// {"value":"pong"}.
class PingCommand final : public CommandBase {
public:
    std::string execute(const std::string& params) override;
};

/// The version as five strings: {"build", "commit", "major", "minor", "patch"}.
class VersionCommand final : public CommandBase {
public:
    std::string execute(const std::string& params) override;
};

}  // namespace tarvel::command_manager
