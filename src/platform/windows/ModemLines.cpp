/*
 * Drives a serial port's RTS and DTR lines through the system's escape call, and every caller gets
 * the same shared instance.
 */
#include "platform/ModemLines.h"

#include <windows.h>

namespace tarvel::platform {
namespace {

// Gives 1 when the system accepted the change and 0 when it refused it.
int escape(SerialHandle handle, DWORD function) { return ::EscapeCommFunction(handle, function) ? 1 : 0; }

class CommModemLines final : public ModemLines {
public:
    int setRts(SerialHandle handle, bool on) override { return escape(handle, on ? SETRTS : CLRRTS); }
    int setDtr(SerialHandle handle, bool on) override { return escape(handle, on ? SETDTR : CLRDTR); }
};

}  // namespace

std::shared_ptr<ModemLines> systemModemLines() {
    static const auto lines = std::make_shared<CommModemLines>();
    return lines;
}

}  // namespace tarvel::platform
