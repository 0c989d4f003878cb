#pragma once
// The web server as the program hands it to the reload loop (a zef_server::ServePass).

#include <memory>

namespace tarvel::zef_server {
class ZefServerContext;
}

namespace tarvel::web_server {

/// Serves HTTP on the calling thread for one pass: takes the components and its parameters from
/// the context and returns once the state is RELOAD or TERMINATE. Whatever fails on the way
/// (a component, the configuration, a port that cannot be opened) passes to the caller.
void runWebServer(std::shared_ptr<zef_server::ZefServerContext> context);

}  // namespace tarvel::web_server
