#pragma once
// A folder below a base folder, reached one name at a time without following a link (a Linux
// symbolic link, a Windows symbolic link or junction), and the changes made in it: a durable
// replacement of a file and the removal of a file, neither of which goes through a link either.
// For a store of files of its own below a folder the user names: the base's own path may hold
// links the user set up, but nothing below it leads the store's writes and removals elsewhere,
// also not a link swapped in while it works (Linux: every step is relative to an open folder;
// Windows: each folder is held open, so that it cannot be renamed or removed meanwhile, and each
// opened object is checked where it actually lies).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvel::platform {

class LinkFreeFolder {
public:
    LinkFreeFolder() = default;
    ~LinkFreeFolder() { close(); }
    LinkFreeFolder(LinkFreeFolder&& other) noexcept
        : held(std::exchange(other.held, {})), named(std::move(other.named)), resolved(std::move(other.resolved)) {}
    LinkFreeFolder& operator=(LinkFreeFolder&& other) noexcept {
        if (this != &other) {
            close();
            held = std::exchange(other.held, {});
            named = std::move(other.named);
            resolved = std::move(other.resolved);
        }
        return *this;
    }
    LinkFreeFolder(const LinkFreeFolder&) = delete;
    LinkFreeFolder& operator=(const LinkFreeFolder&) = delete;

    /// Opens `base` (links in its own path followed), then each name of `relative` (plain names,
    /// no root, no "..") below it, into `folder`. With `create`, a missing folder is made, in
    /// the folder above it (never through a link).
    /// - a link at one of the names: too_many_symbolic_link_levels, and `link` is set to its path
    ///   (base / the names up to it);
    /// - a name that is no folder: not_a_directory; a missing one (without `create`):
    ///   no_such_file_or_directory; any other failure with the system's code.
    static std::error_code open(const std::filesystem::path& base, const std::filesystem::path& relative, bool create,
                                LinkFreeFolder& folder, std::filesystem::path& link);

    bool isOpen() const { return !held.empty(); }
    /// base / relative, as named.
    const std::filesystem::path& path() const { return named; }

    struct Entry {
        enum Kind { FILE, FOLDER, LINK, OTHER };
        std::string name;  ///< UTF-8
        Kind kind = OTHER;  ///< a link as a link, never what it leads to
        std::chrono::system_clock::time_point modified;
    };
    /// The entries of the folder ("." and ".." left out), in no order.
    std::error_code list(std::vector<Entry>& entries) const;

    /// Replaces the content of the file `name` as replaceFileContent does (DurableFile.h): a new
    /// file of `temporaryName`'s name, written, synced and renamed over it; the mode is kept
    /// without its setuid, setgid and sticky bits. A link at `name` is refused
    /// (too_many_symbolic_link_levels) and nothing changes; the rename takes the name itself, so
    /// even a link swapped in meanwhile is replaced, never written through.
    std::error_code replaceFile(const std::string& name, std::string_view bytes,
                                const std::function<std::string()>& temporaryName) const;

    /// Removes the regular file `name`: a link there is refused (too_many_symbolic_link_levels),
    /// anything else that is no regular file too (invalid_argument); a missing one is
    /// no_such_file_or_directory.
    std::error_code removeFile(const std::string& name) const;

    /// Whether two names of the folder are one file (letter case aside on Windows, hard links);
    /// false when either is missing.
    bool sameFile(const std::string& first, const std::string& second) const;

private:
    void close();

    /// Linux: the folder's descriptor. Windows: a handle on each folder from the base down, the
    /// last the folder itself, each held so that it cannot be moved.
    std::vector<std::intptr_t> held;
    std::filesystem::path named;
    /// Windows: where the folder lies ("\\?\C:\..."), below which its names are built.
    std::filesystem::path resolved;
};

}  // namespace tarvel::platform
