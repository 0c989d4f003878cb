/*
 * Sets or clears a serial line's RTS or DTR through the TIOCMBIS and TIOCMBIC ioctls, behind the
 * ModemLines interface.
 */
#include "platform/ModemLines.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace tarvel::platform {
namespace {

int switchLine(SerialHandle handle, int line, bool on) {
    // Gives 1 when the ioctl succeeds and 0 on any failure.
    return ::ioctl(handle, on ? TIOCMBIS : TIOCMBIC, &line) == 0 ? 1 : 0;
}

class TerminalModemLines final : public ModemLines {
public:
    int setRts(SerialHandle handle, bool on) override { return switchLine(handle, TIOCM_RTS, on); }
    int setDtr(SerialHandle handle, bool on) override { return switchLine(handle, TIOCM_DTR, on); }
};

}  // namespace

std::shared_ptr<ModemLines> systemModemLines() {
    // A single instance is made on the first call and shared by every caller after.
    static const auto lines = std::make_shared<TerminalModemLines>();
    return lines;
}

}  // namespace tarvel::platform
