/*
 * Checks the tables that map event types, driver event ids and driver state ids to names and back,
 * in both directions. Values outside a table and names it does not hold must raise a
 * type-conversion error. It also checks that a single handler taking the common event base can
 * tell every event apart by its type field, and that only the received-message event carries a
 * message.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HartTestSupport.h"
#include "communication/hart/HartModemEvent.h"

namespace {

namespace hm = tarvel::communication_server::hart_modem;
using tarvel::test::expectTypeConversionError;

// Position in `names` is the enum value: index 0 must map to names[0] and back. One past the end
// and -1 must fail, and so must "listening", which no table holds in lower case, so lookups are
// case-sensitive.
template <typename E, std::size_t N>
void expectNames(const hm::EnumName<E> (&table)[N], const std::vector<std::string>& names) {
    ASSERT_EQ(N, names.size());
    for (std::size_t value = 0; value < names.size(); ++value) {
        SCOPED_TRACE(names[value]);
        EXPECT_EQ(nameOf(table, static_cast<E>(value)), names[value]);
        EXPECT_EQ(valueOf(table, names[value]), static_cast<E>(value));
    }
    expectTypeConversionError([&] { nameOf(table, static_cast<E>(N)); });
    expectTypeConversionError([&] { nameOf(table, static_cast<E>(-1)); });
    expectTypeConversionError([&] { valueOf(table, "listening"); });
}

// Values are the positions in these lists.
TEST(HartModemEvent, NameTables) {
    expectNames(hm::hartModemEventTypeNames,
                {"MESSAGE_RECEIVED", "ERROR_RECEIVED", "ERROR_AFTER_GAP_RECEIVED", "MESSAGE_SENT", "ERROR_SENT",
                 "TIMEOUT", "RUNTIME_ERROR"});
    // Eighteen ids; the two marked entries pin the positions of the sender's time-out and error
    // ids.
    expectNames(hm::hartModemDriverEventIdNames,
                {"LISTENER_BACK", "LISTENER_OBACK", "LISTENER_OACK", "LISTENER_OACK_AND_BURST", "LISTENER_ACK",
                 "LISTENER_ACK_AND_BURST", "LISTENER_STX", "LISTENER_STX_AND_BURST", "LISTENER_TIMEOUT_PRIMARY",
                 "LISTENER_TIMEOUT_SECONDARY", "LISTENER_TIMEOUT_AND_BURST", "LISTENER_ERROR_RECEIVED",
                 "LISTENER_ERROR_AFTER_GAP_RECEIVED", "LISTENER_RUNTIME_ERROR", "SENDER_MESSAGE_SENT",
                 "SENDER_TIMEOUT",       // 15
                 "SENDER_ERROR_SENT",    // 16
                 "SENDER_RUNTIME_ERROR"});
    expectNames(hm::hartModemDriverStateIdNames, {"LISTENING", "SENDING", "RECEIVING"});
}

TEST(HartModemEvent, HandlerTellsEventsApartByTypeAndOnlyMessageReceivedCarriesData) {
    std::vector<std::pair<int, int>> seen;  // type, command of a received message
    // The downcast is made only when the type says MESSAGE_RECEIVED; every other event gets -1.
    const hm::HartModemEventHandler handler = [&seen](const hm::HartModemEvent& event) {
        const bool received = event.type == static_cast<int>(hm::HartModemEventType::MESSAGE_RECEIVED);
        seen.emplace_back(event.type, received ? static_cast<const hm::MessageReceivedEvent&>(event).message.command : -1);
    };
    tarvel::communication_server::hart_protocol::HartMessage answer;
    answer.command = 48;
    handler(hm::MessageReceivedEvent(answer));
    handler(hm::ErrorReceivedEvent());
    handler(hm::ErrorAfterGapReceivedEvent());
    handler(hm::MessageSentEvent());
    handler(hm::ErrorSentEvent());
    handler(hm::TimeOutEvent());
    handler(hm::RuntimeErrorEvent());
    // The events were passed in enum order, so the types read 0 to 6, and only the received
    // message carries its command, 48.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 48}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}}));
}

}  // namespace
