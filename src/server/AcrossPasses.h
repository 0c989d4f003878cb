#pragma once
// What lives from one pass of the reload loop to the next: the listener, open all along at a
// reload, with the kept-alive connections that waited for their next request, the data folder's
// lock and the channel list a pass could not store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/IpFamily.h"
#include "platform/ListeningSocket.h"
#include "server/DataFolderLock.h"

namespace tarvel::communication_server {
class OwedChannelList;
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
    platform::IpFamily family = platform::IpFamily::IPunspec;
    /// The socket's own family.
    bool ipv6 = false;
    /// Its connections that waited for a request with nothing of it read at the reload (kept
    /// alive, or accepted just before): the next pass serves them along with the listener, and
    /// what their clients sent meanwhile waits in the system for it. They close with this where
    /// the listener is not taken over.
    std::vector<platform::HeldSocket> connections;
};

/// Handed to each pass's context as the pass starts, and taken back from it at a reload.
struct AcrossPasses {
    /// Where the pass before listened, at a reload: the listener to go back to when this pass's
    /// values cannot be listened on.
    std::optional<ListenedOn> listener;
    /// The pass before's listening socket itself, at a reload.
    std::optional<HandedListener> handedListener;
    /// The process's lock of its data folder, which start-up takes (none: start-up takes none,
    /// and the stores check nothing).
    std::shared_ptr<DataFolderLock> dataFolder;
    /// Where a channel list that a pass could not store goes to the next pass (none: a list
    /// still owed at a pass's end is lost).
    std::shared_ptr<communication_server::OwedChannelList> owedChannels;
};

}  // namespace tarvel::zef_server
