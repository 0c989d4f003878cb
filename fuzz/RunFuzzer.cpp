// libFuzzer target: CommandManager::Run over real components (settings file and repositories
// in a folder of their own, a communication server with the tests' channel type). Whatever the
// text, Run must return, not throw, and give one compact JSON-RPC reply object: a result that
// echoes the request's id, or an error of a known code.
//
// State carries over from one input to the next, as it would in the server. Inputs that would
// only block are skipped: a "wait" that sleeps, and a send that the test channel holds until
// another request releases it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "api/CommandManager.h"
#include "base/Loggers.h"
#include "base/ZefServerState.h"
#include "communication/CommunicationServer.h"
#include "dd_repository/DDRepoManager.h"
#include "settings/SettingsManager.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Components {
    explicit Components(const fs::path& folder)
        : settings(tarvel::settings_manager::SettingsManager::create(folder / "settings.json")),
          server(std::make_shared<tarvel::communication_server::CommunicationServer>()),
          ddRepo(tarvel::dd_repo_manager::DDRepoManager::create(folder / "base", folder / "user")),
          state(std::make_shared<tarvel::zef_server::ZefServerState>()),
          manager(settings, server, ddRepo, state) {
        state->set(tarvel::zef_server::ZefServerStateId::READY);
    }

    std::shared_ptr<tarvel::settings_manager::SettingsManager> settings;
    std::shared_ptr<tarvel::communication_server::CommunicationServer> server;
    std::shared_ptr<tarvel::dd_repo_manager::DDRepoManager> ddRepo;
    std::shared_ptr<tarvel::zef_server::ZefServerState> state;
    tarvel::command_manager::CommandManager manager;
};

// Removed at exit, like the channels it holds files for.
const tarvel::test::TempDir folder;
// Made once and never destroyed: the channels' threads run until the process ends.
Components* components = nullptr;

[[noreturn]] void fail(const std::string& request, const std::string& reply, const char* why) {
    std::fprintf(stderr, "%s\nrequest: %s\nreply: %s\n", why, request.c_str(), reply.c_str());
    std::abort();
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool sleepingDelay(const json& delay) {
    if (delay.is_number_unsigned()) return delay.get<std::uint64_t>() > 0;
    if (delay.is_number_integer()) return delay.get<std::int64_t>() > 0;
    if (delay.is_number_float()) return delay.get<double>() >= 1.0 && delay.get<double>() < 18446744073709551616.0;
    return false;
}

/// Whether the request would only make the fuzzer wait.
bool wouldBlock(const std::string& text) {
    const auto request = json::parse(text, nullptr, false);
    const auto* method = member(request, "method");
    const auto* params = member(request, "params");
    if (method == nullptr || params == nullptr) return false;
    if (*method == "wait") {
        const auto* delay = member(*params, "delay");
        return delay != nullptr && sleepingDelay(*delay);
    }
    if (*method == "send") {
        const auto* action = member(*params, "protocolData");
        action = action != nullptr ? member(*action, "action") : nullptr;
        return action != nullptr && *action == "hold";
    }
    return false;
}

bool knownErrorCode(int code) {
    return (code >= -32603 && code <= -32600) || code == -32700 || (code >= -32075 && code <= -32000);
}

void checkReply(const std::string& request, const std::string& reply) {
    const auto value = json::parse(reply, nullptr, false);
    if (value.is_discarded() || !value.is_object()) fail(request, reply, "the reply is no JSON object");
    if (value.dump() != reply) fail(request, reply, "the reply is not compact JSON");
    if (value.size() != 3 || !value.contains("id") || !value.contains("jsonrpc")) {
        fail(request, reply, "the reply's members are not id, jsonrpc and result or error");
    }
    if (value.contains("result")) {
        // Only a request that was read can succeed: its id and version come back.
        const auto sent = json::parse(request, nullptr, false);
        if (!sent.is_object() || value.at("id") != sent.at("id") || value.at("jsonrpc") != sent.at("jsonrpc")) {
            fail(request, reply, "a result without the request's id and version");
        }
        return;
    }
    const auto* error = member(value, "error");
    if (error == nullptr || value.at("jsonrpc") != "2.0") fail(request, reply, "an error reply of another form");
    const auto* code = member(*error, "code");
    const auto* message = member(*error, "message");
    if (error->size() != 2 || code == nullptr || message == nullptr || !code->is_number_integer() ||
        !message->is_string() || !knownErrorCode(code->get<int>())) {
        fail(request, reply, "an error object of another form");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);  // every module logger is registered by now
    components = new Components(folder.path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    if (wouldBlock(request)) return -1;  // not kept in the corpus
    checkReply(request, components->manager.Run(request));
    return 0;
}
