#include "settings/FileSource.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/GenericError.h"
#include "base/Loggers.h"
#include "helpers/Files.h"
#include "platform/FileLock.h"
#include "platform/FileLook.h"

namespace tarvel::settings_manager {
namespace {

using zef_server::loggers::settingsManager;

/// A holder stays for one read-modify-write, which takes milliseconds; one that keeps the lock
/// this long has hung, and waiting for ever would hang this request too.
constexpr std::chrono::seconds kLockPatience(10);

class FileSourceLock final : public SourceLock {
public:
    explicit FileSourceLock(platform::FileUpdateLock lock) : lock(std::move(lock)) {}

private:
    platform::FileUpdateLock lock;
};

}  // namespace

std::shared_ptr<FileSource> FileSource::create(const std::filesystem::path& path) {
    return std::make_shared<FileSource>(path);
}

FileSource::FileSource(std::filesystem::path path) : path(std::move(path)) {
    settingsManager()->trace("Add FileSource: {}", helpers::pathToUtf8(this->path));
}

FileSource::~FileSource() { settingsManager()->trace("Delete FileSource: {}", helpers::pathToUtf8(path)); }

std::string FileSource::read() {
    try {
        return helpers::readTextFile(path);
    } catch (const std::system_error& e) {
        if (e.code() != generic_error::GenericError::FILE_NOT_FOUND) throw;
    }
    // Missing is fine only where the file could be made.
    helpers::checkParentFolder(path);
    return {};
}

void FileSource::write(std::string text) {
    helpers::createDirectories(path.parent_path());
    helpers::writeTextFileAtomically(path, std::move(text));
}

std::unique_ptr<SourceLock> FileSource::lockForUpdate() {
    // The lock needs the folder; a bare file name lies in the current one.
    if (path.has_parent_path()) helpers::createDirectories(path.parent_path());
    platform::FileUpdateLock lock;
    if (const auto error = lock.acquire(path, kLockPatience)) helpers::throwLoggedFileError("Cannot lock", path, error);
    return std::make_unique<FileSourceLock>(std::move(lock));
}

std::optional<SourceLook> FileSource::look() {
    platform::FileLook file;
    if (platform::lookAtFile(path, file)) return std::nullopt;
    SourceLook look;
    look.version = {file.exists ? 1 : 0,
                    static_cast<std::int64_t>(file.volume),
                    static_cast<std::int64_t>(file.index),
                    static_cast<std::int64_t>(file.size),
                    file.modified,
                    file.changed};
    const auto since = platform::fileClockNow() - std::max(file.modified, file.changed);
    look.settled = !file.exists || since > std::chrono::nanoseconds(kSettled).count();
    return look;
}

std::string FileSource::name() const { return helpers::pathToUtf8(path); }

}  // namespace tarvel::settings_manager
