#pragma once
// The front of the communication layer. Each channel request becomes a task that is made and
// parsed on the caller's thread, queued on the server's own thread, executed there one at a
// time by the channel manager (or handed to a channel's thread), and answered through the
// task's future. Callers may come from any number of threads at once, but never from the
// server's own thread or a channel's (they would wait for themselves), and the server is
// destroyed only when no call is in progress; a request it has not answered by then ends in
// std::future_error (broken_promise).

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "communication/AsioServer.h"
#include "communication/AsioTimer.h"
#include "communication/ChannelManager.h"
#include "communication/OwedChannelList.h"
#include "communication/TaskBase.h"
#include "helpers/SerialPorts.h"

namespace tarvel::settings_manager {
class SettingsManager;
}

namespace tarvel::communication_server {

/// The settings section of the channels that were open when the list was last stored.
extern const std::string channelsSection;

/// The name of a task type for log lines, e.g. "SEND"; Generic error 3 for a value without one.
std::string taskTypeName(int type);

class CommunicationServer : public AsioServer {
public:
    /// Makes a server and restores the stored channels on the calling thread (which logs its
    /// own failures and throws nothing). `owed`: where a list this server still owes at its end
    /// goes for the next pass, and where the list the pass before owes to the same settings file
    /// comes from: that list is then restored in place of the file's, and stored at once (or
    /// owed again).
    static std::shared_ptr<CommunicationServer> create(std::shared_ptr<settings_manager::SettingsManager> settings,
                                                       std::shared_ptr<OwedChannelList> owed = nullptr);

    /// A server without channels; its thread runs at once.
    CommunicationServer();
    /// Stops the loop first, then releases the channels and the queued tasks.
    ~CommunicationServer() override;

    // The channel requests: JSON-RPC params text in, result text out. Each waits for its answer
    // without a time-out and throws std::system_error with the code the executing side stored:
    // "CommunicationServer" 12 for params that do not parse, 1, 2, 3, 11 from the channel
    // manager, the channel's own codes. A request dropped without a result throws
    // std::future_error (broken_promise).

    /// {"value":id} for the new channel.
    std::string addChannel(const std::string& params);
    /// {"value":null} once the channel and its thread are gone.
    std::string removeChannel(const std::string& params);
    /// {"value":null}.
    std::string configureChannel(const std::string& params);
    /// {"value":null}, also when the channel was open already.
    std::string openChannel(const std::string& params);
    /// {"value":null}, also when the channel was closed already.
    std::string closeChannel(const std::string& params);
    /// The channel's answer: {"channelId": ..., "protocolData": ...}.
    std::string send(const std::string& params);

    // The same requests, queued without waiting: the future holds the stored result.
    std::future<TaskResult> addChannelAsync(const std::string& params);
    std::future<TaskResult> removeChannelAsync(const std::string& params);
    std::future<TaskResult> configureChannelAsync(const std::string& params);
    std::future<TaskResult> openChannelAsync(const std::string& params);
    std::future<TaskResult> closeChannelAsync(const std::string& params);
    std::future<TaskResult> sendAsync(const std::string& params);

    /// The channel manager's description of all channels, taken on the server's thread; null
    /// when that failed.
    nlohmann::json toJson();
    /// {"value": toJson()}, indented by two spaces.
    std::string getChannels();
    /// {"value": [{"id", "info", "name"} per listed port]}, indented by two spaces; needs no
    /// server and runs on the caller's thread.
    static std::string getSerialPorts();

    /// Writes the descriptions of the open channels to `channelsSection`, and of the channels
    /// that were stored open but could not be opened again at restore (as open, to be tried at
    /// the next start) until the user closes or removes them. Logs its failures ("Store channel
    /// error"; "Store channels error: " with the reason and the file) and throws nothing; when
    /// the channel list cannot be had, the section keeps what it held. Stores run one at a time,
    /// so the last list taken is the one written.
    /// A store that fails (a full disk, say) is owed: the server stores its list again every
    /// kStoreRetry on its own loop until one succeeds, and once more when it goes, logging
    /// a failure only when its reason changes and the success that ends them. A list still owed
    /// then goes to the next pass (see create), when one follows.
    static void storeChannels(std::shared_ptr<CommunicationServer> server,
                              std::shared_ptr<settings_manager::SettingsManager> settings);
    /// Adds each stored channel (under its stored id) and opens the ones stored open, one after
    /// the other. Tells each channel that does not come back on the console and in the log
    /// ("Restore channel error: channel 0 on port '<name>': <reason>; " and what became of it);
    /// logs a list that cannot be read ("Restore channels error: " with the reason and the file);
    /// throws nothing; writes nothing.
    static void restoreChannels(std::shared_ptr<CommunicationServer> server,
                                std::shared_ptr<settings_manager::SettingsManager> settings);
    /// The same from a list of descriptions; an element that fails is logged. May throw.
    static void restoreList(const std::shared_ptr<CommunicationServer>& server, nlohmann::json stored);

    /// The server is going (a stop or a reload): every send waiting in a channel is answered
    /// now, and every later one at once, each with an error, so that no caller holds up the end;
    /// open channels stay open, and stay so in the stored list. Returns without waiting; any
    /// thread; only the first call does anything.
    void stopSends();

    /// After a handler threw: takes up the queue again.
    void restart() override;

    /// How often an owed store is tried again.
    static constexpr std::chrono::milliseconds kStoreRetry{2000};

private:
    template <typename T>
    std::future<TaskResult> addTask(const std::string& params);
    static std::string waitResult(std::future<TaskResult> result);
    void processTasks();
    void postProcessTasks();
    /// A close or remove of a channel takes it off `unopenedStored`.
    void forgetUnopened(const TaskBase& task);

    // The owed store; each on the server's thread.
    /// The store into `settings` failed for `reason`: try it again on the timer.
    void oweStore(std::shared_ptr<settings_manager::SettingsManager> settings, std::string reason);
    /// A store succeeded: nothing is owed.
    void settleStore();
    void armStoreRetry();
    /// Stores the list as it is now when a store is owed. `waitForStores`: the last try, which
    /// waits for a store under way rather than coming back later.
    void storeOwed(bool waitForStores);

    /// Touched on the server's thread only, like the channel manager.
    std::deque<std::shared_ptr<TaskBase>> tasks;
    ChannelManager channelManager;
    /// The ids of the channels that were stored open and could not be opened at restore (a
    /// modem unplugged while the server was down, say): the stored list keeps them until the
    /// user closes or removes them, or they would be lost at the next store.
    std::set<int> unopenedStored;
    /// stopSends has been called: a second call does nothing.
    std::atomic<bool> sendsStopped{false};
    /// Where a failed store was to go; empty when nothing is owed.
    std::shared_ptr<settings_manager::SettingsManager> owedStore;
    /// Whether a store is owed, for the destructor's thread: set by the store that failed before
    /// it tells the loop, cleared on the loop once a store succeeds.
    std::atomic<bool> storeIsOwed{false};
    /// The reason last logged for the owed store: a retry that fails alike says nothing.
    std::string owedReason;
    /// Where a list still owed at the end goes; set at create, before any store.
    std::shared_ptr<OwedChannelList> nextPass;
    AsioTimer storeRetry{ioContext, "storeRetry"};
};

/// The answer of getSerialPorts for a given listing.
std::string serialPortsText(const std::vector<helpers::SerialPortInfo>& ports);

}  // namespace tarvel::communication_server
