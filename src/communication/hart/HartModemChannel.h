#pragma once
// The channel type "HartModem" (type 0): one HART modem on one serial port. The channel manager
// hands it the OPEN, CLOSE, CONFIGURE and SEND tasks of its id on the communication server's
// thread, where each is accepted (SEND and CONFIGURE become HART tasks and are parsed there); the
// channel's own thread then executes them one at a time in that order. The channel is open
// exactly while its port is, and the data-link driver runs while it is open, until the server
// stops the sends (stopSends).
//
// Everything but construction, accept steps and destruction runs on the channel's thread: the
// execute steps, the driver with its listener and sender, the port's completions. No locks.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "communication/AsioTimer.h"
#include "communication/ChannelBase.h"
#include "communication/ChannelTasks.h"
#include "communication/hart/HartChannelTasks.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "communication/hart/HartModemDriver.h"
#include "communication/hart/HartSendQueue.h"
#include "platform/ModemLines.h"

namespace tarvel::communication_server::hart_modem {

class HartModemChannel : public ChannelBase {
public:
    /// The accept step (communication server's thread) and the execute step (channel's thread)
    /// of one task type.
    struct TaskHandler {
        std::function<void(HartModemChannel*, std::shared_ptr<TaskBase>)> accept;
        std::function<void(HartModemChannel*, std::shared_ptr<TaskBase>)> execute;
    };

    /// The factory entry of channel type 0: `task` is the AddHartModemChannelTask that the
    /// type's converter made and that parsed. The channel's thread runs, named after the port;
    /// the port stays closed.
    static std::shared_ptr<HartModemChannel> create(std::shared_ptr<AddChannelTask> task);

    /// Prefer create. `modemLines` switches RTS and DTR of the port.
    HartModemChannel(const AddHartModemChannelTask& task, std::shared_ptr<platform::ModemLines> modemLines);
    /// Stops the driver, closes the port and fails every task still queued on the channel's
    /// thread, with CommunicationServer 1 (a removal) or, once the sends were stopped (the
    /// server's end), with sendsStoppedError(); then stops and joins that thread before any
    /// member goes. Never call it on the channel's own thread.
    ~HartModemChannel() override;

    /// The modem-control lines that channels made from now on switch: the system's, unless a
    /// test records them (nullptr gives the system's back). Any thread.
    static void useModemLines(std::shared_ptr<platform::ModemLines> modemLines);

    /// After a handler threw: with the port open, the driver is stopped and started again.
    /// Logs what goes wrong instead of throwing.
    void restart() override;
    /// Accepts the task on the caller's thread and returns; the result comes from the channel's
    /// thread. std::out_of_range for another task type, std::bad_cast for a task whose class
    /// does not match its type.
    void processTask(std::shared_ptr<TaskBase> task) override;
    /// {"channelInfo", "channelType": "HartModem", "isOpen"}, built on the channel's thread while
    /// the caller waits; null when it could not be built.
    nlohmann::json toJson() override;
    /// The exchange in progress (the data link stops), the queued sends and every later one on
    /// the open channel fail with sendsStoppedError(). The port and the settings stay as they
    /// are.
    void stopSends() override;

private:
    static const std::map<int, TaskHandler> taskHandlers;

    // Accept steps, on the communication server's thread: they touch only the task.
    void acceptOpen(std::shared_ptr<TaskBase> task);
    void acceptClose(std::shared_ptr<TaskBase> task);
    void acceptConfigure(std::shared_ptr<TaskBase> task);
    void acceptSend(std::shared_ptr<TaskBase> task);

    // Execute steps, on the channel's thread; each sets the task's result last.
    void open(std::shared_ptr<TaskBase> task);
    void close(std::shared_ptr<TaskBase> task);
    void configure(std::shared_ptr<TaskBase> task);
    void send(std::shared_ptr<TaskBase> task);

    /// Queues the task for its execute step on the channel's thread.
    void postTask(std::shared_ptr<TaskBase> task);
    void postProcessTasks();
    /// Executes the front task of taskQueue, if any.
    void processTasks();
    /// Fails every queued send that is 30 seconds old with CommunicationServer 5, and the one the
    /// driver keeps between its attempts, and waits for the next one to come of age, open or
    /// closed: the driver drops them too, but only when the line gives it an event, and a line
    /// that never falls quiet gives none.
    void watchExpiry();
    /// Stops the driver and the age watch; the exchange in progress fails with CommunicationServer
    /// 4 and the queued sends with waitingError(), or all with sendsStoppedError() once the
    /// sends are stopped.
    void endSends();
    /// CommunicationServer 1 (a removal), or sendsStoppedError() once the sends are stopped.
    std::error_code waitingError() const;
    /// The info line "'port' : LABEL(master, preambles, retries, layer, dribble) ".
    void logSettings(const std::string& label) const;
    const std::string& portName() const { return settings.serialPortSettings.name; }

    // Touched on the channel's thread only, once constructed.
    HartModemChannelSettings settings;
    /// Keeps references to settings, port and sendQueue; it only stores them when it is made,
    /// so it may be made before the two that follow it.
    HartModemDriver driver;
    comm_port::HartModemCommPortWrapper port;
    /// Accepted tasks waiting for their execute step.
    std::deque<std::shared_ptr<TaskBase>> taskQueue;
    /// Send tasks waiting for the driver; they stay while the channel is closed.
    HartSendQueue sendQueue;
    /// Ages out the queued sends.
    AsioTimer expiryTimer;
    /// Set by stopSends: the server is going.
    bool sendsStopped = false;
};

}  // namespace tarvel::communication_server::hart_modem
