#include "platform/FolderFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace fs = std::filesystem;

namespace tarvel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }

    explicit operator bool() const { return fd >= 0; }
    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

std::error_code kindError(mode_t mode) {
    if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
    if (S_ISLNK(mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::make_error_code(std::errc::invalid_argument);
}

}  // namespace

void OpenFile::close() {
    if (isOpen()) ::close(static_cast<int>(handle));
    handle = kClosed;
    bytes = 0;
}

std::error_code OpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got) const {
    got = 0;
    for (;;) {
        const ssize_t read = ::pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset));
        if (read >= 0) {
            got = static_cast<std::size_t>(read);
            return {};
        }
        if (errno != EINTR) return lastError();
    }
}

std::error_code OpenFile::sendTo(std::intptr_t socket, std::uint64_t offset, std::size_t size,
                                 std::size_t& sent) const {
    // sendfile has no MSG_NOSIGNAL: a client gone in the middle of a file is an error code, not
    // the end of the process (the server ignores the signal at its start; a process that only
    // serves, such as a test's, does here).
    static const bool pipesIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipesIgnored;
    sent = 0;
    auto at = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t moved = ::sendfile(static_cast<int>(socket), static_cast<int>(handle), &at, size);
        if (moved >= 0) {
            sent = static_cast<std::size_t>(moved);
            return {};
        }
        if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (errno != EINTR) return lastError();
    }
}

bool OpenFile::sendsToSockets() { return true; }

namespace {

/// A link met, or a name that is no plain one: the way through links and names is worked out in full.
constexpr std::errc kFullWay = std::errc::too_many_symbolic_link_levels;

/// Whether the name must be resolved against the names before it ("", ".", "..").
bool isPlainName(const fs::path& name) {
    const auto& text = name.native();
    return !text.empty() && text != "." && text != "..";
}

// Opens what is there, one name at a time from the folder's own descriptor `start` and never
// through a link: the regular file's descriptor and its size.
std::error_code openRegular(int start, fs::path::iterator name, fs::path::iterator end, Descriptor& file,
                            std::uint64_t& size) {
    Descriptor inner(-1);
    int at = start;
    auto last = name;
    for (auto next = std::next(last); next != end; last = next++) {
        Descriptor step(::openat(at, last->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!step) return lastError();
        inner = std::move(step);
        at = inner.get();
    }
    // Only a regular file is opened at all: opening a device may already do something.
    struct stat status {};
    if (::fstatat(at, last->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return kindError(status.st_mode);
    // Non-blocking: a pipe swapped in meanwhile would wait for a writer.
    Descriptor opened(::openat(at, last->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened) return lastError();
    if (::fstat(opened.get(), &status) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return kindError(status.st_mode);
    file = std::move(opened);
    size = static_cast<std::uint64_t>(status.st_size);
    return {};
}

// The folder's own descriptor, following links (the folder may be one).
std::error_code openFolder(const fs::path& folder, Descriptor& root) {
    Descriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return lastError();
    root = std::move(opened);
    return {};
}

// The way of a path without links from the folder's descriptor `root`: its names walked as they
// are, which is what resolving it would give. Any link on it (a folder's name opened without
// following it is no folder), any name that needs the names before it, and the way is worked out
// in full instead.
std::error_code openPlain(int root, const fs::path& relative, Descriptor& file, std::uint64_t& size) {
    const auto error = openRegular(root, relative.begin(), relative.end(), file, size);
    if (error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels) {
        return std::make_error_code(kFullWay);
    }
    return error;
}

bool isPlainPath(const fs::path& relative) {
    return !relative.empty() && !relative.has_root_path() &&
           std::all_of(relative.begin(), relative.end(), [](const fs::path& name) { return isPlainName(name); });
}

// Where the folder and the file lie, every link followed: the folder may be a link itself, and a
// link inside it may lead anywhere within it.
std::error_code openFullWay(const fs::path& folder, const fs::path& relative, Descriptor& file, std::uint64_t& size) {
    std::error_code error;
    const auto root = fs::canonical(folder, error);
    if (error) return error;
    const auto target = fs::canonical(folder / relative, error);
    if (error) return error;
    const auto [rootLeft, name] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (rootLeft != root.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (name == target.end()) return std::make_error_code(std::errc::is_a_directory);

    // That resolved path again, one name at a time from the folder's own descriptor and never
    // through a link: a link swapped in since (by rename, at any step) is refused, not followed.
    Descriptor at(-1);
    if (const auto failed = openFolder(root, at)) return failed;
    return openRegular(at.get(), name, target.end(), file, size);
}

}  // namespace

std::error_code openFileInFolder(const fs::path& folder, const fs::path& relative, OpenFile& file) {
    file = OpenFile();
    Descriptor opened(-1);
    // Most paths hold no link: walked as they are, they take a few calls instead of a resolution
    // of every name of the folder's path.
    auto error = std::make_error_code(kFullWay);
    if (isPlainPath(relative)) {
        Descriptor root(-1);
        error = openFolder(folder, root);
        if (!error) error = openPlain(root.get(), relative, opened, file.bytes);
    }
    if (error == kFullWay) error = openFullWay(folder, relative, opened, file.bytes);
    if (!error) file.handle = opened.release();
    return error;
}

/// The folder's descriptor as last opened, and which folder it is.
struct FileFolder::Kept {
    std::mutex guard;
    std::shared_ptr<const Descriptor> root;
    dev_t device = 0;
    ino_t inode = 0;
};

FileFolder::FileFolder(fs::path folder) : folder(std::move(folder)), kept(std::make_unique<Kept>()) {}

FileFolder::~FileFolder() = default;

std::error_code FileFolder::open(const fs::path& relative, OpenFile& file) const {
    if (!isPlainPath(relative)) return openFileInFolder(folder, relative, file);
    file = OpenFile();
    // Whether the folder's path still leads to the folder kept: one look at the path, where
    // opening it would be one more descriptor to open and close. (The folder kept cannot give its
    // number to another while it is held open.)
    struct stat now {};
    if (::stat(folder.c_str(), &now) != 0) return lastError();
    std::shared_ptr<const Descriptor> root;
    {
        const std::lock_guard<std::mutex> lock(kept->guard);
        if (kept->root && kept->device == now.st_dev && kept->inode == now.st_ino) root = kept->root;
    }
    if (!root) {
        Descriptor opened(-1);
        if (const auto error = openFolder(folder, opened)) return error;
        struct stat status {};
        if (::fstat(opened.get(), &status) != 0) return lastError();
        root = std::make_shared<const Descriptor>(std::move(opened));
        const std::lock_guard<std::mutex> lock(kept->guard);
        kept->root = root;
        kept->device = status.st_dev;
        kept->inode = status.st_ino;
    }
    Descriptor opened(-1);
    auto error = openPlain(root->get(), relative, opened, file.bytes);
    if (error == kFullWay) error = openFullWay(folder, relative, opened, file.bytes);
    if (!error) file.handle = opened.release();
    return error;
}

}  // namespace tarvel::platform
