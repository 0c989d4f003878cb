#pragma once
// The hub of one pass of the reload loop: the server state, the validated configuration, and
// the big components, each made once on first demand and owned until the pass ends. One
// mutex (not recursive) guards every member but the serving wake; it is held while a component
// is made, the restoring of the stored channels included, and never while another getter runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ZefServerStateBase.h"
#include "config/GetterBase.h"
#include "platform/ListeningSocket.h"
#include "server/DataFolderLock.h"

namespace tarvel::settings_manager {
class SettingsManager;
}
namespace tarvel::dd_repo_manager {
class DDRepoManager;
}
namespace tarvel::communication_server {
class CommunicationServer;
class OwedChannelList;
}
namespace tarvel::command_manager {
class CommandManager;
}

namespace tarvel::zef_server {

/// Where a web server listens, as the system reports it: a numeric address and a port.
struct ListenedOn {
    std::string address;
    int port = 0;
};

/// The listening socket that a pass hands on to the next at a reload, open all along: what
/// connects while the one pass ends and the next starts waits in its queue and is served by the
/// next pass. The next pass takes it only where it would listen on the same values.
struct HandedListener {
    platform::HeldListener socket;
    /// The values it was opened for: the host after the names' table, the port as given (0: the
    /// system chose), the family asked for.
    std::string host;
    std::uint16_t port = 0;
    platform::ListenFamily family = platform::ListenFamily::EITHER;
    /// The socket's own family.
    bool ipv6 = false;
};

class ZefServerContext {
public:
    explicit ZefServerContext(std::shared_ptr<ZefServerStateBase> state);
    /// Releases the components in the reverse order of their making.
    ~ZefServerContext();
    ZefServerContext(const ZefServerContext&) = delete;
    ZefServerContext& operator=(const ZefServerContext&) = delete;

    std::shared_ptr<ZefServerStateBase> getState();

    /// ZefServer INITIALIZATION_ERROR while none is set.
    std::shared_ptr<startup::GetterBase> getConfig();
    /// ZefServer INITIALIZATION_ERROR when one is set already; the first one stays.
    void setConfig(std::shared_ptr<startup::GetterBase> config);

    // The makers: ZefServer INITIALIZATION_ERROR while no configuration is set. A component that
    // fails to be made lets its error through and is tried again at the next call.

    // The stores check before each write that the data folder held is still the one at its path
    // (DataFolderLock::stillHeld): a write that finds it is not fails with Generic ACCESS_ERROR
    // and sets the state to TERMINATE.

    /// Over the file `settingsFile`.
    std::shared_ptr<settings_manager::SettingsManager> getSettingsManager();
    /// Over `ddBaseRepoFolder` (read-only) and `ddUserRepoFolder`.
    std::shared_ptr<dd_repo_manager::DDRepoManager> getDDRepoManager();
    /// Makes the settings manager first; restores the stored channels when it is made (those
    /// the pass before owes, when it could not store them: see setOwedChannelList).
    std::shared_ptr<communication_server::CommunicationServer> getCommunicationServer();

    /// Makes the settings manager, the DD repository manager and the communication server
    /// first, then the command manager from them and the state.
    std::shared_ptr<command_manager::CommandManager> getCommandManager();

    /// Whether the pass goes on serving: false once the state is RELOAD or TERMINATE. From then
    /// on the sends waiting in the channels are answered at once (CommunicationServer::stopSends),
    /// so that no request holds up the end of the pass. Any thread.
    bool keepServing();

    /// Where the pass before this one listened, when this pass follows a reload: the listener to
    /// go back to when this pass's values cannot be listened on. Set before the pass serves.
    void setPreviousListener(std::optional<ListenedOn> listener);
    std::optional<ListenedOn> previousListener();
    /// Where this pass listens, once it does; handed to the next pass at a reload, and added to
    /// the data folder lock's record.
    void setListener(ListenedOn listener);
    std::optional<ListenedOn> listener();
    /// One place for the listening socket handed from a pass to the next: the reload loop puts
    /// the pass before's there before this pass serves, the web server takes it (or lets it go)
    /// as it begins to listen and puts its own there when it stops for a reload, and the reload
    /// loop takes that for the next pass. What is left there goes (closed) with the context.
    void handOnListener(std::optional<HandedListener> handed);
    std::optional<HandedListener> takeHandedListener();
    /// The process's lock of its data folder, which start-up takes (none: start-up takes none, and
    /// the stores check nothing). Set before the pass starts.
    void setDataFolderLock(std::shared_ptr<DataFolderLock> lock);
    std::shared_ptr<DataFolderLock> dataFolderLock();
    /// Where a channel list that a pass could not store goes to the next pass, held across the
    /// passes as the lock is (none: a list still owed at a pass's end is lost). Set before the
    /// pass starts.
    void setOwedChannelList(std::shared_ptr<communication_server::OwedChannelList> owed);
    /// While the web server serves: what ends its wait for the next connection at once. Set by
    /// the web server as it begins to serve, emptied before it returns; emptying waits for a
    /// call under way. Any thread.
    void setServingWake(std::function<void()> wake);
    /// Calls the serving wake, if one is set, so that a stop asked for outside a request (an
    /// interrupt) is seen at once rather than at the web server's next look at the state. Any
    /// thread; it waits for nothing but a wake set or emptied at the same moment.
    void wakeServing();

private:
    void requireConfig() const;

    std::shared_ptr<ZefServerStateBase> state;
    std::shared_ptr<startup::GetterBase> config;
    std::shared_ptr<settings_manager::SettingsManager> settingsManager;
    std::shared_ptr<dd_repo_manager::DDRepoManager> ddRepoManager;
    std::shared_ptr<communication_server::CommunicationServer> communicationServer;
    std::shared_ptr<command_manager::CommandManager> commandManager;
    std::optional<ListenedOn> previousPass;
    std::optional<ListenedOn> current;
    std::optional<HandedListener> handedListener;
    std::shared_ptr<DataFolderLock> dataFolder;
    std::shared_ptr<communication_server::OwedChannelList> owedChannels;
    std::mutex mutex;
    // The serving wake's own: a wake must not wait while a component is made under `mutex`.
    std::mutex wakeMutex;
    std::function<void()> servingWake;
};

}  // namespace tarvel::zef_server
