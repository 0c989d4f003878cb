#pragma once
// A full disk, as far as this process can tell: while it lives, no file may grow past the
// limit and a write beyond it fails with EFBIG (root is not exempt, unlike permissions).
// Linux only: a test that needs it includes it under #ifndef _WIN32 and skips on Windows with
// the reason (GTEST_SKIP).

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace tarvel::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // else the write kills the process
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

}  // namespace tarvel::test
