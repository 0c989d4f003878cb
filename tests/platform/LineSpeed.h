#pragma once
// The speed a terminal's line is set to, as the kernel holds it: the C library's termios cannot
// tell a rate without a standard constant (64 bit/s), the kernel's termios2 can. Its own unit,
// as <termios.h> and the kernel's header cannot meet in one.

namespace tarvel::test {

/// Output and input speed in bit/s; 0 when they cannot be read.
struct LineSpeed {
    unsigned output = 0;
    unsigned input = 0;
};
LineSpeed lineSpeed(int fd);

}  // namespace tarvel::test
