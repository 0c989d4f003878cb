#pragma once
// One server per data folder. Two servers on one settings file would each store their whole
// channel list over the other's; so the first start holds a lock in the data folder for the
// process's whole life (across reloads), taken before anything is listened on or written, and a
// second start on that folder, whatever its port, ends at once naming the holder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ProcessLock.h"

namespace tarvel::zef_server {

class DataFolderLock {
public:
    /// The lock file of the server's own in the data folder. It stays when the server ends (a
    /// removed lock file could let two servers lock two different files); its content is the
    /// holder's record: {"pid": process id, "port": where it listens, once it does}.
    static constexpr const char* kFileName = "ZefServer.lock";

    /// Holds the lock of `folder`, making the folder first. The folder held already stays held
    /// (whatever its spelling); the lock of another folder held before is given up once this
    /// one is held. Throws std::runtime_error with the message for the operator when another
    /// server holds the folder (naming its process and port where its record tells them) or when
    /// the folder cannot be made or written (naming the system's reason); both say how to choose
    /// another folder. Main thread.
    void hold(const std::filesystem::path& folder);
    /// Adds the port this server listens on to its record, for the message of a second start.
    /// Best effort: a record that cannot be written changes nothing. Any thread.
    void recordPort(int port);

    /// The folder held; empty while none is.
    std::filesystem::path folder() const;

private:
    void writeRecord();

    mutable std::mutex mutex;
    std::filesystem::path heldFolder;
    platform::ProcessLock lock;
    std::optional<int> port;
};

/// The message of a second start: the folder, and the holder's process and port as far as its
/// record (the lock file's content, possibly empty or cut) tells them.
std::string folderInUseMessage(const std::filesystem::path& folder, const std::string& record);

}  // namespace tarvel::zef_server
