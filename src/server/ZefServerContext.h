#pragma once
// The hub of one pass of the reload loop: the server state, the validated configuration, and
// the big components, each made once on first demand and owned until the pass ends. One
// mutex (not recursive) guards every member but the serving wake; it is held while a component
// is made, the restoring of the stored channels included, and never while another getter runs.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ZefServerStateBase.h"
#include "config/GetterBase.h"
#include "server/AcrossPasses.h"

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
    /// the pass before owes, when it could not store them: see AcrossPasses).
    std::shared_ptr<communication_server::CommunicationServer> getCommunicationServer();

    /// Makes the settings manager, the DD repository manager and the communication server
    /// first, then the command manager from them and the state.
    std::shared_ptr<command_manager::CommandManager> getCommandManager();

    /// Whether the pass goes on serving: false once the state is RELOAD or TERMINATE. From then
    /// on the sends waiting in the channels are answered at once (CommunicationServer::stopSends),
    /// so that no request holds up the end of the pass. Any thread.
    bool keepServing();

    /// What the run hands to this pass; set before the pass starts. Without it the pass has no
    /// listener before it, no data folder lock and no place for a channel list owed.
    void setAcrossPasses(AcrossPasses run);
    /// What this pass hands to the next at a reload: where it listened, the listening socket
    /// handed on (taken from here), the data folder lock and the owed channel list.
    AcrossPasses takeAcrossPasses();
    /// Where the pass before this one listened, when this pass follows a reload.
    std::optional<ListenedOn> previousListener();
    /// Where this pass listens, once it does; added to the data folder lock's record.
    void setListener(ListenedOn listener);
    std::optional<ListenedOn> listener();
    /// One place for the listening socket handed from a pass to the next: the pass before's is
    /// there before this pass serves, the web server takes it (or lets it go) as it begins to
    /// listen and puts its own there when it stops for a reload. What is left there goes (closed)
    /// with the context.
    void handOnListener(std::optional<HandedListener> handed);
    std::optional<HandedListener> takeHandedListener();
    std::shared_ptr<DataFolderLock> dataFolderLock();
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
    AcrossPasses run;
    std::optional<ListenedOn> current;
    std::mutex mutex;
    // The serving wake's own: a wake must not wait while a component is made under `mutex`.
    std::mutex wakeMutex;
    std::function<void()> servingWake;
};

}  // namespace tarvel::zef_server
