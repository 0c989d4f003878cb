/*
 * Reads a terminal's output and input speeds through the kernel's TCGETS2 request; zeros when the
 * ioctl fails.
 */
#include "LineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tarvel::test {

LineSpeed lineSpeed(int fd) {
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) != 0) return {};
    return {line.c_ospeed, line.c_ispeed};
}

}  // namespace tarvel::test
