#pragma once
// "terminate", "reload" and "wait": the methods over the server state. The first two only
// change the state; the main thread acts on it when it next looks.

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "base/ZefServerStateBase.h"

namespace tarvel::command_manager {

class TerminateCommand final : public CommandOn<zef_server::ZefServerStateBase> {
public:
    using CommandOn::CommandOn;
    /// TERMINATE, also while a reload is pending (the server then ends instead); {"value":null}.
    std::string execute(const std::string& params) override;
};

class ReloadCommand final : public CommandOn<zef_server::ZefServerStateBase> {
public:
    using CommandOn::CommandOn;
    /// RELOAD unless termination was asked for; {"value":null}.
    std::string execute(const std::string& params) override;
};

class WaitCommand final : public CommandOn<zef_server::ZefServerStateBase> {
public:
    using CommandOn::CommandOn;
    /// {"delay": milliseconds}: waits that long, or until the state becomes RELOAD or TERMINATE,
    /// whichever comes first; {"value":null}.
    /// A delay that is not a number from 0 to below 2^64 (fractions cut toward zero) is
    /// INVALID_PARAMS.
    std::string execute(const std::string& params) override;
};

}  // namespace tarvel::command_manager
