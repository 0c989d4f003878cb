#include "api/StateCommands.h"

#include <chrono>
#include <cstdint>

#include "api/CommandParams.h"

namespace tarvel::command_manager {
namespace {

using nlohmann::json;

// Read as the library would convert it, except that what it would wrap or leave undefined
// (a negative value, a fraction at or past 2^64) is refused: -1 would become an almost endless
// wait.
std::uint64_t readDelay(const json& delay) {
    if (delay.is_number_unsigned()) return delay.get<std::uint64_t>();
    if (delay.is_number_integer()) {
        const auto value = delay.get<std::int64_t>();
        if (value < 0) throwInvalidParams();
        return static_cast<std::uint64_t>(value);
    }
    if (delay.is_number_float()) {
        const auto value = delay.get<double>();
        if (!(value >= 0.0 && value < 18446744073709551616.0)) throwInvalidParams();  // NaN too
        return static_cast<std::uint64_t>(value);
    }
    return delay.get<std::uint64_t>();  // the library's type error for every other kind
}

// Past the clock's range (a delay of centuries) the wait lasts until the stop.
zef_server::ZefServerStateBase::Clock::time_point deadlineAfter(std::uint64_t delay) {
    using Clock = zef_server::ZefServerStateBase::Clock;
    const auto now = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (delay >= static_cast<std::uint64_t>(left.count())) return Clock::time_point::max();
    return now + std::chrono::milliseconds(delay);
}

}  // namespace

std::string TerminateCommand::execute(const std::string&) {
    component->terminate();
    return kNullResult;
}

std::string ReloadCommand::execute(const std::string&) {
    component->reload();
    return kNullResult;
}

std::string WaitCommand::execute(const std::string& params) {
    const auto delay = readParams(params, [](const json& object) { return readDelay(object.at("delay")); });
    // Ends with the pass: a wait must hold up neither a stop nor a reload.
    (void)component->waitForStop(deadlineAfter(delay));
    return kNullResult;
}

}  // namespace tarvel::command_manager
