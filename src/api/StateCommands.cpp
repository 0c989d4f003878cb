#include "api/StateCommands.h"

#include <chrono>
#include <cstdint>
#include <thread>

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
    // sleep_for sleeps on after a signal for the time left.
    if (delay % 1000 != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay % 1000));
    for (auto seconds = delay / 1000; seconds > 0; --seconds) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (zef_server::isStopping(component->get())) break;
    }
    return kNullResult;
}

}  // namespace tarvel::command_manager
