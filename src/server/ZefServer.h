#pragma once
// One pass of the reload loop: the pass's command line, server state and context, its
// start-up and its serving. Main thread only; the Ctrl+C hook reaches its state and context by
// weak pointer.

#include <functional>
#include <memory>

#include "base/ZefServerState.h"
#include "server/CliParser.h"
#include "server/ZefServerContext.h"

namespace tarvel::zef_server {

/// Serves HTTP on the calling thread for one pass, with the context's components and
/// parameters, and returns once the state is RELOAD or TERMINATE; whatever fails on the way
/// passes to the caller. The program hands in the web server's; a test, a stand-in.
using ServePass = std::function<void(std::shared_ptr<ZefServerContext>)>;

class ZefServer {
public:
    /// The parser over the UTF-8 arguments, a NOT_READY state, a context over that state.
    ZefServer(int argc, const char* const* argv);
    /// Releases the context (and with it the components), then the state, then the parser.
    virtual ~ZefServer() = default;
    ZefServer(const ZefServer&) = delete;
    ZefServer& operator=(const ZefServer&) = delete;

    /// Commands, configuration, the data folder's lock (when the context has one and no post
    /// command is given), logging, context, post commands. Leaves the state READY when
    /// the server is to serve, NOT_READY when a command or post command ended start-up; an
    /// error leaves it NOT_READY and passes on. Words of the command line that name nothing, and
    /// configuration files that cannot be read, are told on the console at once and written to
    /// the log once it is set up.
    void init();

    /// Serves with `serve` until the state asks for a reload or termination; ZefServer
    /// SERVER_NOT_READY when the state is not READY. First removes what writes cut off by a crash
    /// left of the settings file and in the user DD repository (their own temporary files only).
    void run(const ServePass& serve);

    const std::shared_ptr<ZefServerState>& getState() const { return state; }
    const std::shared_ptr<ZefServerContext>& getContext() const { return context; }

private:
    void removeStaleTemporaries();

    std::shared_ptr<startup::CliParser> cliParser;
    std::shared_ptr<ZefServerState> state;
    std::shared_ptr<ZefServerContext> context;
};

}  // namespace tarvel::zef_server
