#pragma once
// The data link of one HART channel without the channel: an event loop with its own thread,
// the port on a pseudo-terminal, a send queue and the driver, each made, used and destroyed on
// the loop's thread as the channel does it. Requests go in the way the channel hands them over:
// parsed on the caller's thread, then queued on the loop with onSendQueued.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "communication/AsioServer.h"
#include "communication/ChannelTasks.h"
#include "communication/CommunicationServerError.h"
#include "communication/hart/HartChannelTasks.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "communication/hart/HartModemDriver.h"
#include "communication/hart/HartSendQueue.h"
#include "platform/ModemLines.h"

namespace tarvel::test {

class HartLink : public communication_server::AsioServer {
public:
    using Settings = communication_server::hart_modem::HartModemChannelSettings;
    using Driver = communication_server::hart_modem::HartModemDriver;
    using Port = communication_server::comm_port::HartModemCommPortWrapper;
    using State = communication_server::hart_modem::HartModemDriverStateId;
    using Result = communication_server::TaskResult;

    HartLink(Settings linkSettings, std::shared_ptr<platform::ModemLines> lines)
        : AsioServer(linkSettings.serialPortSettings.name), settings(std::move(linkSettings)) {
        run([&] {
            port = std::make_unique<Port>(ioContext, lines);
            driver = std::make_unique<Driver>(ioContext, *port, sendQueue, settings);
        });
    }
    ~HartLink() override {
        run([this] {
            driver->stop();
            if (port->isOpen()) port->close();
            for (const auto& task : sendQueue) task->setError(communication_server::CommunicationServerError::CHANNEL_ID_NOT_FOUND);
            sendQueue.clear();
            driver.reset();
            port.reset();
        });
        stop();
    }

    /// The channel's restart hook: a handler threw on the loop.
    void restart() override {
        if (port && port->isOpen()) {
            driver->stop();
            driver->start();
        }
    }

    /// Opens the port and starts the driver; the error of a refused open.
    std::error_code open() {
        return run([this] {
            try {
                port->open(settings.serialPortSettings);
            } catch (const std::system_error& e) {
                return e.code();
            }
            driver->start();
            return std::error_code();
        });
    }
    /// Closes the port, then stops the driver.
    void close() {
        run([this] {
            port->close();
            driver->stop();
        });
    }

    /// A send task as the channel makes it, `age` old, and the future of its result; no task
    /// when the request does not parse (the future then holds the error).
    static std::pair<std::shared_ptr<communication_server::TaskBase>, std::future<Result>> makeTask(
        const nlohmann::json& protocolData, std::chrono::seconds age = std::chrono::seconds(0), int channelId = 7) {
        const auto generic = communication_server::SendChannelTask::create(
            nlohmann::json{{"channelId", channelId}, {"protocolData", protocolData}}.dump());
        auto future = generic->getFuture();
        if (!generic->parse()) return {nullptr, std::move(future)};
        const auto task = communication_server::hart_modem::SendHartModemChannelTask::create(generic);
        if (!task->parse()) return {nullptr, std::move(future)};
        task->backdate(age);
        return {task, std::move(future)};
    }

    /// Sends a request, `age` old; the future of its result.
    std::future<Result> send(const nlohmann::json& protocolData, std::chrono::seconds age = std::chrono::seconds(0)) {
        auto [task, future] = makeTask(protocolData, age);
        if (task) {
            boost::asio::post(ioContext, [this, task = task] {
                if (!driver) return task->setError(communication_server::CommunicationServerError::CHANNEL_ID_NOT_FOUND);
                sendQueue.push_back(task);
                driver->onSendQueued();
            });
        }
        return std::move(future);
    }

    /// Runs `function` on the loop and gives its result; the loop must answer.
    template <typename Function>
    auto run(Function function) -> std::invoke_result_t<Function> {
        using R = std::invoke_result_t<Function>;
        if constexpr (std::is_void_v<R>) {
            if (!syncRequest(function)) throw std::runtime_error("the link's loop did not run the request");
        } else {
            std::optional<R> result;
            if (!syncRequest([&] { result.emplace(function()); })) {
                throw std::runtime_error("the link's loop did not run the request");
            }
            return std::move(*result);
        }
    }

    State state() {
        return run([this] { return driver->getState(); });
    }

    /// Touched on the loop only, once the link is made.
    Settings settings;
    communication_server::hart_modem::HartSendQueue sendQueue;
    std::unique_ptr<Port> port;
    std::unique_ptr<Driver> driver;
};

}  // namespace tarvel::test
