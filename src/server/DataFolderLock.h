#pragma once
// One server per data folder. Two servers on one settings file would each store their whole
// channel list over the other's; so the first start holds a lock in the data folder for the
// process's whole life (across reloads), taken before anything is listened on or written, and a
// second start on that folder, whatever its port, ends at once naming the holder. The lock is
// the file held, not its name: a folder moved away or re-pointed while the server runs is no
// longer its own, and the server ends rather than write into what now stands at its path.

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
    /// A folder of the same name whose lock file is no longer the one held (moved away,
    /// re-pointed) throws the message of lostMessage, as does every hold once the folder is lost.
    void hold(const std::filesystem::path& folder);
    /// Before each write into the data folder's files: whether the lock file at the held
    /// folder's path is still the file held. False, from then on, once it is not (the loss is
    /// logged once); true while nothing is held, or when the path cannot be looked at (the write
    /// then fails on its own). Any thread.
    bool stillHeld();
    /// Why the run must end, once the folder held was found lost.
    std::optional<std::string> lostMessage() const;
    /// Adds the port this server listens on to its record, for the message of a second start.
    /// Best effort: a record that cannot be written changes nothing. Any thread.
    void recordPort(int port);

    /// The folder held; empty while none is.
    std::filesystem::path folder() const;

private:
    void writeRecord();
    /// Marks the folder lost and gives the message.
    const std::string& lose();

    mutable std::mutex mutex;
    std::filesystem::path heldFolder;
    platform::ProcessLock lock;
    std::optional<int> port;
    std::optional<std::string> lost;
};

/// The message of a second start: the folder, and the holder's process and port as far as its
/// record (the lock file's content, possibly empty or cut) tells them. `holder`: the process the
/// system names as the holder, where it does; a record of another process is then an earlier
/// holder's (one that may not write the file cannot replace it), and only `holder` is named.
std::string folderInUseMessage(const std::filesystem::path& folder, const std::string& record,
                               std::optional<unsigned long> holder = std::nullopt);
/// The message of a run whose data folder was moved away or re-pointed while it ran.
std::string folderLostMessage(const std::filesystem::path& folder);

}  // namespace tarvel::zef_server
