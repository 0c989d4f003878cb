#pragma once
// nginx beside zefserver in the load benchmark: an instance of its own on a free port above
// 1024, with its prefix, configuration, logs and app folder in a temporary folder that goes with
// it; started in the foreground (no daemon), the system's configuration untouched. It serves the
// app folder's files and answers POST "/rpc" with the bytes zefserver answers a "ping" with, once
// it has read the whole body (up to 64 MiB); otherwise Debian's default settings (a worker a
// core, 768 connections a worker, timeouts of 60 s, keep-alive 65 s).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/ServerProcess.h"

namespace tarvel::bench {

/// The nginx program; when missing, Debian's nginx-light (or else nginx) is installed with
/// apt-get first. Nothing when it cannot be had. (A package install on a machine run by
/// systemd also starts the system's own nginx service, on port 80; this one does not use it.)
std::optional<std::filesystem::path> nginxProgram();

/// What a comparison may set apart from Debian's defaults.
struct NginxSettings {
    int workers = 0;  ///< 0: a worker a core ("auto")
    bool accessLog = true;
};

class NginxServer {
public:
    /// A `launcher` (a program and its arguments, e.g. taskset) runs nginx in its place; it must
    /// exec nginx under its own pid.
    explicit NginxServer(const std::filesystem::path& program, const std::vector<std::string>& launcher = {},
                         const NginxSettings& settings = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    /// Its master process and workers.
    std::vector<pid_t> processes() const;
    /// The folder it serves at "/".
    std::filesystem::path appFolder() const { return prefix / "html"; }

    int port = 0;

private:
    std::filesystem::path prefix;
    std::unique_ptr<test::ServerProcess> process;
};

}  // namespace tarvel::bench
