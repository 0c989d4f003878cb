#pragma once
// What a pass's start has to tell before its log is set up (a word on the command line that
// names nothing, a configuration file that cannot be read): each message goes to the console at
// once and is kept, and once the logging set-up has run the kept ones go to the "ZefServer" log
// as well. Main thread, one per pass.

#include <string>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace tarvel::zef_server::startup {

class StartupNotes {
public:
    /// On "cout" now, kept for the log.
    void warn(const std::string& text);
    void error(const std::string& text);

    /// The kept messages, in their order, to the sinks of the "ZefServer" logger other than its
    /// console (which showed them when they came), at that logger's level; then forgets them.
    /// After the logging set-up.
    void writeToLog();

private:
    std::vector<std::pair<spdlog::level::level_enum, std::string>> kept;
};

}  // namespace tarvel::zef_server::startup
