#pragma once
// The data-link state machine of one HART channel. From every event of its listener and sender
// it decides whose turn the line is: after a frame that answers the other master, or after the
// line has been quiet for RT1, this master may send; after its own request it waits for the
// answer; a field device in burst mode changes how long it waits. It retries a request that got
// no valid answer and fails a queued request that waited 30 seconds.
//
// LISTENING: the line belongs to someone else, or this master waits for its turn.
// SENDING:   the sender writes the next request, or holds the line with nothing to send.
// RECEIVING: this master's request is out; the listener waits for the answer.
//
// Everything runs on the channel's event-loop thread: start, stop and onSendQueued are called
// there, and the listener and sender report there. No locks.

#include <functional>
#include <map>
#include <string>

#include <boost/asio/io_context.hpp>

#include "communication/hart/BurstModeTracker.h"
#include "communication/hart/HartModemChannelSettings.h"
#include "communication/hart/HartModemCommPortWrapper.h"
#include "communication/hart/HartModemEvent.h"
#include "communication/hart/HartModemListener.h"
#include "communication/hart/HartModemSender.h"
#include "communication/hart/HartSendQueue.h"

namespace tarvel::communication_server::hart_modem {

class HartModemDriver;

/// A row of a state's transition table: the state after the event, and what is done on the way.
struct HartModemDriverTransition {
    HartModemDriverStateId nextState;
    std::function<void(HartModemDriver&, const HartModemEvent&)> action;
};

class HartModemDriver {
public:
    /// Keeps the references, all owned by the channel, which must outlive the driver; the
    /// timers are made on `loop`. LISTENING; nothing starts. Generic 3 when the settings'
    /// masterAddress is no MasterAddress code.
    HartModemDriver(boost::asio::io_context& loop, comm_port::HartModemCommPortWrapper& port, HartSendQueue& sendQueue,
                    const HartModemChannelSettings& settings);
    HartModemDriver(const HartModemDriver&) = delete;
    HartModemDriver& operator=(const HartModemDriver&) = delete;

    /// After the port has opened: reads the master address again (Generic 3 as above), goes to
    /// LISTENING, forgets what it knew of burst mode and of any frame cut off by a stop, cleans
    /// the line and listens RT1.
    void start();
    /// Ends listening and sending; the request being served fails with `pendingError`
    /// ("CommError" unless the channel's server is going). Queued requests stay queued.
    void stop(const std::error_code& pendingError = CommunicationServerError::COMM_ERROR);
    /// A task has just been appended to the send queue: a hold in progress ends and the task is
    /// written at once; otherwise it waits for the next turn.
    void onSendQueued();

    /// Where the listener and the sender report. An event that the state machine cannot take
    /// (none in its state's table, or an action that throws) is logged at critical level and
    /// the data link restarts: stop, then start. Public so that tests can deliver one out of turn.
    void onEvent(const HartModemEvent& event);

    HartModemDriverStateId getState() const { return state; }
    /// The task of the request the sender keeps, on the line or between its attempts; the
    /// channel's age watch covers it as it covers the queue.
    const TaskBase* pendingTask() const { return sender.pendingTask(); }
    /// Fails that request with "CommFail" once it has lived 30 seconds.
    void dropExpiredPending(TaskBase::Clock::time_point now) { sender.dropExpired(now); }

private:
    using StateFunction = std::function<HartModemDriverStateId(HartModemDriver&, const HartModemEvent&)>;
    using TransitionTable = std::map<HartModemDriverEventId, HartModemDriverTransition>;

    static const std::map<HartModemDriverStateId, StateFunction>& stateFunctions();
    static const TransitionTable& listeningTransitions();
    static const TransitionTable& sendingTransitions();
    static const TransitionTable& receivingTransitions();

    HartModemDriverStateId processListeningEvent(const HartModemEvent& event);
    HartModemDriverStateId processSendingEvent(const HartModemEvent& event);
    HartModemDriverStateId processReceivingEvent(const HartModemEvent& event);
    HartModemDriverStateId processEvent(const TransitionTable& table, const HartModemEvent& event);
    HartModemDriverEventId classifyEvent(const HartModemEvent& event);
    HartModemDriverEventId classifyMessage(const hart_protocol::HartMessage& message);

    // Actions: each logs its own name first.
    void runSender(const HartModemEvent& event);
    void resetBurstRunSender(const HartModemEvent& event);
    void runSenderWithCounter(const HartModemEvent& event);
    void runRT1PrimaryListener(const HartModemEvent& event);
    void runDeltaRT1ListenerWithCounter(const HartModemEvent& event);
    void runRT1Listener(const HartModemEvent& event);
    void runRT1MinusGapListener(const HartModemEvent& event);
    void run2RT1Listener(const HartModemEvent& event);
    void runRT1ListenerWithDropPending(const HartModemEvent& event);
    void runRT1ListenerWithDropOneResponse(const HartModemEvent& event);
    void runRT1ListenerWithCounter(const HartModemEvent& event);
    void runRT1MinusGapListenerWithCounter(const HartModemEvent& event);
    void runRT1ListenerWithResponse(const HartModemEvent& event);
    void runRT2ListenerWithResponse(const HartModemEvent& event);
    void cleanAndRunRT1Listener();

    void cancelListenerRunSender();
    void listen(int timeoutMicros);
    void dropExpiredTasks();
    void logAction(const char* action) const;
    HartModemEventHandler eventHandler();
    bool isPrimary() const;
    int hartRt1Micros() const;
    const std::string& portName() const { return settings.serialPortSettings.name; }

    HartModemDriverStateId state = HartModemDriverStateId::LISTENING;
    BurstModeTracker burstModeTracker;
    HartModemListener listener;
    HartModemSender sender;
    HartSendQueue& sendQueue;
    const HartModemChannelSettings& settings;
    /// This channel's MasterAddress code, read from the settings at construction and at start.
    int masterAddress = 0;
};

}  // namespace tarvel::communication_server::hart_modem
