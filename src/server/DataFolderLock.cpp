#include "server/DataFolderLock.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/Loggers.h"
#include "helpers/Files.h"
#include "platform/Process.h"

namespace tarvel::zef_server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChooseAnother = "choose another with -tarvelFolder=<folder> on the command line or in the batch file";

fs::path normalFolder(const fs::path& folder) {
    std::error_code ec;
    auto normal = fs::absolute(folder, ec).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();  // "data/" is "data"
}

[[noreturn]] void cannotWrite(const fs::path& folder, const std::string& reason, const char* remedy = "") {
    throw std::runtime_error(fmt::format("Cannot write the data folder '{}': {}; {}{}", helpers::pathToUtf8(folder),
                                         reason, remedy, kChooseAnother));
}

// Why the lock file cannot be the lock, and what the user may do about it.
[[noreturn]] void cannotLock(const fs::path& folder, const std::error_code& error) {
    const auto file = folder / DataFolderLock::kFileName;
    const auto at = fmt::format("({})", DataFolderLock::kFileName);
    if (error == std::errc::too_many_symbolic_link_levels) cannotWrite(folder, "Not a file but a link " + at, "remove it, or ");
    if (error == std::errc::invalid_argument) cannotWrite(folder, "Not a regular file " + at, "remove it, or ");
    if (error == std::errc::too_many_links) {
        cannotWrite(folder, "A file with a second name, a hard link " + at, "remove that name, or ");
    }
    // Left by a run as another user (root, an administrator): the file is that user's.
    if (error == std::errc::permission_denied) {
        if (const auto owner = platform::ProcessLock::ownerName(file)) {
            throw std::runtime_error(fmt::format(
                "Cannot write the data folder '{}': its lock file {} belongs to {} (left by a run as that user), and "
                "this user may not open it; remove it as {}, or {}",
                helpers::pathToUtf8(folder), DataFolderLock::kFileName, *owner, *owner, kChooseAnother));
        }
    }
    cannotWrite(folder, fmt::format("{} {}", error.message(), at));
}

}  // namespace

std::string folderInUseMessage(const fs::path& folder, const std::string& record,
                               std::optional<unsigned long> holderProcess) {
    std::string holder;
    try {
        const auto fields = nlohmann::json::parse(record);
        const auto pid = fields.contains("pid") ? std::optional(fields.at("pid").get<unsigned long>()) : std::nullopt;
        if (holderProcess && pid != holderProcess) {
            holder = fmt::format("process {}", *holderProcess);  // an earlier holder's record
        } else {
            if (pid) holder = fmt::format("process {}", *pid);
            if (fields.contains("port")) {
                holder += fmt::format("{}port {}", holder.empty() ? "" : ", ", fields.at("port").get<int>());
            }
        }
    } catch (const std::exception&) {
        // A record being written, or none yet: the holder as the system names it, or the folder alone.
        holder = holderProcess ? fmt::format("process {}", *holderProcess) : std::string();
    }
    return fmt::format("The data folder '{}' is in use by another ZefServer{}: stop that one, or {}",
                       helpers::pathToUtf8(folder), holder.empty() ? "" : " (" + holder + ")", kChooseAnother);
}

std::string folderLostMessage(const fs::path& folder) {
    return fmt::format(
        "The data folder '{}' was moved away or re-pointed while this ZefServer ran (its lock file is no longer the "
        "one held): stopped rather than write into another folder; start it again, or {}",
        helpers::pathToUtf8(folder), kChooseAnother);
}

void DataFolderLock::hold(const fs::path& folder) {
    std::lock_guard guard(mutex);
    if (lost) throw std::runtime_error(*lost);
    if (lock.held()) {
        // The folder held, under whatever spelling, link or mount: kept.
        const auto found = lock.lookAt(folder / kFileName);
        if (found == platform::ProcessLock::Found::HELD) return;
        if (normalFolder(folder) == normalFolder(heldFolder)) {
            // The same path, which no longer leads to the folder held.
            if (found == platform::ProcessLock::Found::OTHER) throw std::runtime_error(lose());
            return;  // it cannot be looked at: a store there fails on its own
        }
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) cannotWrite(folder, ec.message());
    const auto file = folder / kFileName;
    platform::ProcessLock taken;
    if (const auto error = taken.acquire(file)) {
        if (error == std::errc::device_or_resource_busy) {
            throw std::runtime_error(folderInUseMessage(folder, platform::ProcessLock::readRecord(file).value_or(""),
                                                        platform::ProcessLock::holderProcess(file)));
        }
        cannotLock(folder, error);
    }
    // Only now that the new folder is held is the old one given up.
    lock = std::move(taken);
    heldFolder = folder;
    port.reset();
    writeRecord();
}

bool DataFolderLock::stillHeld() {
    std::lock_guard guard(mutex);
    if (lost) return false;
    if (!lock.held() || lock.lookAt(heldFolder / kFileName) != platform::ProcessLock::Found::OTHER) return true;
    // The run ends with the message; here the log says what became of the write.
    loggers::zefServer()->error("Not written: {}", lose());
    return false;
}

std::optional<std::string> DataFolderLock::lostMessage() const {
    std::lock_guard guard(mutex);
    return lost;
}

const std::string& DataFolderLock::lose() {
    lost = folderLostMessage(heldFolder);
    return *lost;
}

void DataFolderLock::recordPort(int listened) {
    std::lock_guard guard(mutex);
    if (!lock.held()) return;
    port = listened;
    writeRecord();
}

fs::path DataFolderLock::folder() const {
    std::lock_guard guard(mutex);
    return lock.held() ? heldFolder : fs::path();
}

void DataFolderLock::writeRecord() {
    nlohmann::json record = {{"pid", platform::processId()}};
    if (port) record["port"] = *port;
    (void)lock.record(record.dump());
}

}  // namespace tarvel::zef_server
