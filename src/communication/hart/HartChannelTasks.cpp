/*
 * Wraps the generic add, configure and send tasks in their HART forms and reads their JSON with
 * HART rules. Each create moves the generic task into a new object; parse then reads and checks
 * the JSON on that object. A task whose parse fails already holds its error.
 */
#include "communication/hart/HartChannelTasks.h"

#include <utility>

#include "communication/CommunicationServerError.h"

namespace tarvel::communication_server::hart_modem {
namespace {

/// Reads `json` into a record made with its defaults and checks it. The JSON library's
/// exceptions are a malformed request; anything else is no request fault and passes.
template <typename Record>
bool readAndCheck(TaskBase& task, const nlohmann::json& json, Record& target) {
    std::error_code error;
    try {
        // Built from its defaults, so members missing from the JSON keep the built-in values and
        // never the channel's current ones.
        Record read;
        from_json(json, read);
        // Assigned only after from_json succeeded, so a read that throws partway leaves `target`
        // as it was.
        target = std::move(read);
        // A failed validate leaves its own error in `error`, which is then stored on the task.
        if (target.validate(error)) return true;
    } catch (const nlohmann::json::exception&) {
        error = make_error_code(CommunicationServerError::INVALID_PARAMS);
    }
    task.setError(error);
    return false;
}

}  // namespace

AddHartModemChannelTask::AddHartModemChannelTask(AddChannelTask&& task) : AddChannelTask(std::move(task)) {}

std::shared_ptr<AddChannelTask> AddHartModemChannelTask::create(const std::shared_ptr<AddChannelTask>& task) {
    // Moves out of `*task`, so the caller's generic task is left without its promise and its JSON.
    return std::make_shared<AddHartModemChannelTask>(std::move(*task));
}

bool AddHartModemChannelTask::parse() { return readAndCheck(*this, channelInfo, settings); }

ConfigureHartModemChannelTask::ConfigureHartModemChannelTask(ConfigureChannelTask&& task)
    : ConfigureChannelTask(std::move(task)) {}

std::shared_ptr<ConfigureHartModemChannelTask> ConfigureHartModemChannelTask::create(
    const std::shared_ptr<ConfigureChannelTask>& task) {
    return std::make_shared<ConfigureHartModemChannelTask>(std::move(*task));
}

bool ConfigureHartModemChannelTask::parse() { return readAndCheck(*this, channelInfo, settings); }

SendHartModemChannelTask::SendHartModemChannelTask(SendChannelTask&& task) : SendChannelTask(std::move(task)) {}

std::shared_ptr<SendHartModemChannelTask> SendHartModemChannelTask::create(const std::shared_ptr<SendChannelTask>& task) {
    return std::make_shared<SendHartModemChannelTask>(std::move(*task));
}

bool SendHartModemChannelTask::parse() {
    // The base keeps the raw JSON under the same name.
    if (!readAndCheck(*this, SendChannelTask::protocolData, protocolData)) return false;
    constexpr int kExtendedCommandMarker = 31;
    // For example, command 31 with data [0x12] is refused, while [0x12, 0x34] passes.
    if (protocolData.command == kExtendedCommandMarker && protocolData.data.size() < 2) {
        setError(CommunicationServerError::INVALID_PARAMS);
        return false;
    }
    return true;
}

}  // namespace tarvel::communication_server::hart_modem
