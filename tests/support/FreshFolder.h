#pragma once
// A folder made new under a name nobody could know beforehand: whatever lay at a predictable
// name (a folder of an earlier run with the same process id, which wine reuses, or a link) is
// never taken for the test's own.

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <random>
#else
#include <cerrno>
#include <cstdlib>
#endif

namespace tarvel::test {

/// Makes `parent`/`prefix`XXXXXX, where no entry was, and returns it.
inline std::filesystem::path freshFolder(const std::filesystem::path& parent, const std::string& prefix) {
#ifdef _WIN32
    // No mkdtemp: a random name, again until one was free (create_directory makes nothing over
    // an existing entry).
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = prefix;
        for (int i = 0; i < 8; ++i) name += letters[pick(random)];
        const auto folder = parent / name;
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) return folder;
        if (error && error != std::errc::file_exists) {
            throw std::filesystem::filesystem_error("cannot make a folder", folder, error);
        }
    }
    throw std::filesystem::filesystem_error("no free name for a folder", parent,
                                            std::make_error_code(std::errc::file_exists));
#else
    auto pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("cannot make a folder", parent,
                                                std::error_code(errno, std::generic_category()));
    }
    return pattern;
#endif
}

}  // namespace tarvel::test
