/*
 * Makes the components of a pass lazily, under one mutex: each getter checks that a configuration
 * is set, builds its component from configured paths on the first call, and returns the same
 * pointer after that. The settings and DD stores get a check built from the run's data folder lock
 * and the state, so a lost folder becomes TERMINATE. A getter that needs other components calls
 * their getters before it takes the mutex, because the mutex is not recursive. `run` carries what
 * passes hand to each other at a reload, and the serving wake has its own mutex.
 */
#include "server/ZefServerContext.h"

#include <system_error>
#include <utility>

#include "api/CommandManager.h"
#include "base/GenericError.h"
#include "base/ZefServerError.h"
#include "communication/CommunicationServer.h"
#include "config/ConfigParameters.h"
#include "dd_repository/DDRepoManager.h"
#include "helpers/Files.h"
#include "settings/SettingsManager.h"

namespace tarvel::zef_server {
namespace {

using startup::config::ParameterId;

// Shared by the checks for a missing or a second configuration, so all of them raise the same
// code.
[[noreturn]] void throwInitializationError() {
    throw std::system_error(make_error_code(ZefServerError::INITIALIZATION_ERROR));
}

// Turns a parameter's UTF-8 text into a filesystem path; used for the settings file and both
// repository folders.
std::filesystem::path pathOf(const startup::GetterBase& config, ParameterId id) {
    return helpers::utf8ToPath(config.getValue(startup::config::parameterName(id)));
}

// A data folder moved away or re-pointed is no longer the server's: the write is refused, and
// the pass ends (the reload loop then ends the run with the lock's message). Only the state is
// touched: the store may run on any thread, event loops included, and waits for nothing.
StoreCheck storeCheckOf(std::shared_ptr<DataFolderLock> folder, std::shared_ptr<ZefServerStateBase> state) {
    // Without a data folder lock, the check returned is an empty function.
    if (!folder) return {};
    // The check owns a share of the lock and of the state, so both live as long as the check does.
    return [folder = std::move(folder), state = std::move(state)] {
        if (folder->stillHeld()) return;
        state->terminate();
        // The state is set before the throw, so the pass ends even if the caller swallows the
        // error.
        throw std::system_error(make_error_code(generic_error::GenericError::ACCESS_ERROR));
    };
}

}  // namespace

ZefServerContext::ZefServerContext(std::shared_ptr<ZefServerStateBase> state) : state(std::move(state)) {}

ZefServerContext::~ZefServerContext() = default;

std::shared_ptr<ZefServerStateBase> ZefServerContext::getState() {
    std::lock_guard lock(mutex);
    return state;
}

std::shared_ptr<startup::GetterBase> ZefServerContext::getConfig() {
    std::lock_guard lock(mutex);
    requireConfig();
    return config;
}

void ZefServerContext::setConfig(std::shared_ptr<startup::GetterBase> newConfig) {
    std::lock_guard lock(mutex);
    // A second set throws rather than replacing the first, so components already made keep the
    // configuration that they were made from.
    if (config) throwInitializationError();
    config = std::move(newConfig);
}

std::shared_ptr<settings_manager::SettingsManager> ZefServerContext::getSettingsManager() {
    std::lock_guard lock(mutex);
    requireConfig();
    if (!settingsManager) {
        // Made while the mutex is held, so two threads that ask at once get one manager; if create
        // throws, the member stays empty and the next call tries again.
        settingsManager = settings_manager::SettingsManager::create(pathOf(*config, ParameterId::settingsFile),
                                                                    storeCheckOf(run.dataFolder, state));
    }
    return settingsManager;
}

std::shared_ptr<dd_repo_manager::DDRepoManager> ZefServerContext::getDDRepoManager() {
    std::lock_guard lock(mutex);
    requireConfig();
    if (!ddRepoManager) {
        ddRepoManager = dd_repo_manager::DDRepoManager::create(pathOf(*config, ParameterId::ddBaseRepoFolder),
                                                               pathOf(*config, ParameterId::ddUserRepoFolder),
                                                               storeCheckOf(run.dataFolder, state));
    }
    return ddRepoManager;
}

std::shared_ptr<communication_server::CommunicationServer> ZefServerContext::getCommunicationServer() {
    (void)getSettingsManager();  // before the lock: the getters never nest
    std::lock_guard lock(mutex);
    requireConfig();
    if (!communicationServer) {
        // Uses the settings manager made by the call above, and the run's owed channel list.
        communicationServer = communication_server::CommunicationServer::create(settingsManager, run.owedChannels);
    }
    return communicationServer;
}

std::shared_ptr<command_manager::CommandManager> ZefServerContext::getCommandManager() {
    (void)getSettingsManager();  // each raises INITIALIZATION_ERROR while no configuration is set
    (void)getDDRepoManager();
    (void)getCommunicationServer();
    std::lock_guard lock(mutex);
    // No requireConfig here: the three calls above have already thrown when no configuration is
    // set.
    if (!commandManager) {
        commandManager = std::make_shared<command_manager::CommandManager>(settingsManager, communicationServer,
                                                                           ddRepoManager, state, config);
    }
    return commandManager;
}

bool ZefServerContext::keepServing() {
    // Asked after every request: the state alone, without the lock held while components are made.
    if (!isStopping(state->get())) return true;
    // The pointer is copied under the lock and stopSends runs after it, so stopping the sends
    // never waits behind a component being made.
    std::shared_ptr<communication_server::CommunicationServer> channels;
    {
        std::lock_guard lock(mutex);
        channels = communicationServer;
    }
    if (channels) channels->stopSends();
    return false;
}

void ZefServerContext::setAcrossPasses(AcrossPasses across) {
    std::lock_guard lock(mutex);
    run = std::move(across);
}

AcrossPasses ZefServerContext::takeAcrossPasses() {
    std::lock_guard lock(mutex);
    // The lock and the list stay here too: the components made keep using them until they go.
    return {current, std::exchange(run.handedListener, std::nullopt), run.dataFolder, run.owedChannels};
}

std::optional<ListenedOn> ZefServerContext::previousListener() {
    std::lock_guard lock(mutex);
    return run.listener;
}

void ZefServerContext::setListener(ListenedOn listener) {
    std::shared_ptr<DataFolderLock> folderLock;
    {
        std::lock_guard lock(mutex);
        current = listener;
        folderLock = run.dataFolder;
    }
    // The shared pointer copied under the mutex keeps the lock alive while the port is recorded
    // outside it.
    if (folderLock) folderLock->recordPort(listener.port);
}

void ZefServerContext::handOnListener(std::optional<HandedListener> handed) {
    std::optional<HandedListener> previous;  // closed after the lock
    std::lock_guard lock(mutex);
    // `previous` is declared before the guard, so it is destroyed after the guard unlocks.
    previous = std::exchange(run.handedListener, std::move(handed));
}

std::optional<HandedListener> ZefServerContext::takeHandedListener() {
    std::lock_guard lock(mutex);
    // Leaves the slot empty, so a second call returns nullopt.
    return std::exchange(run.handedListener, std::nullopt);
}

std::shared_ptr<DataFolderLock> ZefServerContext::dataFolderLock() {
    std::lock_guard guard(mutex);
    return run.dataFolder;
}

std::optional<ListenedOn> ZefServerContext::listener() {
    std::lock_guard lock(mutex);
    return current;
}

void ZefServerContext::setServingWake(std::function<void()> wake) {
    std::function<void()> previous;  // let go after the lock
    std::lock_guard lock(wakeMutex);
    // As in handOnListener, `previous` outlives the guard, so the old wake is destroyed after
    // wakeMutex is released.
    previous = std::exchange(servingWake, std::move(wake));
}

void ZefServerContext::wakeServing() {
    std::lock_guard lock(wakeMutex);
    // The wake runs while wakeMutex is held, and that is why setServingWake waits for a call under
    // way.
    if (servingWake) servingWake();
}

void ZefServerContext::requireConfig() const {
    // Callers already hold `mutex`; this only reads `config`.
    if (!config) throwInitializationError();
}

}  // namespace tarvel::zef_server
