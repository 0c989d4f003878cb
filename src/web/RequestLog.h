#pragma once
// What a client sent, as it may go into the log: a header value or a target may hold any byte
// but CR and LF, and an escape sequence or a bell written raw would act on the terminal that
// shows the log.

#include <string>
#include <string_view>

namespace tarvel::web_server {

/// The text with every control character (below 0x20, and 0x7F) written as "\xNN", upper-case
/// hex, and a backslash as "\\", so that the line tells what came; other bytes unchanged.
std::string escapeForLog(std::string_view text);

}  // namespace tarvel::web_server
