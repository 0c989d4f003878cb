#include "communication/hart/HartModemChannel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <boost/asio/post.hpp>

#include "base/EnumNames.h"
#include "base/Loggers.h"
#include "communication/ChannelResource.h"
#include "communication/ChannelTypes.h"
#include "communication/CommunicationServerError.h"
#include "communication/hart/HartProtocolEnums.h"
#include "platform/ThreadPriority.h"

namespace tarvel::communication_server::hart_modem {
namespace {

using nlohmann::json;
using C = HartModemChannel;

spdlog::logger& log() { return *zef_server::loggers::hartDriver(); }

const std::string kNull = json{{"value", nullptr}}.dump();

/// The age at which a queued send fails (TaskBase::isExpired).
constexpr std::chrono::seconds kSendAgeLimit{30};

/// The task as the class its type promises; std::bad_cast otherwise.
template <typename T>
std::shared_ptr<T> taskAs(const std::shared_ptr<TaskBase>& task) {
    auto typed = std::dynamic_pointer_cast<T>(task);
    if (!typed) throw std::bad_cast();
    return typed;
}

/// The name that a settings value stands for, through its code: Generic 3 when either table
/// lacks it.
template <typename E, std::size_t C, std::size_t N>
std::string_view nameThroughCode(const hart_protocol::EnumCode<E> (&codes)[C],
                                 const hart_protocol::EnumName<E> (&names)[N], int setting) {
    const int code = hart_protocol::codeOf(codes, static_cast<E>(setting));
    return hart_protocol::nameOf(names, static_cast<E>(code));
}

std::mutex modemLinesMutex;
std::shared_ptr<platform::ModemLines> testModemLines;

std::shared_ptr<platform::ModemLines> modemLinesForNewChannel() {
    std::lock_guard<std::mutex> lock(modemLinesMutex);
    return testModemLines ? testModemLines : platform::systemModemLines();
}

}  // namespace

const std::map<int, HartModemChannel::TaskHandler> HartModemChannel::taskHandlers = {
    {SEND, {&C::acceptSend, &C::send}},
    {CONFIGURE, {&C::acceptConfigure, &C::configure}},
    {OPEN, {&C::acceptOpen, &C::open}},
    {CLOSE, {&C::acceptClose, &C::close}},
};

std::shared_ptr<HartModemChannel> HartModemChannel::create(std::shared_ptr<AddChannelTask> task) {
    return std::make_shared<HartModemChannel>(dynamic_cast<const AddHartModemChannelTask&>(*task),
                                              modemLinesForNewChannel());
}

void HartModemChannel::useModemLines(std::shared_ptr<platform::ModemLines> modemLines) {
    std::lock_guard<std::mutex> lock(modemLinesMutex);
    testModemLines = std::move(modemLines);
}

HartModemChannel::HartModemChannel(const AddHartModemChannelTask& task,
                                   std::shared_ptr<platform::ModemLines> modemLines)
    : ChannelBase(kHartModemChannel, {CommPortResource::create(task.getPortName())}, task.getPortName()),
      settings(task.getSettings()),
      driver(ioContext, port, sendQueue, settings),
      port(ioContext, std::move(modemLines)),
      expiryTimer(ioContext, "expiry timer") {
    // The data link's timing is its thread's timers: where the system allows, they do not wait
    // behind other programs' threads.
    boost::asio::post(ioContext, [] { (void)platform::raiseTimingPriority(); });
    log().trace("Add HartModemChannel '{}'", portName());
}

HartModemChannel::~HartModemChannel() {
    std::string name = getName();
    syncRequest([this, &name] {
        name = portName();
        endSends();
        if (port.isOpen()) {
            try {
                port.close();
            } catch (...) {
                // Going anyway; the port counts as closed.
            }
        }
        for (const auto& task : taskQueue) task->setError(waitingError());
        taskQueue.clear();
    });
    log().trace("Delete HartModemChannel '{}'", name);
    // No handler may run on the members from here on.
    stop();
}

void HartModemChannel::restart() {
    try {
        if (!port.isOpen()) return;
        driver.stop();
        driver.start();
    } catch (const std::exception& e) {
        log().error("restart '{}': error {}", portName(), e.what());
    } catch (...) {
        log().error("restart '{}': error", portName());
    }
}

void HartModemChannel::processTask(std::shared_ptr<TaskBase> task) {
    const auto& handler = taskHandlers.at(task->getType());
    handler.accept(this, std::move(task));
}

json HartModemChannel::toJson() {
    json description;
    syncRequest([this, &description] {
        const auto typeName = zef_server::enumToName(channelTypeNames, getChannelType());
        description = {{"channelInfo", settings}, {"channelType", typeName}, {"isOpen", port.isOpen()}};
    });
    return description;
}

void HartModemChannel::acceptOpen(std::shared_ptr<TaskBase> task) { postTask(std::move(task)); }

void HartModemChannel::acceptClose(std::shared_ptr<TaskBase> task) { postTask(std::move(task)); }

void HartModemChannel::acceptConfigure(std::shared_ptr<TaskBase> task) {
    // From here on the HART task holds the requester's promise; a refused one has its error.
    auto configure = ConfigureHartModemChannelTask::create(taskAs<ConfigureChannelTask>(task));
    if (configure->parse()) postTask(std::move(configure));
}

void HartModemChannel::acceptSend(std::shared_ptr<TaskBase> task) {
    auto send = SendHartModemChannelTask::create(taskAs<SendChannelTask>(task));
    if (send->parse()) postTask(std::move(send));
}

void HartModemChannel::postTask(std::shared_ptr<TaskBase> task) {
    boost::asio::post(ioContext, [this, task = std::move(task)]() mutable {
        taskQueue.push_back(std::move(task));
        postProcessTasks();
    });
}

void HartModemChannel::postProcessTasks() {
    boost::asio::post(ioContext, [this] { processTasks(); });
}

// Every append posts one run and every run that finds a task posts one more, so a task is
// executed even when an execute step before it threw.
void HartModemChannel::processTasks() {
    if (taskQueue.empty()) return;
    auto task = std::move(taskQueue.front());
    taskQueue.pop_front();
    const auto& handler = taskHandlers.at(task->getType());
    handler.execute(this, std::move(task));
    postProcessTasks();
}

void HartModemChannel::open(std::shared_ptr<TaskBase> task) {
    if (port.isOpen()) {
        log().trace("open '{}': channel is already open", portName());
        task->setResult(kNull);
        return;
    }
    // A refused open leaves the port closed (also when a line setting was refused after the
    // port had opened), so a later open tries again.
    try {
        port.open(settings.serialPortSettings);
    } catch (const std::system_error& e) {
        log().error("open '{}': error {}", portName(), e.what());
        task->setError(e.code());
        return;
    } catch (const std::exception& e) {
        log().error("open '{}': error {}", portName(), e.what());
        task->setError(CommunicationServerError::OPEN_CHANNEL_ERROR);
        return;
    } catch (...) {
        log().error("open '{}': error", portName());
        task->setError(CommunicationServerError::OPEN_CHANNEL_ERROR);
        return;
    }
    driver.start();
    logSettings("OPEN");
    log().trace("Channel '{}' has been opened", portName());
    task->setResult(kNull);
}

void HartModemChannel::close(std::shared_ptr<TaskBase> task) {
    if (!port.isOpen()) {
        log().trace("close '{}': channel is already closed", portName());
        task->setResult(kNull);
        return;
    }
    std::error_code closeError;
    try {
        port.close();
    } catch (const std::system_error& e) {
        log().error("close '{}': error {}", portName(), e.what());
        closeError = e.code();
    }
    // In the same handler as the close: a read that the close aborted must find the listener
    // stopped, or it would be read again on the closed port. The port counts as closed even
    // when closing failed.
    driver.stop();
    watchExpiry();
    if (closeError) {
        task->setError(closeError);
        return;
    }
    logSettings("CLOSE");
    log().trace("Channel '{}' has been closed", portName());
    task->setResult(kNull);
}

void HartModemChannel::configure(std::shared_ptr<TaskBase> task) {
    if (port.isOpen()) {
        log().error("configure '{}': channel is open", portName());
        task->setError(CommunicationServerError::CHANNEL_IS_OPEN);
        return;
    }
    // Every field, the port name included; the channel's name and resource keep the old one.
    settings = std::static_pointer_cast<ConfigureHartModemChannelTask>(task)->getSettings();
    task->setResult(kNull);
}

void HartModemChannel::send(std::shared_ptr<TaskBase> task) {
    if (!port.isOpen()) {
        log().error("send '{}': channel is closed", portName());
        task->setError(CommunicationServerError::CHANNEL_IS_CLOSED);
        return;
    }
    if (sendsStopped) {
        task->setError(sendsStoppedError());
        return;
    }
    // Appended here rather than in a handler of its own, so that the clean-up of the
    // destructor, which may be queued behind this step, finds it in the queue.
    sendQueue.push_back(std::move(task));
    // Watched before the driver may take it: once it is on the line, only its end is an event.
    watchExpiry();
    driver.onSendQueued();
}

void HartModemChannel::stopSends() {
    boost::asio::post(ioContext, [this] {
        sendsStopped = true;
        endSends();
    });
}

// A removal ends the channel: what waits in it is told that the channel does not exist, and the
// exchange on the line fails as the link's own. Once the sends are stopped the server is going,
// not the channel.
std::error_code HartModemChannel::waitingError() const {
    return sendsStopped ? sendsStoppedError() : make_error_code(CommunicationServerError::CHANNEL_ID_NOT_FOUND);
}

void HartModemChannel::endSends() {
    driver.stop(sendsStopped ? sendsStoppedError() : make_error_code(CommunicationServerError::COMM_ERROR));
    expiryTimer.stop();
    for (const auto& task : sendQueue) task->setError(waitingError());
    sendQueue.clear();
}

void HartModemChannel::watchExpiry() {
    expiryTimer.stop();
    const auto now = TaskBase::Clock::now();
    std::optional<TaskBase::Clock::time_point> nextExpiry;
    // The request the sender keeps too: on a jammed line its turn or its answer never comes. One
    // that has come of age while on the line is dropped by the driver when its transmission ends.
    driver.dropExpiredPending(now);
    if (const auto* pending = driver.pendingTask(); pending && !pending->isExpired(now)) {
        nextExpiry = pending->getCreationTime() + kSendAgeLimit;
    }
    for (auto at = sendQueue.begin(); at != sendQueue.end();) {
        const auto task = *at;
        if (task->isExpired(now)) {
            at = sendQueue.erase(at);
            log().trace("'{}' : Send task dropped", portName());
            task->setError(CommunicationServerError::COMM_FAIL);
            continue;
        }
        const auto expiry = task->getCreationTime() + kSendAgeLimit;
        if (!nextExpiry || expiry < *nextExpiry) nextExpiry = expiry;
        ++at;
    }
    if (!nextExpiry) return;
    // At most the age limit itself, whatever a creation time may say.
    const auto wait = std::min<std::chrono::microseconds>(
        std::chrono::ceil<std::chrono::microseconds>(*nextExpiry - now), kSendAgeLimit);
    expiryTimer.start(static_cast<int>(wait.count()), [this] { watchExpiry(); });
}

void HartModemChannel::logSettings(const std::string& label) const {
    if (label.empty()) return;
    using namespace hart_protocol;
    const auto master = nameThroughCode(masterAddressCodes, masterAddressNames, settings.masterAddress);
    const auto layer = nameThroughCode(physicalLayerTypeCodes, physicalLayerTypeNames, settings.physicalLayerType);
    log().info("'{}' : {}({}, {}, {}, {}, {}) ", portName(), label, master, settings.preambles, settings.retries,
               layer, settings.maxDribbleBytes);
}

}  // namespace tarvel::communication_server::hart_modem
