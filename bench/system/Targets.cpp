/*
 * Starts one of three kinds of server as a Target and puts the small file into its app folder,
 * then reads each process's /proc status for resident memory, peak memory and thread counts.
 * startTarget picks the kind from the Build: nginx, the bare server or zefserver, each optionally
 * pinned to cores through taskset. Sampler polls a running Target from its own thread every 100 ms
 * and keeps the largest figures until it is destroyed, so the Target must outlive its Sampler.
 */
#include "Targets.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "Nginx.h"
#include "Processes.h"

namespace tarvel::bench {

namespace fs = std::filesystem;

namespace {

/// A field of /proc/<pid>/status as a number ("VmRSS" in KiB, "Threads"); 0 when gone.
long statusField(pid_t pid, const std::string& name) {
    // A process that has exited leaves no status file, so the loop reads nothing and the result is
    // 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matching "VmRSS:" rather than "VmRSS" keeps a longer field name from matching, and atol
        // skips the tab and spaces before the number.
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atol(line.c_str() + name.size() + 1);
    }
    return 0;
}

std::vector<std::string> launcherOn(const std::string& cores) {
    // With no cores the server is started directly; otherwise its command is prefixed with taskset
    // -c cores, so the pinning holds from its first instruction.
    if (cores.empty()) return {};
    return {"/usr/bin/taskset", "-c", cores};
}

class ZefTarget final : public Target {
public:
    ZefTarget(const fs::path& program, const fs::path& folder, const std::string& cores)
        : server(program, true, folder, {}, launcherOn(cores)), folder(folder) {}
    int port() const override { return server.port; }
    std::vector<pid_t> processes() const override { return {server.pid()}; }
    fs::path appFolder() const override { return folder / "Html"; }
    bool isNginx() const override { return false; }
    // VmHWM is in KiB and the result is decimal MB, e.g. 51200 KiB → 52428800 bytes → 52.4288 MB.
    double peakMB() const override { return static_cast<double>(statusField(server.pid(), "VmHWM")) * 1024 / 1e6; }

private:
    Server server;
    fs::path folder;
};

/// `folder` emptied, with an empty app folder in it.
fs::path freshAppFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder / "Html");
    return folder / "Html";
}

class BareTarget final : public Target {
public:
    BareTarget(const fs::path& program, const fs::path& folder, const std::string& cores)
        : folder(folder), server(program, false, folder, {freshAppFolder(folder).string()}, launcherOn(cores)) {}
    int port() const override { return server.port; }
    std::vector<pid_t> processes() const override { return {server.pid()}; }
    fs::path appFolder() const override { return folder / "Html"; }
    bool isNginx() const override { return false; }
    double peakMB() const override { return static_cast<double>(statusField(server.pid(), "VmHWM")) * 1024 / 1e6; }

private:
    fs::path folder;
    Server server;
};

class NginxTarget final : public Target {
public:
    NginxTarget(const fs::path& program, const std::string& cores, const NginxSettings& settings)
        : server(program, launcherOn(cores), settings) {}
    int port() const override { return server.port; }
    std::vector<pid_t> processes() const override { return server.processes(); }
    fs::path appFolder() const override { return server.appFolder(); }
    bool isNginx() const override { return true; }
    // Each process's own peak counts the pages they share again; the sampled sum is used.
    double peakMB() const override { return -1; }

private:
    NginxServer server;
};

}  // namespace

double Target::residentMiB() const {
    long kib = 0;
    // Processes that have exited count as 0 KiB, e.g. 2048 + 1024 KiB → 3.0 MiB.
    for (const pid_t pid : processes()) kib += statusField(pid, "VmRSS");
    return static_cast<double>(kib) / 1024;
}

void Target::provideFile(const std::string& name, std::size_t size) const {
    const auto path = appFolder() / name;
    // Only the size is compared, so an existing file of the right length is reused whatever its
    // bytes.
    if (fs::exists(path) && fs::file_size(path) == size) return;
    std::ofstream file(path, std::ios::binary);
    const std::string piece(1u << 20, 'f');
    // Writes whole 1 MiB pieces and then the remainder, e.g. 2048 bytes is a single write of 2048;
    // a size of 0 leaves an empty file.
    for (std::size_t written = 0; written < size; written += piece.size()) {
        file.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), size - written)));
    }
    file.close();
    // Mode 0644, so server processes running as another user can still read it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

std::unique_ptr<Target> startTarget(const Build& build, const fs::path& work, const std::string& cores,
                                    const NginxSettings& nginx) {
    std::unique_ptr<Target> target;
    // nginx is tested before bare, so a Build with both flags starts nginx.
    if (build.nginx) {
        target = std::make_unique<NginxTarget>(build.program, cores, nginx);
    } else if (build.bare) {
        target = std::make_unique<BareTarget>(build.program, work / build.label, cores);
    } else {
        target = std::make_unique<ZefTarget>(build.program, work / build.label, cores);
    }
    // The leading '/' is dropped because joining an absolute path with / would replace the app
    // folder instead of appending to it.
    target->provideFile(kSmallFile.substr(1), kSmallSize);
    return target;
}

Sampler::Sampler(const Target& target) {
    // The thread holds this and a reference to target, which is why the destructor must join it
    // before either goes away.
    sampler = std::thread([this, &target] {
        while (running) {
            long rss = 0;
            int count = 0;
            int processCount = 0;
            for (const pid_t pid : target.processes()) {
                rss += statusField(pid, "VmRSS");
                count += static_cast<int>(statusField(pid, "Threads"));
                ++processCount;
            }
            // Only this thread writes these atomics, so a separate load followed by a store keeps
            // the maximum.
            peakKiB = std::max<long>(peakKiB, rss);
            threads = std::max(threads.load(), count);
            processes = std::max(processes.load(), processCount);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

Sampler::~Sampler() {
    running = false;
    // Setting running first lets the loop end after its current sleep, so destruction can wait up
    // to about 100 ms.
    sampler.join();
}

}  // namespace tarvel::bench
