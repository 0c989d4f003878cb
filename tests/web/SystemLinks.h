#pragma once
// Symbolic links made, and entries swapped by rename, as another program of the machine does it.
// On Linux directly. Under wine through the Linux system's own programs (support/LinuxShell.h):
// wine makes no links and its rename moves what a link names, not the link; its files are Linux
// files, so the links that the server meets there are Linux links. On Windows itself links need
// a privilege, and the tests that need them are skipped.
//
// Wine also deletes what a link names, not the link. Nothing of the tests deletes through one
// (support/RemoveTree.h), and, should anything else, under wine a link may only lead strictly
// inside the temporary folder, as resolved by Linux.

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
#include "support/LinuxShell.h"
#endif

namespace tarvel::test {

/// Links that exist while the object lives.
class SystemLinks {
public:
    /// False where links cannot be made (Windows itself).
    static bool available() {
#ifdef _WIN32
        return linux_shell::available();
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
        // "$1" the temporary folder, then pairs of a target as written (absolute ones by their
        // Linux name) and the link's place.
        std::vector<std::string> arguments{linux_shell::unixName(std::filesystem::temp_directory_path())};
        for (const auto& link : this->links) {
            const bool relative = !link.target.has_root_name() && !link.target.has_root_directory();
            arguments.push_back(relative ? link.target.generic_string() : linux_shell::unixName(link.target));
            arguments.push_back(linux_shell::unixName(link.at));
        }
        const auto status = linux_shell::run(R"(t=$(realpath -e -- "$1") || exit 2
shift
while [ $# -gt 0 ]; do
    case $1 in
    /*) r=$(realpath -m -- "$1") ;;
    *) r=$(realpath -m -- "$(dirname -- "$2")/$1") ;;
    esac
    case $r in "$t"/?*) ;; *) exit 3 ;; esac
    ln -s -- "$1" "$2" || exit 4
    shift 2
done)",
                                             arguments);
        if (status == 3) throw std::logic_error("a link out of the temporary folder");
        if (status != 0) throw std::runtime_error("the links were not made");
#else
        for (const auto& link : this->links) std::filesystem::create_symlink(link.target, link.at);
#endif
    }

    ~SystemLinks() {
#ifdef _WIN32
        try {
            std::vector<std::string> places;
            for (const auto& link : links) places.push_back(linux_shell::unixName(link.at));
            linux_shell::run("rm -f -- \"$@\"", places);
        } catch (const std::exception&) {
            // Left behind, they lead only into the temporary folder, and go with their folder.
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
                linux_shell::start(R"(while [ ! -e "$1.stop" ]; do
    mv -- "$1" "$1.aside" && mv -- "$1.link" "$1" && mv -- "$1" "$1.link" && mv -- "$1.aside" "$1" || break
done
touch -- "$1.stopped")",
                                   {linux_shell::unixName(place)});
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
                linux_shell::waitFor(marker(place, ".stopped"));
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
};

}  // namespace tarvel::test
