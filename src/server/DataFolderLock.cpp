#include "server/DataFolderLock.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// By name first: Windows' C library tells no file identity, and equivalent may not either.
bool sameFolder(const fs::path& one, const fs::path& other) {
    if (normalFolder(one) == normalFolder(other)) return true;
    std::error_code ec;
    return fs::equivalent(one, other, ec) && !ec;
}

[[noreturn]] void cannotWrite(const fs::path& folder, const std::string& reason) {
    throw std::runtime_error(
        fmt::format("Cannot write the data folder '{}': {}; {}", helpers::pathToUtf8(folder), reason, kChooseAnother));
}

}  // namespace

std::string folderInUseMessage(const fs::path& folder, const std::string& record) {
    std::string holder;
    try {
        const auto fields = nlohmann::json::parse(record);
        if (fields.contains("pid")) holder = fmt::format("process {}", fields.at("pid").get<unsigned long>());
        if (fields.contains("port")) {
            holder += fmt::format("{}port {}", holder.empty() ? "" : ", ", fields.at("port").get<int>());
        }
    } catch (const std::exception&) {
        holder.clear();  // a record being written, or none yet: the folder alone is named
    }
    return fmt::format("The data folder '{}' is in use by another ZefServer{}: stop that one, or {}",
                       helpers::pathToUtf8(folder), holder.empty() ? "" : " (" + holder + ")", kChooseAnother);
}

void DataFolderLock::hold(const fs::path& folder) {
    std::lock_guard guard(mutex);
    if (lock.held() && sameFolder(folder, heldFolder)) return;

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) cannotWrite(folder, ec.message());
    const auto file = folder / kFileName;
    platform::ProcessLock taken;
    if (const auto error = taken.acquire(file)) {
        if (error == std::errc::device_or_resource_busy) {
            throw std::runtime_error(folderInUseMessage(folder, platform::ProcessLock::readRecord(file).value_or("")));
        }
        cannotWrite(folder, fmt::format("{} ({})", error.message(), kFileName));
    }
    // Only now that the new folder is held is the old one given up.
    lock = std::move(taken);
    heldFolder = folder;
    port.reset();
    writeRecord();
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
