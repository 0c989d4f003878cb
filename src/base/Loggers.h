#pragma once
// The module loggers. Each exists from process start, before any configuration is read:
// a colour console logger registered in spdlog's registry under its name. The logging set-up
// gives the module loggers their configured level and sinks at each pass; "cout" stays as it is.

#include <memory>

#include <spdlog/logger.h>

namespace tarvel::zef_server::loggers {

/// Console-only messages for the operator; pattern "%^%v%$", level info, never reconfigured.
const std::shared_ptr<spdlog::logger>& cout();
/// Process entry, reload loop, configuration file reading.
const std::shared_ptr<spdlog::logger>& zefServer();
/// HART modem channel; level trace and pattern "[%T.%f] [%t] %^%v%$" until set up.
const std::shared_ptr<spdlog::logger>& hartDriver();
/// Communication server, channel tasks, channel store, event loops; like "HartDriver" until set up.
const std::shared_ptr<spdlog::logger>& commManager();
/// Device-description repository.
const std::shared_ptr<spdlog::logger>& ddRepoManager();
/// Settings store; has no sinks at all until set up.
const std::shared_ptr<spdlog::logger>& settingsManager();
/// Helpers.
const std::shared_ptr<spdlog::logger>& helpers();
/// Web server.
const std::shared_ptr<spdlog::logger>& webServer();
/// JSON-RPC dispatcher and commands.
const std::shared_ptr<spdlog::logger>& commandManager();

}  // namespace tarvel::zef_server::loggers
