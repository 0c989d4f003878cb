#pragma once
// What the reload loop serves with in app_tests, one call per pass.

#include <functional>
#include <memory>

#include "server/ZefServerContext.h"

namespace tarvel::test {

/// Set by a test; unset, a pass makes the components as the web server does and waits until
/// the state asks for a reload or termination.
extern std::function<void(std::shared_ptr<zef_server::ZefServerContext>)> webServerStandIn;

/// The pass's server the tests hand in: webServerStandIn where set.
void standInWebServer(std::shared_ptr<zef_server::ZefServerContext> context);

/// Waits until the state is RELOAD or TERMINATE.
void waitForStop(const std::shared_ptr<zef_server::ZefServerContext>& context);

}  // namespace tarvel::test
