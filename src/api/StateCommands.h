#pragma once
// "terminate", "reload" and "wait": the methods over the server state. The first two only
// change the state; the main thread acts on it when it next looks.

#include <memory>
#include <string>

#include "api/CommandBase.h"
#include "server/ZefServerStateBase.h"

namespace tarvel::command_manager {

class TerminateCommand final : public CommandBase {
public:
    explicit TerminateCommand(std::shared_ptr<zef_server::ZefServerStateBase> state);
    /// TERMINATE unless a reload was asked for; {"value":null}.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<zef_server::ZefServerStateBase> state;
};

class ReloadCommand final : public CommandBase {
public:
    explicit ReloadCommand(std::shared_ptr<zef_server::ZefServerStateBase> state);
    /// RELOAD unless termination was asked for; {"value":null}.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<zef_server::ZefServerStateBase> state;
};

class WaitCommand final : public CommandBase {
public:
    explicit WaitCommand(std::shared_ptr<zef_server::ZefServerStateBase> state);
    /// {"delay": milliseconds}: sleeps the part below a whole second first, then whole seconds,
    /// looking at the state after each and ending early on RELOAD or TERMINATE; {"value":null}.
    /// A delay that is not a number from 0 to below 2^64 (fractions cut toward zero) is
    /// INVALID_PARAMS.
    std::string execute(const std::string& params) override;

private:
    std::shared_ptr<zef_server::ZefServerStateBase> state;
};

}  // namespace tarvel::command_manager
