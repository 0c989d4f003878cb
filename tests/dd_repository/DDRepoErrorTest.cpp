/*
 * Checks the "DDRepoManager" error category: the message for each value, "Unrecognized error" for
 * unknown values, and which codes compare equal to condition 0 of `error_class`. By these cases,
 * values 2 and 7 match that condition, while 1, 0 and -1 do not.
 */
#include <gtest/gtest.h>

#include "base/ErrorClass.h"
#include "dd_repository/DDRepoError.h"

namespace {

namespace dd = tarvel::dd_repo_manager;

TEST(DDRepoError, MessagesAndInternalValues) {
    const struct {
        int value;
        const char* message;
        bool internal;
    } cases[] = {
        {1, "Base64 processing error", false},
        {2, "Attempt to write a read only repository", true},
        {7, "Unrecognized error", true},
        {0, "Unrecognized error", false},
        {-1, "Unrecognized error", false},
    };
    const auto internal = tarvel::error_class::make_error_condition(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto code = dd::make_error_code(c.value);
        EXPECT_STREQ(code.category().name(), "DDRepoManager");
        EXPECT_EQ(code.message(), c.message);
        EXPECT_EQ(code == internal, c.internal);
    }
    // The enum converts implicitly to an `error_code` in the same category object.
    const std::error_code readOnly = dd::DDRepoError::READ_ONLY_REPOSITORY;
    EXPECT_EQ(readOnly, dd::make_error_code(2));
    EXPECT_EQ(&readOnly.category(), &dd::errorCategory());
}

}  // namespace
