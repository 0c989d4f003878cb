#pragma once
// The built-in defaults of the configuration: every parameter but the nine paths, whose defaults
// are computed from the executable and data folders.

#include <memory>

#include "config/ConfigGetters.h"

namespace tarvel::zef_server::startup::config {

/// Every parameter but the paths.
std::shared_ptr<GetterJson> defaultConfig();

}  // namespace tarvel::zef_server::startup::config
