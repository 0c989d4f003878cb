/*
 * Runs one HART channel's data link as a three-state machine driven by listener and sender events.
 * onEvent calls the current state's function, which classifies the event into an event id, finds
 * that id's row in the state's transition table, runs the row's action and returns the next state.
 * Each action restarts the listener or the sender with a handler that leads back into onEvent. The
 * state, the burst-mode tracker and the master-address code are shared by every step. After each
 * event, expired queued tasks are failed; an exception from any step restarts the link with stop
 * and then start.
 */
#include "communication/hart/HartModemDriver.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/Loggers.h"
#include "communication/CommunicationServerError.h"
#include "communication/hart/HartTiming.h"

namespace tarvel::communication_server::hart_modem {
namespace {

using hart_protocol::BurstMode;
using hart_protocol::FrameType;
using hart_protocol::MasterAddress;
using Id = HartModemDriverEventId;
using State = HartModemDriverStateId;
using Type = HartModemEventType;
using D = HartModemDriver;

spdlog::logger& log() { return *zef_server::loggers::hartDriver(); }

// Looks the setting up as a code and returns that value's code, so an int that names no
// MasterAddress throws before the driver stores it.
int masterAddressCode(int setting) {
    const auto master = hart_protocol::findValueOfCode(hart_protocol::masterAddressCodes, setting);
    if (!master) hart_protocol::throwTypeConversionError();
    return hart_protocol::codeOf(hart_protocol::masterAddressCodes, *master);
}

int asInt(MasterAddress master) { return static_cast<int>(master); }

}  // namespace

// Both the listener and the sender share `port`; a throw from masterAddressCode leaves the
// constructor.
HartModemDriver::HartModemDriver(boost::asio::io_context& loop, comm_port::HartModemCommPortWrapper& port,
                                 HartSendQueue& sendQueue, const HartModemChannelSettings& settings)
    : listener(loop, port, settings), sender(loop, port, sendQueue, settings), sendQueue(sendQueue),
      settings(settings), masterAddress(masterAddressCode(settings.masterAddress)) {}

void HartModemDriver::start() {
    // `settings` is held by reference, so a master address changed since construction takes effect
    // here.
    masterAddress = masterAddressCode(settings.masterAddress);
    // Whatever state a stop left behind, the line is not ours until a turn comes: kept in
    // SENDING, every frame received would be an evaluation error and the link would never send.
    state = State::LISTENING;
    // Burst mode and any half-parsed frame are forgotten before the line is cleaned for RT1.
    burstModeTracker.reset();
    listener.renewParser();
    cleanAndRunRT1Listener();
}

void HartModemDriver::stop(const std::error_code& pendingError) {
    // The listener stops first, and the sender then fails its request with `pendingError`; the
    // state is left as it is until start sets it.
    listener.stop("");
    sender.stop(pendingError);
}

void HartModemDriver::onSendQueued() {
    // Acts only while the sender holds the line in SENDING; in every other case the new task waits
    // for the next turn, and the state stays SENDING.
    if (state != State::SENDING || !sender.isHolding()) return;
    sender.stop();
    log().trace("'{}' : Brake hold, runSender again", portName());
    cancelListenerRunSender();
}

void HartModemDriver::onEvent(const HartModemEvent& event) {
    try {
        // The state is assigned only after the action returns, so a throwing action leaves the old
        // state for the restart to replace.
        state = stateFunctions().at(state)(*this, event);
        dropExpiredTasks();
    } catch (const std::exception& e) {
        log().critical("'{}' : State machine 'event' evaluation error: '{}'. Channel is restarting...", portName(),
                       e.what());
        // Uses the default COMM_ERROR for the request being served, then start returns to
        // LISTENING.
        stop();
        start();
    }
}

const std::map<HartModemDriverStateId, HartModemDriver::StateFunction>& HartModemDriver::stateFunctions() {
    // A state missing from this map makes at throw std::out_of_range, which onEvent turns into a
    // restart.
    static const std::map<HartModemDriverStateId, StateFunction> functions = {
        {State::LISTENING, &D::processListeningEvent},
        {State::SENDING, &D::processSendingEvent},
        {State::RECEIVING, &D::processReceivingEvent},
    };
    return functions;
}

// clang-format off
const HartModemDriver::TransitionTable& HartModemDriver::listeningTransitions() {
    // A frame that answers the other master (OBACK, OACK) or a quiet line gives this master its
    // turn; a timeout also clears what was known of burst mode. Every other event keeps listening,
    // for 2RT1 after an STX in burst mode.
    static const TransitionTable table = {
        {Id::LISTENER_BACK,                     {State::LISTENING, &D::runRT1Listener}},
        {Id::LISTENER_OBACK,                    {State::SENDING,   &D::runSender}},
        {Id::LISTENER_OACK,                     {State::SENDING,   &D::runSender}},
        {Id::LISTENER_OACK_AND_BURST,           {State::LISTENING, &D::runRT1Listener}},
        {Id::LISTENER_ACK,                      {State::LISTENING, &D::runRT1Listener}},
        {Id::LISTENER_ACK_AND_BURST,            {State::LISTENING, &D::runRT1Listener}},
        {Id::LISTENER_STX,                      {State::LISTENING, &D::runRT1Listener}},
        {Id::LISTENER_STX_AND_BURST,            {State::LISTENING, &D::run2RT1Listener}},
        {Id::LISTENER_TIMEOUT_PRIMARY,          {State::SENDING,   &D::resetBurstRunSender}},
        {Id::LISTENER_TIMEOUT_SECONDARY,        {State::SENDING,   &D::resetBurstRunSender}},
        {Id::LISTENER_TIMEOUT_AND_BURST,        {State::SENDING,   &D::resetBurstRunSender}},
        {Id::LISTENER_ERROR_RECEIVED,           {State::LISTENING, &D::runRT1Listener}},
        {Id::LISTENER_ERROR_AFTER_GAP_RECEIVED, {State::LISTENING, &D::runRT1MinusGapListener}},
        {Id::LISTENER_RUNTIME_ERROR,            {State::LISTENING, &D::runRT1ListenerWithDropOneResponse}},
    };
    return table;
}

const HartModemDriver::TransitionTable& HartModemDriver::sendingTransitions() {
    // A request that is out leads to RECEIVING; a sender timeout returns to LISTENING, and an
    // error also drops the pending request.
    static const TransitionTable table = {
        {Id::SENDER_MESSAGE_SENT, {State::RECEIVING, &D::runRT1PrimaryListener}},
        {Id::SENDER_TIMEOUT,      {State::LISTENING, &D::runRT1Listener}},
        {Id::SENDER_ERROR_SENT,   {State::LISTENING, &D::runRT1ListenerWithDropPending}},
        {Id::SENDER_RUNTIME_ERROR,{State::LISTENING, &D::runRT1ListenerWithDropPending}},
    };
    return table;
}

const HartModemDriver::TransitionTable& HartModemDriver::receivingTransitions() {
    // Only an ACK to this master delivers a response. Every other frame or error counts a bad
    // response and keeps listening. A primary master's timeout sends again at once; a secondary's
    // listens RT2 further.
    static const TransitionTable table = {
        {Id::LISTENER_BACK,                     {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_OBACK,                    {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_OACK,                     {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_OACK_AND_BURST,           {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_ACK,                      {State::LISTENING, &D::runRT2ListenerWithResponse}},
        {Id::LISTENER_ACK_AND_BURST,            {State::LISTENING, &D::runRT1ListenerWithResponse}},
        {Id::LISTENER_STX,                      {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_STX_AND_BURST,            {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_TIMEOUT_PRIMARY,          {State::SENDING,   &D::runSenderWithCounter}},
        {Id::LISTENER_TIMEOUT_SECONDARY,        {State::LISTENING, &D::runDeltaRT1ListenerWithCounter}},
        {Id::LISTENER_TIMEOUT_AND_BURST,        {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_ERROR_RECEIVED,           {State::LISTENING, &D::runRT1ListenerWithCounter}},
        {Id::LISTENER_ERROR_AFTER_GAP_RECEIVED, {State::LISTENING, &D::runRT1MinusGapListenerWithCounter}},
        {Id::LISTENER_RUNTIME_ERROR,            {State::LISTENING, &D::runRT1ListenerWithCounter}},
    };
    return table;
}
// clang-format on

HartModemDriverStateId HartModemDriver::processListeningEvent(const HartModemEvent& event) {
    return processEvent(listeningTransitions(), event);
}

HartModemDriverStateId HartModemDriver::processSendingEvent(const HartModemEvent& event) {
    return processEvent(sendingTransitions(), event);
}

HartModemDriverStateId HartModemDriver::processReceivingEvent(const HartModemEvent& event) {
    return processEvent(receivingTransitions(), event);
}

HartModemDriverStateId HartModemDriver::processEvent(const TransitionTable& table, const HartModemEvent& event) {
    const auto id = classifyEvent(event);
    log().trace("'{}' : Current state {}, Event {} comes", portName(),
                hart_protocol::nameOf(hartModemDriverStateIdNames, state),
                hart_protocol::nameOf(hartModemDriverEventIdNames, id));
    // An id that has no row in `table` throws here, so the event ends in a restart.
    const auto& transition = table.at(id);
    transition.action(*this, event);
    return transition.nextState;
}

HartModemDriverEventId HartModemDriver::classifyEvent(const HartModemEvent& event) {
    // TIMEOUT and RUNTIME_ERROR come from both the sender and the listener; the current state, not
    // the type, decides whose event it is. A received message in SENDING has no entry and throws.
    static const std::map<int, Id> senderEvents = {
        {static_cast<int>(Type::MESSAGE_SENT), Id::SENDER_MESSAGE_SENT},
        {static_cast<int>(Type::ERROR_SENT), Id::SENDER_ERROR_SENT},
        {static_cast<int>(Type::TIMEOUT), Id::SENDER_TIMEOUT},
        {static_cast<int>(Type::RUNTIME_ERROR), Id::SENDER_RUNTIME_ERROR},
    };
    static const std::map<int, Id> listenerEvents = {
        {static_cast<int>(Type::ERROR_RECEIVED), Id::LISTENER_ERROR_RECEIVED},
        {static_cast<int>(Type::ERROR_AFTER_GAP_RECEIVED), Id::LISTENER_ERROR_AFTER_GAP_RECEIVED},
        {static_cast<int>(Type::RUNTIME_ERROR), Id::LISTENER_RUNTIME_ERROR},
    };
    switch (state) {
        case State::SENDING:
            return senderEvents.at(event.type);
        case State::LISTENING:
        case State::RECEIVING:
            if (event.type == static_cast<int>(Type::MESSAGE_RECEIVED)) {
                return classifyMessage(static_cast<const MessageReceivedEvent&>(event).message);
            }
            if (event.type == static_cast<int>(Type::TIMEOUT)) {
                // Burst mode outranks the primary/secondary split of a timeout.
                if (burstModeTracker.isMode(BurstMode::ON)) return Id::LISTENER_TIMEOUT_AND_BURST;
                return isPrimary() ? Id::LISTENER_TIMEOUT_PRIMARY : Id::LISTENER_TIMEOUT_SECONDARY;
            }
            return listenerEvents.at(event.type);
    }
    // Reached only with a state value outside the three handled cases.
    throw std::system_error(CommunicationServerError::IMPOSSIBLE_ERROR);
}

HartModemDriverEventId HartModemDriver::classifyMessage(const hart_protocol::HartMessage& message) {
    // The tracker is updated first, so this frame's own burst information already counts.
    burstModeTracker.update(message);
    const int burst = burstModeTracker.isMode(BurstMode::ON) ? 1 : 0;
    const bool toThisMaster = asInt(message.masterAddress) == masterAddress;
    switch (message.frameType) {
        case FrameType::ACK:
            // Relies on each _AND_BURST id coming right after its base id: an ACK to this master
            // with burst on gives LISTENER_ACK + 1, which is LISTENER_ACK_AND_BURST. BACK ignores
            // burst.
            return static_cast<Id>(static_cast<int>(toThisMaster ? Id::LISTENER_ACK : Id::LISTENER_OACK) + burst);
        case FrameType::STX:
            return static_cast<Id>(static_cast<int>(Id::LISTENER_STX) + burst);
        case FrameType::BACK:
            return toThisMaster ? Id::LISTENER_BACK : Id::LISTENER_OBACK;
    }
    // Reached only with a frame type outside ACK, STX and BACK.
    throw std::system_error(CommunicationServerError::IMPOSSIBLE_ERROR);
}

void HartModemDriver::runSender(const HartModemEvent&) {
    logAction("runSender");
    cancelListenerRunSender();
}

void HartModemDriver::resetBurstRunSender(const HartModemEvent&) {
    logAction("resetBurstRunSender");
    burstModeTracker.reset();
    logAction("runSender");
    cancelListenerRunSender();
}

void HartModemDriver::runSenderWithCounter(const HartModemEvent&) {
    logAction("runSenderWithCounter");
    // The sender is told of the bad response before it is started again.
    sender.badResponse();
    logAction("runSender");
    cancelListenerRunSender();
}

void HartModemDriver::runRT1PrimaryListener(const HartModemEvent&) {
    logAction("runRT1PrimaryListener");
    // What was waiting at the port when the request was written (a late answer to an earlier
    // request, noise) cannot answer it. The listener was stopped since, so those bytes come
    // first; an answer that came after them is taken, even one that is already whole.
    listener.dropStale(sender.bytesWaitingAtWrite());
    // The answer to this master's own request is awaited for the primary RT1 whichever master
    // it is; a secondary master listens the difference afterwards.
    listen(timing::kRt1PrimaryMicros);
}

void HartModemDriver::runDeltaRT1ListenerWithCounter(const HartModemEvent&) {
    logAction("runDeltaRT1ListenerWithCounter");
    sender.badResponse();
    listen(timing::kRt2Micros);
}

void HartModemDriver::cleanAndRunRT1Listener() {
    logAction("cleanAndRunRT1Listener");
    // Called only from start, outside the transition tables, so it takes no event.
    listener.runCleanerWithTimer(hartRt1Micros(), eventHandler());
}

void HartModemDriver::runRT1Listener(const HartModemEvent&) {
    logAction("runRT1Listener");
    listen(hartRt1Micros());
}

void HartModemDriver::runRT1MinusGapListener(const HartModemEvent&) {
    logAction("runRT1MinusGapListener");
    listen(isPrimary() ? timing::kRt1MinusGapPrimaryMicros : timing::kRt1MinusGapSecondaryMicros);
}

void HartModemDriver::run2RT1Listener(const HartModemEvent&) {
    logAction("run2RT1Listener");
    // Used after an STX in burst mode, where the next turn comes only after twice the RT1 wait.
    listen(isPrimary() ? timing::k2Rt1PrimaryMicros : timing::k2Rt1SecondaryMicros);
}

void HartModemDriver::runRT1ListenerWithDropPending(const HartModemEvent&) {
    logAction("runRT1ListenerWithDropPending");
    // The pending request is dropped before listening, so the next turn starts from the queue.
    sender.stop();
    listen(hartRt1Micros());
}

void HartModemDriver::runRT1ListenerWithDropOneResponse(const HartModemEvent&) {
    logAction("runRT1ListenerWithDropOneResponse");
    // Called for a listener runtime error while listening.
    sender.dropOneResponse();
    listen(hartRt1Micros());
}

void HartModemDriver::runRT1ListenerWithCounter(const HartModemEvent&) {
    logAction("runRT1ListenerWithCounter");
    sender.badResponse();
    listen(hartRt1Micros());
}

void HartModemDriver::runRT1MinusGapListenerWithCounter(const HartModemEvent&) {
    logAction("runRT1MinusGapListenerWithCounter");
    sender.badResponse();
    listen(isPrimary() ? timing::kRt1MinusGapPrimaryMicros : timing::kRt1MinusGapSecondaryMicros);
}

void HartModemDriver::runRT1ListenerWithResponse(const HartModemEvent& event) {
    logAction("runRT1ListenerWithResponse");
    sender.response(static_cast<const MessageReceivedEvent&>(event).message);
    listen(hartRt1Micros());
}

void HartModemDriver::runRT2ListenerWithResponse(const HartModemEvent& event) {
    logAction("runRT2ListenerWithResponse");
    sender.response(static_cast<const MessageReceivedEvent&>(event).message);
    // If the sender still keeps a request after this response, RT1 is enough before the next turn;
    // with nothing pending the listener waits RT2.
    if (sender.hasPendingMessage()) {
        log().trace("'{}' : runRT2ListenerWithResponse RT1", portName());
        listen(hartRt1Micros());
    } else {
        log().trace("'{}' : runRT2ListenerWithResponse RT2", portName());
        listen(timing::kRt2Micros);
    }
}

void HartModemDriver::cancelListenerRunSender() {
    // The listener stops first, so none of its events arrives in SENDING, where TIMEOUT or
    // RUNTIME_ERROR would be taken as the sender's and a received frame would throw.
    listener.stop("SEND");
    sender.runSender(eventHandler());
}

void HartModemDriver::listen(int timeoutMicros) { listener.runListenerWithTimer(timeoutMicros, eventHandler()); }

void HartModemDriver::dropExpiredTasks() {
    // Only the front is examined, so an expired task behind a fresh one stays until it reaches the
    // front. Each dropped task is popped before setError runs.
    while (!sendQueue.empty() && sendQueue.front()->isExpired()) {
        const auto task = std::move(sendQueue.front());
        sendQueue.pop_front();
        log().trace("'{}' : Send task dropped", portName());
        task->setError(CommunicationServerError::COMM_FAIL);
    }
    // The request that the sender keeps is aged with the same clock.
    sender.dropExpired(TaskBase::Clock::now());
}

void HartModemDriver::logAction(const char* action) const { log().trace("'{}' : {}", portName(), action); }

HartModemEventHandler HartModemDriver::eventHandler() {
    // Captures `this`, so the listener and the sender must not call the handler after the driver
    // is gone.
    return [this](const HartModemEvent& event) { onEvent(event); };
}

// Compares the stored code with MasterAddress::PRIMARY's int value.
bool HartModemDriver::isPrimary() const { return masterAddress == asInt(MasterAddress::PRIMARY); }

int HartModemDriver::hartRt1Micros() const {
    // RT1 depends on whether this master is primary or secondary.
    return isPrimary() ? timing::kRt1PrimaryMicros : timing::kRt1SecondaryMicros;
}

}  // namespace tarvel::communication_server::hart_modem
