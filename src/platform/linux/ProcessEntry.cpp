#include "platform/ProcessEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A launcher may start the server with standard input, output or error closed. The next file
// the process opens would then take that number (the interrupt pipe, say), and console output
// would go into it. The null device fills each gap first, as daemons do: before main and before
// every static object of the program (priority 101 runs first), any of which might open a file.
__attribute__((constructor(101))) void openMissingStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the one missing, as the ones below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::programEntry(argc, argv); }
