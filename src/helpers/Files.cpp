#include "helpers/Files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/GenericError.h"
#include "base/Loggers.h"
#include "platform/DurableFile.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using tarvel::generic_error::GenericError;
using tarvel::generic_error::throwFileError;
namespace loggers = tarvel::zef_server::loggers;

namespace tarvel::helpers {
namespace {

// A stream says only that it failed; errno, where the failing call set it, tells why.
[[noreturn]] void failWrite(const fs::path& path) {
    const int reason = errno != 0 && errno != ENOENT ? errno : EIO;
    throwLoggedFileError("Cannot write", path, std::error_code(reason, std::generic_category()));
}

template <typename Data>
void writeFile(const fs::path& path, const Data& data, std::ios::openmode mode) {
    errno = 0;
    std::ofstream out(path, mode | std::ios::out | std::ios::trunc);
    if (!out.is_open()) throwLoggedFileError("Cannot write", path, std::error_code(errno, std::generic_category()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.flush();
    // A full disk shows only at flush or close; a half-written file must never look written.
    if (!out) failWrite(path);
    out.close();
    if (out.fail()) failWrite(path);
}

// Temporary files are named ".<target>.<number>.tmp": hidden, beside the target, so that the
// rename stays within one file system. The clean-up takes exactly these names and no others.
constexpr std::string_view kTemporaryPrefix = ".";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kMaxNumberDigits = 10;  // of a 32-bit number

fs::path temporaryName(const fs::path& path) {
    return path.parent_path() / utf8ToPath(temporaryNameFor(pathToUtf8(path.filename())));
}

// A live writer's temporary file changes while it is written and is renamed right after, so one
// untouched for a minute has no writer any more.
constexpr auto kStale = std::chrono::minutes(1);

// The decimal digits std::to_string gives a 32-bit number: no sign, no leading zero.
bool isTemporaryNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxNumberDigits) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

// The reply to a failure is only "File not found" or "Access error"; the log keeps the system's
// reason and the file, so that a full disk and a permission problem can be told apart. A missing
// file is often the expected answer (a first start, a lookup), so it is not logged.
void throwLoggedFileError(const char* action, const fs::path& path, const std::error_code& reason) {
    if (reason != std::errc::no_such_file_or_directory) {
        loggers::helpers()->error("{} '{}': {}", action, pathToUtf8(path), reason.message());
    }
    throwFileError(reason);
}

fs::path utf8ToPath(const std::string& text) { return fs::u8path(text); }
std::string pathToUtf8(const fs::path& path) { return path.u8string(); }

void removeFile(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void createDirectories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throwLoggedFileError("Cannot create the folder", path, ec);
}

void checkParentFolder(const fs::path& path) {
    fs::path current = path;
    while (current.has_parent_path()) {
        const fs::path parent = current.parent_path();
        if (parent == current) break;
        const auto status = fs::status(parent);  // absence is no error; other failures raise
        if (fs::exists(status) && !fs::is_directory(status)) {
            loggers::helpers()->error("Cannot reach '{}': '{}' is no folder", pathToUtf8(path), pathToUtf8(parent));
            throwFileError(std::make_error_code(std::io_errc::stream));
        }
        current = parent;
    }
}

void writeBinaryFile(const fs::path& path, const Bytes& bytes) { writeFile(path, bytes, std::ios::binary); }

void writeTextFile(const fs::path& path, const std::string& text) { writeFile(path, text, std::ios::openmode{}); }

namespace {

// A link is written through: the file it names gets the new content and the link stays a link.
// A loop of links is left for the open to report.
fs::path linkTarget(fs::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(path, ec)) return path;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) return path;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// What writes cut off by a crash left behind. Only regular files: a folder or a link of such a
// name is none of ours.
void removeStaleTemporaries(const fs::path& folder, const std::function<bool(const std::string&)>& isTarget) {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto target = temporaryTarget(pathToUtf8(it->path().filename()));
        if (!target || !isTarget(*target)) continue;
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError))) continue;
        std::error_code timeError;
        const auto written = it->last_write_time(timeError);
        if (!timeError && now - written > kStale) removeFile(it->path());
    }
}

fs::path folderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

// Swept in the folder the path names, which is the caller's: a link's target may lie in anyone's
// folder, whose files of such names are not the writer's to judge.
void removeStaleTemporariesBeside(const fs::path& file, const fs::path& target) {
    const auto name = pathToUtf8(file.filename());
    std::string targetName;
    std::error_code ec;
    if (target != file && fs::equivalent(folderOf(file), folderOf(target), ec)) targetName = pathToUtf8(target.filename());
    removeStaleTemporaries(folderOf(file), [&name, &targetName](const std::string& of) {
        return of == name || (!targetName.empty() && of == targetName);
    });
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
    const fs::path target = linkTarget(path);
    removeStaleTemporariesBeside(path, target);
    const auto ec = platform::replaceFileContent(target, bytes, [&target] { return temporaryName(target); });
    if (ec == std::errc::too_many_links) {
        loggers::helpers()->error("Cannot write '{}' in place: it has another name as well (a hard link), which would "
                                  "change too",
                                  pathToUtf8(path));
        throwFileError(ec);
    }
    if (ec) throwLoggedFileError("Cannot write", path, ec);
}

}  // namespace

void writeTextFileAtomically(const fs::path& path, std::string text) {
    writeAtomically(path, platform::textFileBytes(std::move(text)));
}

void writeBinaryFileAtomically(const fs::path& path, const Bytes& bytes) {
    writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> temporaryTarget(const std::string& name) {
    const std::string_view text(name);
    const auto affixes = kTemporaryPrefix.size() + kTemporarySuffix.size();
    if (text.size() <= affixes || text.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
        text.substr(text.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
        return std::nullopt;
    }
    const auto middle = text.substr(kTemporaryPrefix.size(), text.size() - affixes);
    const auto dot = middle.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !isTemporaryNumber(middle.substr(dot + 1))) return std::nullopt;
    return std::string(middle.substr(0, dot));
}

std::string temporaryNameFor(const std::string& name) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const auto number = static_cast<std::uint32_t>(random());
    return std::string(kTemporaryPrefix) + name + "." + std::to_string(number) + std::string(kTemporarySuffix);
}

bool isStaleTemporary(std::chrono::system_clock::time_point modified) {
    return std::chrono::system_clock::now() - modified > kStale;
}

void removeStaleTemporaryFilesOf(const fs::path& file) { removeStaleTemporariesBeside(file, linkTarget(file)); }

void removeStaleTemporaryFiles(const fs::path& folder, const std::function<bool(const std::string&)>& isTarget) {
    removeStaleTemporaries(folder, isTarget);
}

namespace {

template <typename Container>
class Into final : public platform::ContentSink {
public:
    explicit Into(Container& bytes) : bytes(bytes) {}
    void reserve(std::size_t size) override { bytes.reserve(size); }
    void append(const char* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }

private:
    Container& bytes;
};

// Read straight into the container the caller keeps: a copy would hold a large file twice.
template <typename Container>
Container readContent(const fs::path& path) {
    Container bytes;
    Into<Container> sink(bytes);
    if (const auto ec = platform::readFileContent(path, sink)) throwLoggedFileError("Cannot read", path, ec);
    return bytes;
}

}  // namespace

std::string readTextFile(const fs::path& path) {
    return platform::textFromFileBytes(readContent<std::string>(path));
}

Bytes readBinaryFile(const fs::path& path) { return readContent<Bytes>(path); }

std::optional<std::string> readFile(const fs::path& path) {
    // A folder opens as a stream here and reports a huge size; only regular files have content.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return std::nullopt;
    const auto end = in.tellg();
    if (end < 0) return std::nullopt;
    std::string content(static_cast<std::size_t>(end), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (!in) return std::nullopt;
    return content;
}

std::vector<fs::path> listFolder(const fs::path& folder, const std::regex& pattern) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError)) continue;
        if (std::regex_match(pathToUtf8(it->path().filename()), pattern)) found.push_back(it->path());
    }
    if (ec) throwLoggedFileError("Cannot list the folder", folder, ec);
    return found;
}

std::string executablePath() { return platform::executablePath(); }

// The file's own folder, where its configuration and app live, even when it was started through
// a link to it (an installed server's link in bin/).
fs::path executableFolder() { return fs::canonical(utf8ToPath(executablePath())).parent_path(); }

fs::path programDataFolder() {
    const auto root = platform::programDataRoot();
    if (!root) {
        throw std::logic_error(std::string("the data folder is not set (no ") + platform::programDataRootVariables() +
                               " in the environment)");
    }
    return utf8ToPath(*root);
}

fs::path fileFolder(const std::string& filePath) { return fs::canonical(utf8ToPath(filePath).parent_path()); }

}  // namespace tarvel::helpers
