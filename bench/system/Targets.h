#pragma once
// The servers the load benchmark compares, each started afresh for a figure: a zefserver build
// (the new one, the one before), the bare Beast server (bare_http_server) or nginx; and what /proc tells of their memory and threads while
// a flood runs.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Nginx.h"

namespace tarvel::bench {

struct Build {
    std::string label;  ///< the column: "before", "new", "bare", "nginx"
    std::filesystem::path program;
    bool nginx = false;
    bool bare = false;
};

/// The small file of the app folder that the honest clients read.
inline const std::string kSmallFile = "/small.js";
constexpr std::size_t kSmallSize = 2048;

class Target {
public:
    virtual ~Target() = default;
    virtual int port() const = 0;
    /// Its processes (nginx: the master and its workers).
    virtual std::vector<pid_t> processes() const = 0;
    virtual std::filesystem::path appFolder() const = 0;
    virtual bool isNginx() const = 0;
    /// Peak resident memory since the start in MB, where the system keeps it (VmHWM); else -1.
    virtual double peakMB() const = 0;

    /// Resident memory now in MiB, summed over its processes (VmRSS).
    double residentMiB() const;

    /// Writes `name` of `size` bytes into the app folder, once.
    void provideFile(const std::string& name, std::size_t size) const;
};

/// Starts `build` with a folder of its own under `work`, the small file in its app folder; on
/// `cores` only (taskset -c, from its start on) unless that is empty; nginx as `nginx` says.
std::unique_ptr<Target> startTarget(const Build& build, const std::filesystem::path& work, const std::string& cores = "",
                                    const NginxSettings& nginx = {});

/// Samples the resident memory and threads of a target's processes every 100 ms: the most seen
/// (summed over the processes) until stopped.
class Sampler {
public:
    explicit Sampler(const Target& target);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    double peakMB() const { return peakKiB * 1024 / 1e6; }
    int maxThreads() const { return threads; }
    int maxProcesses() const { return processes; }

private:
    std::atomic<bool> running{true};
    std::atomic<long> peakKiB{0};
    std::atomic<int> threads{0};
    std::atomic<int> processes{0};
    std::thread sampler;
};

}  // namespace tarvel::bench
