#pragma once
// Runs a piece of a test in a forked copy of the test process: for a second process on the same
// files, for a process with a controlling terminal, or for one that is not root. Fork only while
// the test process has one thread: the child has just the thread that forked.
// Linux only: a test that needs it includes it under #ifndef _WIN32 and skips on Windows with
// the reason (GTEST_SKIP).

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace tarvel::test {

class ChildProcess {
public:
    /// How the child runs: as the test's own user, or as "nobody" when the test runs as root
    /// (permissions do not stop root).
    enum class User { Same, Unprivileged };

    /// Starts `body` in the child. The body reports what went wrong as text (empty when all was
    /// well); what it throws is reported as well.
    explicit ChildProcess(const std::function<std::string()>& body, User user = User::Same) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            ::close(fds[0]);
            std::string report;
            try {
                if (user == User::Unprivileged && ::geteuid() == 0) dropRoot();
                report = body();
            } catch (const std::exception& e) {
                report = std::string("threw: ") + e.what();
            } catch (...) {
                report = "threw something";
            }
            const char* data = report.data();
            for (auto left = report.size(); left > 0;) {
                const auto n = ::write(fds[1], data, left);
                if (n <= 0) break;
                data += n;
                left -= static_cast<std::size_t>(n);
            }
            ::_exit(0);  // no destructors, no leak report: they belong to the parent
        }
        ::close(fds[1]);
        reportFd = fds[0];
    }
    ~ChildProcess() {
        if (pid > 0) (void)wait();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Waits for the child; what it reported, or how it ended when it did not end normally.
    std::string wait() {
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = ::read(reportFd, buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
        ::close(reportFd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        if (!WIFEXITED(status)) return "the child ended abnormally (" + std::to_string(status) + ")";
        return report;
    }

private:
    static void dropRoot() {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            throw std::runtime_error("cannot become nobody");
        }
    }

    pid_t pid = -1;
    int reportFd = -1;
};

}  // namespace tarvel::test
