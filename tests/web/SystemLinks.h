#pragma once
// Symbolic links made, and entries swapped by rename, as another program of the machine does it.
// On Linux directly. Under wine through the Linux system's own programs: wine makes no links
// (CreateSymbolicLinkW does nothing) and its rename moves what a link names, not the link; its
// files are Linux files, so the links that the server meets there are Linux links. On Windows
// itself links need a privilege, and the tests that need them are skipped.
//
// Wine also deletes what a link names, not the link: a folder removed whole from there would
// take the links' targets with it. So the links go again, as links, before the test's folder
// does, and under wine a link may only lead into the temporary folder.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvel::test {

/// Links that exist while the object lives.
class SystemLinks {
public:
    /// False where links cannot be made (Windows itself).
    static bool available() {
#ifdef _WIN32
        return underWine();
#else
        return true;
#endif
    }

    /// A link `at` holding `target` as written (relative to its folder, or absolute).
    struct Link {
        std::filesystem::path target;
        std::filesystem::path at;
    };

    explicit SystemLinks(std::vector<Link> links) : links(std::move(links)) {
#ifdef _WIN32
        std::string script;
        for (const auto& link : this->links) {
            const bool relative = !link.target.has_root_name() && !link.target.has_root_directory();
            if (!insideTemporaryFolder(relative ? link.at.parent_path() / link.target : link.target)) {
                throw std::logic_error("a link out of the temporary folder: " + link.target.string());
            }
            const auto target = relative ? link.target.generic_string() : unixName(link.target);
            script += "ln -s '" + target + "' '" + unixName(link.at) + "' && ";
        }
        runToTheEnd(script);
#else
        for (const auto& link : this->links) std::filesystem::create_symlink(link.target, link.at);
#endif
    }

    ~SystemLinks() {
#ifdef _WIN32
        std::string script;
        try {
            for (const auto& link : links) script += "rm -f '" + unixName(link.at) + "'; ";
            runToTheEnd(script);
        } catch (const std::exception&) {
            // Left behind, they lead only into the temporary folder.
        }
#else
        for (const auto& link : links) {
            std::error_code ignored;
            std::filesystem::remove(link.at, ignored);
        }
#endif
    }
    SystemLinks(const SystemLinks&) = delete;
    SystemLinks& operator=(const SystemLinks&) = delete;

    /// While it lives, each place is swapped without pause with its ".link" beside it, by
    /// rename (the place goes aside as ".aside", the link takes its name, then back); each
    /// ends as it began.
    class Swapper {
    public:
        explicit Swapper(std::vector<std::filesystem::path> places) : places(std::move(places)) {
            for (const auto& place : this->places) {
#ifdef _WIN32
                const auto name = unixName(place);
                start("while [ ! -e '" + unixName(marker(place, ".stop")) + "' ]; do mv '" + name + "' '" + name +
                      ".aside' && mv '" + name + ".link' '" + name + "' && mv '" + name + "' '" + name +
                      ".link' && mv '" + name + ".aside' '" + name + "' || break; done; touch '" +
                      unixName(marker(place, ".stopped")) + "'");
#else
                threads.emplace_back([this, place] {
                    auto link = place;
                    link += ".link";
                    auto aside = place;
                    aside += ".aside";
                    while (!stopping) {
                        std::filesystem::rename(place, aside);
                        std::filesystem::rename(link, place);
                        std::filesystem::rename(place, link);
                        std::filesystem::rename(aside, place);
                    }
                });
#endif
            }
        }
        ~Swapper() {
            stopping = true;
            for (auto& thread : threads) thread.join();
#ifdef _WIN32
            for (const auto& place : places) std::ofstream(marker(place, ".stop")).close();
            for (const auto& place : places) {
                waitFor(marker(place, ".stopped"));
                std::filesystem::remove(marker(place, ".stop"));
                std::filesystem::remove(marker(place, ".stopped"));
            }
#endif
        }
        Swapper(const Swapper&) = delete;
        Swapper& operator=(const Swapper&) = delete;

    private:
        static std::filesystem::path marker(const std::filesystem::path& place, const char* suffix) {
            auto name = place;
            name += suffix;
            return name;
        }

        std::vector<std::filesystem::path> places;
        std::atomic<bool> stopping{false};
        std::vector<std::thread> threads;
    };

private:
    std::vector<Link> links;

#ifdef _WIN32
    static bool underWine() {
        return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    }

    static bool insideTemporaryFolder(const std::filesystem::path& path) {
        const auto folder = std::filesystem::temp_directory_path().lexically_normal();
        const auto normal = std::filesystem::absolute(path).lexically_normal();
        const auto rest = normal.lexically_relative(folder);
        return !rest.empty() && *rest.begin() != "..";
    }

    /// The Linux name of a path of wine's.
    static std::string unixName(const std::filesystem::path& path) {
        using Convert = char*(__cdecl*)(const wchar_t*);
        const auto convert = reinterpret_cast<Convert>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char* name = convert != nullptr ? convert(std::filesystem::absolute(path).c_str()) : nullptr;
        if (name == nullptr) throw std::runtime_error("no Linux name for " + path.string());
        std::string text(name);
        ::HeapFree(::GetProcessHeap(), 0, name);
        return text;
    }

    /// Starts a Linux shell on `script`.
    static void start(const std::string& script) {
        std::wstring command = L"/bin/sh -c \"" + std::filesystem::path(script).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Wine gives no handles for a Linux process: what it leaves there is not to be closed.
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process)) {
            throw std::runtime_error("cannot start the Linux shell");
        }
    }

    /// Runs `script` to its end: wine gives no end of a Linux process to wait for, so the
    /// script says it is done with a file of its own.
    static void runToTheEnd(const std::string& script) {
        static std::atomic<int> counter{0};
        const auto done = std::filesystem::temp_directory_path() /
                          ("zef-links-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        start(script + "touch '" + unixName(done) + "'");
        waitFor(done);
        std::filesystem::remove(done);
    }

    static void waitFor(const std::filesystem::path& marker) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(marker)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the Linux shell did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
#endif
};

}  // namespace tarvel::test
