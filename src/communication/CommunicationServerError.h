#pragma once
// "CommunicationServer": the errors of channel requests, raised by the channel manager, the
// channel tasks and the channels, and carried back to the requester in the task's result.

#include <system_error>

namespace tarvel::communication_server {

enum class CommunicationServerError : int {
    CHANNEL_ID_NOT_FOUND = 1,   ///< "Channel id does not exist"
    CHANNEL_ID_EXISTS = 2,      ///< "Channel id already exists"
    TOO_MANY_CHANNELS = 3,      ///< "Too many channels created"
    COMM_ERROR = 4,             ///< "CommError"
    COMM_FAIL = 5,              ///< "CommFail"
    OPEN_CHANNEL_ERROR = 6,     ///< "Open channel error"
    SETTINGS_NOT_APPLIED = 7,   ///< "Channel settings were not applied"
    CLOSE_CHANNEL_ERROR = 8,    ///< "Close channel error"
    CHANNEL_IS_OPEN = 9,        ///< "Channel is open"
    CHANNEL_IS_CLOSED = 10,     ///< "Channel is closed"
    RESOURCE_IN_USE = 11,       ///< "Resource in use"
    INVALID_PARAMS = 12,        ///< "Invalid params"; this and every larger value is INTERNAL
    IMPOSSIBLE_ERROR = 13,      ///< "CommunicationServer: impossible error"
};

/// The one "CommunicationServer" category object.
const std::error_category& errorCategory();

std::error_code make_error_code(int value);
inline std::error_code make_error_code(CommunicationServerError e) {
    return make_error_code(static_cast<int>(e));
}

}  // namespace tarvel::communication_server

namespace std {
template <>
struct is_error_code_enum<tarvel::communication_server::CommunicationServerError> : true_type {};
}  // namespace std
