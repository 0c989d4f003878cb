#include "config/Logging.h"

#include <chrono>
#include <exception>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "base/Loggers.h"
#include "config/LogFileSink.h"
#include "helpers/Files.h"

namespace tarvel::zef_server {

using startup::GetterBase;
using startup::config::LogLevel;
using startup::config::LogSinks;
using startup::config::ParameterId;
using Sink = std::shared_ptr<spdlog::sinks::sink>;

std::string getConfigValue(const std::shared_ptr<GetterBase>& config, ParameterId id) {
    return config->getValue(startup::config::parameterName(id));
}

Sink makeRotatingFileSink(const std::shared_ptr<GetterBase>& config, ParameterId fileId, ParameterId sizeId,
                          ParameterId countId, ParameterId folderId, const std::string& pattern) {
    const auto name = getConfigValue(config, fileId);
    const int size = std::stoi(getConfigValue(config, sizeId));
    const int count = std::stoi(getConfigValue(config, countId));
    // An absolute file name replaces the folder.
    const auto path = helpers::utf8ToPath(getConfigValue(config, folderId)) / helpers::utf8ToPath(name);
    try {
        // Creates the missing folders and opens for appending; refuses a size of 0 and a file that
        // is not the log's own.
        auto sink = std::make_shared<LogFileSink>(path, static_cast<std::size_t>(size), static_cast<std::size_t>(count));
        sink->set_pattern(pattern);
        return sink;
    } catch (const std::exception& e) {
        loggers::cout()->error("File log opening: {}\n  --Startup. {}", helpers::pathToUtf8(path), e.what());
        return nullptr;
    }
}

Sink makeConsoleSink(const std::shared_ptr<GetterBase>&, const std::string& pattern) {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    sink->set_pattern(pattern);
    return sink;
}

void applyLogLevel(const std::shared_ptr<spdlog::logger>& logger, LogLevel level) {
    // spdlog knows no "none" and turns any unknown name into off, which is what "none" means.
    logger->set_level(spdlog::level::from_str(startup::config::enumToName(level)));
}

LogSinks availableSinks(LogSinks wanted, bool noFileSink, bool noConsoleSink) {
    const bool file = (wanted == LogSinks::file || wanted == LogSinks::file_screen) && !noFileSink;
    const bool screen = (wanted == LogSinks::screen || wanted == LogSinks::file_screen) && !noConsoleSink;
    if (file && screen) return LogSinks::file_screen;
    if (file) return LogSinks::file;
    if (screen) return LogSinks::screen;
    return LogSinks::none;
}

void setLoggerSinks(const std::shared_ptr<spdlog::logger>& logger, LogSinks sinks, const Sink& fileSink,
                    const Sink& consoleSink) {
    auto& list = logger->sinks();
    list.clear();
    if (sinks == LogSinks::file || sinks == LogSinks::file_screen) list.push_back(fileSink);
    if (sinks == LogSinks::screen || sinks == LogSinks::file_screen) list.push_back(consoleSink);
}

void setupLogger(const std::shared_ptr<GetterBase>& config, const std::shared_ptr<spdlog::logger>& logger,
                 ParameterId levelId, ParameterId sinksId, const Sink& fileSink, const Sink& consoleSink) {
    applyLogLevel(logger, startup::config::nameToEnum<LogLevel>(getConfigValue(config, levelId)));
    const auto wanted = startup::config::nameToEnum<LogSinks>(getConfigValue(config, sinksId));
    setLoggerSinks(logger, availableSinks(wanted, !fileSink, !consoleSink), fileSink, consoleSink);
    // The periodic flush alone would lose the last seconds to a crash, and with them the lines
    // that explain it.
    logger->flush_on(spdlog::level::warn);
}

void initLogging(const std::shared_ptr<GetterBase>& config) {
    const Sink appFile = makeRotatingFileSink(config, ParameterId::appLogFile, ParameterId::appLogFileSize,
                                              ParameterId::appLogFileCount, ParameterId::logFolder,
                                              kFileLogPattern);
    // One file, one sink: two sinks appending to one file would interleave and rotate it twice.
    // The HART size and count then do not apply, so a sink is not even tried with them.
    const bool oneFile =
        getConfigValue(config, ParameterId::hartLogFile) == getConfigValue(config, ParameterId::appLogFile);
    const Sink hartFile = oneFile ? appFile
                                  : makeRotatingFileSink(config, ParameterId::hartLogFile,
                                                         ParameterId::hartLogFileSize, ParameterId::hartLogFileCount,
                                                         ParameterId::logFolder, kFileLogPattern);
    const Sink console = makeConsoleSink(config, kConsoleLogPattern);

    // The flush worker walks every logger's sink list, which is replaced below without a lock.
    spdlog::flush_every(std::chrono::seconds(0));

    const struct {
        const std::shared_ptr<spdlog::logger>& logger;
        ParameterId level;
        ParameterId sinks;
        const Sink& file;
    } modules[] = {
        {loggers::zefServer(), ParameterId::srvLogLevel, ParameterId::srvLogSinks, appFile},
        {loggers::hartDriver(), ParameterId::hartLogLevel, ParameterId::hartLogSinks, hartFile},
        {loggers::commManager(), ParameterId::commLogLevel, ParameterId::commLogSinks, appFile},
        {loggers::ddRepoManager(), ParameterId::ddLogLevel, ParameterId::ddLogSinks, appFile},
        {loggers::settingsManager(), ParameterId::setLogLevel, ParameterId::setLogSinks, appFile},
        {loggers::helpers(), ParameterId::helpLogLevel, ParameterId::helpLogSinks, appFile},
        {loggers::webServer(), ParameterId::webLogLevel, ParameterId::webLogSinks, appFile},
        {loggers::commandManager(), ParameterId::cmdLogLevel, ParameterId::cmdLogSinks, appFile},
    };
    for (const auto& module : modules) {
        setupLogger(config, module.logger, module.level, module.sinks, module.file, console);
    }

    const int period = std::stoi(getConfigValue(config, ParameterId::logFlushTimeout));
    // A period of 0 (or less) starts no worker.
    spdlog::flush_every(std::chrono::seconds(period > 0 ? period : 0));
}

}  // namespace tarvel::zef_server
