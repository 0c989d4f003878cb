#pragma once
// A fresh folder per test, removed with everything in it when the test ends, and never more
// (support/RemoveTree.h: a link in it goes as a link).
//
// The folders of one test process lie in one folder of that process, which it removes as it
// ends: a death test's process, which the test ends by a signal before its own folders' clean-up
// could run, makes its folders in there too (it finds it in the environment).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/Environment.h"
#include "support/FreshFolder.h"
#include "support/RemoveTree.h"

namespace tarvel::test {

namespace temp_dir_detail {

inline unsigned long processId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

inline void removeOrSay(const std::filesystem::path& folder) {
    try {
        removeTree(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "left behind: %s\n", e.what());
    }
}

/// The test process's folder of temporary folders.
class ProcessFolder {
public:
    static const std::filesystem::path& path() {
        static const ProcessFolder folder;
        return folder.folder;
    }

private:
    static constexpr const char* kVariable = "ZEF_TEST_PROCESS_FOLDER";

    ProcessFolder() {
        // A process started by the test's own (a death test's) uses its folder; nothing else
        // does: it must be a folder, not a link, inside the temporary folder.
        if (const auto inherited = environmentValue(kVariable)) {
            const std::filesystem::path candidate(*inherited);
            std::error_code error;
            const auto status = std::filesystem::symlink_status(candidate, error);
            const auto rest = std::filesystem::weakly_canonical(candidate, error)
                                  .lexically_relative(std::filesystem::weakly_canonical(
                                      std::filesystem::temp_directory_path(), error));
            if (!error && std::filesystem::is_directory(status) && !rest.empty() && rest != "." &&
                *rest.begin() != "..") {
                folder = candidate;
                return;
            }
        }
        folder = freshFolder(std::filesystem::temp_directory_path(), "zef-test-");
#ifndef _WIN32
        // Passable, not listable: a test may give a program of another user a folder in it.
        ::chmod(folder.c_str(), 0711);
#endif
        owner = processId();
        setEnvironment(kVariable, folder.string());
    }
    ~ProcessFolder() {
        // Only by the process that made it, not by a child forked from it that ends normally.
        if (owner && *owner == processId()) removeOrSay(folder);
    }

    std::filesystem::path folder;
    std::optional<unsigned long> owner;
};

}  // namespace temp_dir_detail

class TempDir {
public:
    TempDir() : root(freshFolder(temp_dir_detail::ProcessFolder::path(), "")) {}
    ~TempDir() { temp_dir_detail::removeOrSay(root); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root / relative; }

private:
    std::filesystem::path root;
};

}  // namespace tarvel::test
