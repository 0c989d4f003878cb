#pragma once
// How the serial line of a channel is set up: the record, its JSON form ("serialPortSettings"
// of a "channelInfo"), its validation and the name tables that turn its texts into port settings.

#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "communication/hart/EnumTable.h"

namespace tarvel::communication_server::comm_port {

enum class StopBits : int { ONE = 0, ONE_POINT_FIVE = 1, TWO = 2 };
enum class Parity : int { NONE = 0, ODD = 1, EVEN = 2 };
enum class FlowControl : int {
    NONE = 0,
    SOFTWARE = 1,  ///< XON/XOFF
    HARDWARE = 2,  ///< CTS/RTS handshake by the port
    RTS_CTS = 3,   ///< no flow control at the port; the program keys RTS around each write
};
/// What the port itself is told to do about flow control.
enum class PortFlowControl : int { NONE = 0, SOFTWARE = 1, HARDWARE = 2 };

// clang-format off
/// The line speeds a client may ask for, in bit/s. 0 and 64 pass validation; the port may
/// still refuse them when it is opened.
inline constexpr int baudRates[] = {0, 64, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600};
/// Data bits per character.
inline constexpr int byteSizes[] = {5, 6, 7, 8};

inline constexpr hart_protocol::EnumName<StopBits> stopBitsNames[] = {
    {"one",            StopBits::ONE},
    {"one_point_five", StopBits::ONE_POINT_FIVE},
    {"two",            StopBits::TWO},
};
inline constexpr hart_protocol::EnumName<Parity> parityNames[] = {
    {"none", Parity::NONE},
    {"odd",  Parity::ODD},
    {"even", Parity::EVEN},
};
inline constexpr hart_protocol::EnumName<FlowControl> flowControlNames[] = {
    {"none",     FlowControl::NONE},
    {"software", FlowControl::SOFTWARE},
    {"hardware", FlowControl::HARDWARE},
    {"rts_cts",  FlowControl::RTS_CTS},
};

struct PortFlowControlRow {
    FlowControl flowControl;
    PortFlowControl mode;
};
inline constexpr PortFlowControlRow portFlowControl[] = {
    {FlowControl::NONE,     PortFlowControl::NONE},
    {FlowControl::SOFTWARE, PortFlowControl::SOFTWARE},
    {FlowControl::HARDWARE, PortFlowControl::HARDWARE},
    {FlowControl::RTS_CTS,  PortFlowControl::NONE},
};
// clang-format on

/// Whether a table of numbers holds the value.
template <std::size_t N>
constexpr bool holds(const int (&table)[N], int value) {
    for (const int entry : table) {
        if (entry == value) return true;
    }
    return false;
}

/// The port's mode for a flow control; Generic 3 when the table has no row for it.
PortFlowControl portFlowControlOf(FlowControl flowControl);

struct SerialPortSettings {
    std::string name;                  ///< the port as the system lists it; also the channel's name
    int baudRate = 1200;               ///< bit/s, applied unchanged
    int byteSize = 8;                  ///< data bits per character
    std::string stopBits = "one";      ///< a name of stopBitsNames
    std::string parity = "odd";        ///< a name of parityNames
    std::string flowControl = "rts_cts";  ///< a name of flowControlNames

    /// True when the port may be opened with these settings; otherwise false with `out` =
    /// CommunicationServer 12. The name only has to hold more than white space; it is kept as
    /// it is. Neither throws nor logs.
    bool validate(std::error_code& out) const;
};

bool operator==(const SerialPortSettings& a, const SerialPortSettings& b);
inline bool operator!=(const SerialPortSettings& a, const SerialPortSettings& b) { return !(a == b); }

/// Writes {"name", "baudRate", "byteSize", "stopBits", "parity", "flowControl"}.
void to_json(nlohmann::json& json, const SerialPortSettings& settings);
/// Reads every field from an object, a missing key giving the built-in default (never the
/// previous value). Anything but an object, and a present key of another type (null included),
/// is the JSON library's type_error; an integer that does not fit an int is its out_of_range.
void from_json(const nlohmann::json& json, SerialPortSettings& settings);

}  // namespace tarvel::communication_server::comm_port
