#pragma once
// The web server as the reload loop calls it. Declared here, below the web server library:
// the executable links the library that defines it, and the reload loop's tests define a
// stand-in.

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
