#include "communication/ChannelTasks.h"

#include "base/GenericError.h"
#include "base/Loggers.h"
#include "communication/ChannelTypes.h"
#include "communication/CommunicationServerError.h"
#include "helpers/JsonDepth.h"

namespace tarvel::communication_server {
namespace {

using nlohmann::json;

/// Thrown inside a parse for a value the JSON library reads but a request may not hold.
struct InvalidParams {};

int readChannelId(const json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Converting a double outside int's range is undefined behaviour: refuse it first.
        if (!(number > -2147483649.0 && number < 2147483648.0)) throw InvalidParams{};
        return static_cast<int>(number);
    }
    return value.get<int>();
}

void refuseNegative(int channelId) {
    if (channelId < 0) throw InvalidParams{};
}

bool fail(TaskBase& task, CommunicationServerError error) {
    task.setError(error);
    return false;
}

bool failUnexpectedly(TaskBase& task, const char* className) {
    zef_server::loggers::commManager()->critical("{}::parse() impossible error", className);
    return fail(task, CommunicationServerError::IMPOSSIBLE_ERROR);
}

/// Parses the params as one JSON object and hands it to `read`, which may move values out of
/// it; every fault becomes the task's error. The library's own message (which key, which type)
/// is not kept: the code says enough. "channelInfo" and "protocolData" may nest as deep as a
/// client value may, one level below the params object; deeper ones are refused before they are
/// built, since copying or printing them would exhaust the stack.
template <typename Read>
bool parseParams(TaskBase& task, const char* className, Read&& read) {
    try {
        auto params = helpers::parseBoundedJson(task.getParams(), helpers::kMaxJsonDepth + 1);
        if (!params.is_object()) throw InvalidParams{};
        read(params);
        return true;
    } catch (const InvalidParams&) {
    } catch (const helpers::JsonTooDeep&) {
    } catch (const json::exception&) {
    } catch (const std::system_error& e) {
        // An unknown "channelType" name.
        if (e.code() != generic_error::GenericError::TYPE_CONVERSION_ERROR) return failUnexpectedly(task, className);
    } catch (...) {
        return failUnexpectedly(task, className);
    }
    return fail(task, CommunicationServerError::INVALID_PARAMS);
}

}  // namespace

AddChannelTask::AddChannelTask(const std::string& params) : TaskBase(ADD, params) {}

std::shared_ptr<AddChannelTask> AddChannelTask::create(const std::string& params) {
    return std::make_shared<AddChannelTask>(params);
}

bool AddChannelTask::parse() {
    return parseParams(*this, "AddChannelTask", [this](json& params) {
        channelType = zef_server::nameToEnum(channelTypeNames, params.at("channelType").get<std::string>());
        if (params.contains("channelId")) {
            channelId = readChannelId(params.at("channelId"));
            refuseNegative(*channelId);
        }
        channelInfo = std::move(params.at("channelInfo"));
    });
}

ConfigureChannelTask::ConfigureChannelTask(const std::string& params) : TaskBase(CONFIGURE, params) {}

std::shared_ptr<ConfigureChannelTask> ConfigureChannelTask::create(const std::string& params) {
    return std::make_shared<ConfigureChannelTask>(params);
}

bool ConfigureChannelTask::parse() {
    return parseParams(*this, "ConfigureChannelTask", [this](json& params) {
        channelId = readChannelId(params.at("channelId"));
        refuseNegative(channelId);
        if (params.contains("isOpen")) isOpen = params.at("isOpen").get<bool>();
        channelInfo = std::move(params.at("channelInfo"));
    });
}

SendChannelTask::SendChannelTask(const std::string& params) : TaskBase(SEND, params) {}

std::shared_ptr<SendChannelTask> SendChannelTask::create(const std::string& params) {
    return std::make_shared<SendChannelTask>(params);
}

bool SendChannelTask::parse() {
    return parseParams(*this, "SendChannelTask", [this](json& params) {
        channelId = readChannelId(params.at("channelId"));
        refuseNegative(channelId);
        protocolData = std::move(params.at("protocolData"));
    });
}

template <int Type>
bool ChannelIdTask<Type>::parse() {
    static_assert(Type == OPEN || Type == CLOSE || Type == REMOVE);
    const char* className = Type == OPEN ? "OpenChannelTask" : Type == CLOSE ? "CloseChannelTask" : "RemoveChannelTask";
    return parseParams(*this, className, [this](const json& params) {
        channelId = readChannelId(params.at("channelId"));
        refuseNegative(channelId);
    });
}

template class ChannelIdTask<OPEN>;
template class ChannelIdTask<CLOSE>;
template class ChannelIdTask<REMOVE>;

}  // namespace tarvel::communication_server
