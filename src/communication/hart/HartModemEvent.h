#pragma once
// What the listener and the sender of a HART channel report to its driver, and the names the
// driver logs its classified events and states by. Events are made on the reporter's stack and
// handed synchronously, on the channel's event-loop thread, to a HartModemEventHandler; a
// handler that needs the frame after the call copies it.

#include <functional>
#include <utility>

#include "communication/hart/EnumTable.h"
#include "communication/hart/HartMessage.h"

namespace tarvel::communication_server::hart_modem {

enum class HartModemEventType : int {
    MESSAGE_RECEIVED = 0,          ///< listener: a frame with a right check byte
    ERROR_RECEIVED = 1,            ///< listener: a frame with a wrong check byte
    ERROR_AFTER_GAP_RECEIVED = 2,  ///< listener: a gap ended more noise than the channel allows
    MESSAGE_SENT = 3,              ///< sender: frame written, RTS dropped
    ERROR_SENT = 4,                ///< sender: the write failed
    TIMEOUT = 5,                   ///< listener: response time ran out; sender: hold time ran out
    RUNTIME_ERROR = 6,             ///< the serial port is no longer healthy
};

/// The driver's classification of an event in its current state. Note the end: SENDER_TIMEOUT
/// is 15 and SENDER_ERROR_SENT 16, not the order of the event types they come from.
enum class HartModemDriverEventId : int {
    LISTENER_BACK = 0,
    LISTENER_OBACK = 1,
    LISTENER_OACK = 2,
    LISTENER_OACK_AND_BURST = 3,
    LISTENER_ACK = 4,
    LISTENER_ACK_AND_BURST = 5,
    LISTENER_STX = 6,
    LISTENER_STX_AND_BURST = 7,
    LISTENER_TIMEOUT_PRIMARY = 8,
    LISTENER_TIMEOUT_SECONDARY = 9,
    LISTENER_TIMEOUT_AND_BURST = 10,
    LISTENER_ERROR_RECEIVED = 11,
    LISTENER_ERROR_AFTER_GAP_RECEIVED = 12,
    LISTENER_RUNTIME_ERROR = 13,
    SENDER_MESSAGE_SENT = 14,
    SENDER_TIMEOUT = 15,
    SENDER_ERROR_SENT = 16,
    SENDER_RUNTIME_ERROR = 17,
};

enum class HartModemDriverStateId : int {
    LISTENING = 0,
    SENDING = 1,
    RECEIVING = 2,
};

using hart_protocol::EnumName;

// clang-format off
inline constexpr EnumName<HartModemEventType> hartModemEventTypeNames[] = {
    {"MESSAGE_RECEIVED",         HartModemEventType::MESSAGE_RECEIVED},
    {"ERROR_RECEIVED",           HartModemEventType::ERROR_RECEIVED},
    {"ERROR_AFTER_GAP_RECEIVED", HartModemEventType::ERROR_AFTER_GAP_RECEIVED},
    {"MESSAGE_SENT",             HartModemEventType::MESSAGE_SENT},
    {"ERROR_SENT",               HartModemEventType::ERROR_SENT},
    {"TIMEOUT",                  HartModemEventType::TIMEOUT},
    {"RUNTIME_ERROR",            HartModemEventType::RUNTIME_ERROR},
};
inline constexpr EnumName<HartModemDriverEventId> hartModemDriverEventIdNames[] = {
    {"LISTENER_BACK",                     HartModemDriverEventId::LISTENER_BACK},
    {"LISTENER_OBACK",                    HartModemDriverEventId::LISTENER_OBACK},
    {"LISTENER_OACK",                     HartModemDriverEventId::LISTENER_OACK},
    {"LISTENER_OACK_AND_BURST",           HartModemDriverEventId::LISTENER_OACK_AND_BURST},
    {"LISTENER_ACK",                      HartModemDriverEventId::LISTENER_ACK},
    {"LISTENER_ACK_AND_BURST",            HartModemDriverEventId::LISTENER_ACK_AND_BURST},
    {"LISTENER_STX",                      HartModemDriverEventId::LISTENER_STX},
    {"LISTENER_STX_AND_BURST",            HartModemDriverEventId::LISTENER_STX_AND_BURST},
    {"LISTENER_TIMEOUT_PRIMARY",          HartModemDriverEventId::LISTENER_TIMEOUT_PRIMARY},
    {"LISTENER_TIMEOUT_SECONDARY",        HartModemDriverEventId::LISTENER_TIMEOUT_SECONDARY},
    {"LISTENER_TIMEOUT_AND_BURST",        HartModemDriverEventId::LISTENER_TIMEOUT_AND_BURST},
    {"LISTENER_ERROR_RECEIVED",           HartModemDriverEventId::LISTENER_ERROR_RECEIVED},
    {"LISTENER_ERROR_AFTER_GAP_RECEIVED", HartModemDriverEventId::LISTENER_ERROR_AFTER_GAP_RECEIVED},
    {"LISTENER_RUNTIME_ERROR",            HartModemDriverEventId::LISTENER_RUNTIME_ERROR},
    {"SENDER_MESSAGE_SENT",               HartModemDriverEventId::SENDER_MESSAGE_SENT},
    {"SENDER_TIMEOUT",                    HartModemDriverEventId::SENDER_TIMEOUT},
    {"SENDER_ERROR_SENT",                 HartModemDriverEventId::SENDER_ERROR_SENT},
    {"SENDER_RUNTIME_ERROR",              HartModemDriverEventId::SENDER_RUNTIME_ERROR},
};
inline constexpr EnumName<HartModemDriverStateId> hartModemDriverStateIdNames[] = {
    {"LISTENING", HartModemDriverStateId::LISTENING},
    {"SENDING",   HartModemDriverStateId::SENDING},
    {"RECEIVING", HartModemDriverStateId::RECEIVING},
};
// clang-format on

/// Base of the seven events; a handler tells them apart by `type` alone.
class HartModemEvent {
public:
    virtual ~HartModemEvent() = default;
    const int type;  ///< a HartModemEventType, fixed by the derived class

protected:
    explicit HartModemEvent(HartModemEventType eventType) : type(static_cast<int>(eventType)) {}
};

/// The only event with data: the received frame, held by value.
class MessageReceivedEvent : public HartModemEvent {
public:
    MessageReceivedEvent() : HartModemEvent(HartModemEventType::MESSAGE_RECEIVED) {}
    explicit MessageReceivedEvent(hart_protocol::HartMessage received)
        : HartModemEvent(HartModemEventType::MESSAGE_RECEIVED), message(std::move(received)) {}
    ~MessageReceivedEvent() override = default;
    hart_protocol::HartMessage message;
};

#define ZEF_HART_MODEM_EVENT(Name, Type)                   \
    class Name : public HartModemEvent {                   \
    public:                                                \
        Name() : HartModemEvent(HartModemEventType::Type) {} \
        ~Name() override = default;                        \
    };

ZEF_HART_MODEM_EVENT(ErrorReceivedEvent, ERROR_RECEIVED)
ZEF_HART_MODEM_EVENT(ErrorAfterGapReceivedEvent, ERROR_AFTER_GAP_RECEIVED)
ZEF_HART_MODEM_EVENT(MessageSentEvent, MESSAGE_SENT)
ZEF_HART_MODEM_EVENT(ErrorSentEvent, ERROR_SENT)
ZEF_HART_MODEM_EVENT(TimeOutEvent, TIMEOUT)
ZEF_HART_MODEM_EVENT(RuntimeErrorEvent, RUNTIME_ERROR)

#undef ZEF_HART_MODEM_EVENT

/// Called once for each event, on the channel's event-loop thread; must not keep the reference.
using HartModemEventHandler = std::function<void(const HartModemEvent&)>;

}  // namespace tarvel::communication_server::hart_modem
