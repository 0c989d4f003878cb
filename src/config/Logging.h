#pragma once
// The logging set-up of one pass: file and console sinks made from the configuration, and the
// level and sinks of every module logger. "cout" is never touched. Runs on the main thread
// before the pass's components exist, so no other thread logs while sinks are replaced.

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "config/ConfigEnums.h"
#include "config/ConfigParameters.h"
#include "config/GetterBase.h"

namespace tarvel::zef_server {

inline constexpr const char* kFileLogPattern = "%^[%L][%Y-%m-%d %H:%M:%S.%f] [%t] [%n] %v%$";
inline constexpr const char* kConsoleLogPattern = "%^[%l][%Y-%m-%d %H:%M:%S.%f] [%t] [%n]%$ %v";

/// Gives every module logger the level and sinks the configuration asks for, and restarts the
/// periodic flush with `logFlushTimeout` seconds (none for 0). A file that cannot be opened is
/// reported on "cout" and left out; its loggers go on without it.
void initLogging(const std::shared_ptr<startup::GetterBase>& config);

/// The parameter's text; std::out_of_range or std::bad_optional_access when there is none.
std::string getConfigValue(const std::shared_ptr<startup::GetterBase>& config,
                           startup::config::ParameterId id);

/// A rotating file sink (LogFileSink.h) on folder / file that formats with `pattern`; empty,
/// after a message on "cout", when it cannot be made.
std::shared_ptr<spdlog::sinks::sink> makeRotatingFileSink(
    const std::shared_ptr<startup::GetterBase>& config, startup::config::ParameterId fileId,
    startup::config::ParameterId sizeId, startup::config::ParameterId countId,
    startup::config::ParameterId folderId, const std::string& pattern);

/// A colour console sink on standard output (colour only on a terminal); `config` is not read.
std::shared_ptr<spdlog::sinks::sink> makeConsoleSink(const std::shared_ptr<startup::GetterBase>& config,
                                                     const std::string& pattern);

/// Level and sinks of one logger from its two parameters; Generic TYPE_CONVERSION_ERROR for a
/// name outside its table.
void setupLogger(const std::shared_ptr<startup::GetterBase>& config, const std::shared_ptr<spdlog::logger>& logger,
                 startup::config::ParameterId levelId, startup::config::ParameterId sinksId,
                 const std::shared_ptr<spdlog::sinks::sink>& fileSink,
                 const std::shared_ptr<spdlog::sinks::sink>& consoleSink);

/// LogLevel::none switches the logger off.
void applyLogLevel(const std::shared_ptr<spdlog::logger>& logger, startup::config::LogLevel level);

/// What is left of the wanted target once the sinks that were not made are dropped.
startup::config::LogSinks availableSinks(startup::config::LogSinks wanted, bool noFileSink, bool noConsoleSink);

/// Replaces the logger's sink list: the file sink, the console sink, both (file first) or none.
void setLoggerSinks(const std::shared_ptr<spdlog::logger>& logger, startup::config::LogSinks sinks,
                    const std::shared_ptr<spdlog::sinks::sink>& fileSink,
                    const std::shared_ptr<spdlog::sinks::sink>& consoleSink);

}  // namespace tarvel::zef_server
