/*
 * Checks the CommunicationServer error category: each value's message, and which values compare
 * equal to the internal-error condition from error_class. It also checks that an enumerator
 * converts to an error_code equal to one made from its number, in the same category object.
 */
#include <gtest/gtest.h>

#include "base/ErrorClass.h"
#include "communication/CommunicationServerError.h"

namespace {

namespace comm = tarvel::communication_server;

TEST(CommunicationServerError, MessagesAndInternalValues) {
    // 0, -1 and 14 share the Unrecognized error message, yet among them only 14 counts as
    // internal.
    const struct {
        int value;
        const char* message;
        bool internal;
    } cases[] = {
        {1, "Channel id does not exist", false},
        {2, "Channel id already exists", false},
        {3, "Too many channels created", false},
        {4, "CommError", false},
        {5, "CommFail", false},
        {6, "Open channel error", false},
        {7, "Channel settings were not applied", false},
        {8, "Close channel error", false},
        {9, "Channel is open", false},
        {10, "Channel is closed", false},
        {11, "Resource in use", false},
        {12, "Invalid params", true},
        {13, "CommunicationServer: impossible error", true},
        {14, "Unrecognized error", true},
        {0, "Unrecognized error", false},
        {-1, "Unrecognized error", false},
    };
    // Codes 12, 13 and 14 must compare equal to this condition; all other values must not.
    const auto internal = tarvel::error_class::make_error_condition(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto code = comm::make_error_code(c.value);
        EXPECT_STREQ(code.category().name(), "CommunicationServer");
        EXPECT_EQ(code.message(), c.message);
        EXPECT_EQ(code == internal, c.internal);
    }
}

TEST(CommunicationServerError, CodesOfOneValueCompareEqual) {
    // Copy-initializing from the enumerator needs std::is_error_code_enum to be specialized for
    // it.
    const std::error_code exists = comm::CommunicationServerError::CHANNEL_ID_EXISTS;
    EXPECT_EQ(exists.value(), 2);
    EXPECT_EQ(exists, comm::make_error_code(2));
    // Comparing addresses checks that errorCategory returns one shared object, which error_code
    // equality compares by.
    EXPECT_EQ(&exists.category(), &comm::errorCategory());
}

}  // namespace
