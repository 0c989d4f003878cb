/*
 * Tests the error categories. Each category maps numeric codes to a category name and a message,
 * unknown numbers read as "Unrecognized error", and some codes match the INTERNAL condition of the
 * errorClass category. The tests also check enum conversion, the errorClass category's own
 * messages, and that a thrown system_error's what() is the bare message. A last test checks how
 * throwFileError maps standard error codes onto Generic codes.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/ErrorClass.h"
#include "base/GenericError.h"
#include "base/ZefServerError.h"
#include "settings/SettingsManagerError.h"

namespace {

using tarvel::error_class::ErrorClass;
namespace generic = tarvel::generic_error;
namespace zef = tarvel::zef_server;
namespace settings = tarvel::settings_manager;

// Each case is compared against this condition to decide whether its code counts as internal.
const std::error_condition kInternal = tarvel::error_class::make_error_condition(ErrorClass::INTERNAL);

// One row: the code, the category name and message it must report, and whether it equals
// kInternal.
struct CodeCase {
    std::error_code code;
    const char* categoryName;
    const char* message;
    bool internal;
};

TEST(ErrorCategories, MessagesNamesAndInternalClass) {
    // Numbers outside each category's known range, including 0 and negatives, read as
    // "Unrecognized error". In Generic, only 4 and the unknown numbers above the last known code
    // (7 and 99 here) count as internal, while 0 and -5 do not.
    const CodeCase cases[] = {
        {zef::make_error_code(1), "ZefServer", "Initialization error", false},
        {zef::make_error_code(2), "ZefServer", "Command line arguments are not valid", false},
        {zef::make_error_code(3), "ZefServer", "The server is not ready", false},
        {zef::make_error_code(4), "ZefServer", "Log subsystem initialization error", false},
        {zef::make_error_code(5), "ZefServer", "The server is busy", false},
        {zef::make_error_code(0), "ZefServer", "Unrecognized error", false},
        {zef::make_error_code(-1), "ZefServer", "Unrecognized error", false},
        {zef::make_error_code(99), "ZefServer", "Unrecognized error", false},
        {generic::make_error_code(1), "Generic", "File not found", false},
        {generic::make_error_code(2), "Generic", "Access error", false},
        {generic::make_error_code(3), "Generic", "Type conversion error", false},
        {generic::make_error_code(4), "Generic", "Enum iteration error", true},
        // A full disk and a file past its limit are the user's to mend: ordinary, after 4.
        {generic::make_error_code(5), "Generic", "No space left on device", false},
        {generic::make_error_code(6), "Generic", "File too large", false},
        {generic::make_error_code(7), "Generic", "Unrecognized error", true},
        {generic::make_error_code(99), "Generic", "Unrecognized error", true},
        {generic::make_error_code(0), "Generic", "Unrecognized error", false},
        {generic::make_error_code(-5), "Generic", "Unrecognized error", false},
        {settings::SettingsManagerError::JSON_PROCESSING_ERROR, "SettingsManager", "Json processing error", false},
        {settings::make_error_code(2), "SettingsManager", "Unrecognized error", false},
        {settings::make_error_code(0), "SettingsManager", "Unrecognized error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.categoryName) + " " + std::to_string(c.code.value()));
        EXPECT_STREQ(c.code.category().name(), c.categoryName);
        EXPECT_EQ(c.code.message(), c.message);
        // Goes through the code category's equivalence test against the errorClass condition.
        EXPECT_EQ(c.code == kInternal, c.internal);
        // Only INTERNAL of "errorClass" is claimed, never a look-alike of another category.
        EXPECT_FALSE(c.code == std::error_condition(0, std::generic_category()));
        EXPECT_FALSE(c.code == tarvel::error_class::make_error_condition(1));
    }
}

TEST(ErrorCategories, EnumsConvertToTheirCategory) {
    const std::error_code code = generic::GenericError::TYPE_CONVERSION_ERROR;
    EXPECT_EQ(code, generic::make_error_code(3));
    EXPECT_EQ(&code.category(), &generic::errorCategory());
    // The same number in two categories gives two unequal codes.
    EXPECT_NE(zef::make_error_code(1), generic::make_error_code(1));
}

TEST(ErrorCategories, ErrorClassCategory) {
    EXPECT_STREQ(kInternal.category().name(), "errorClass");
    EXPECT_EQ(kInternal.message(), "INTERNAL");
    // Any errorClass value other than INTERNAL's reads as unrecognized, 1 and -1 included.
    EXPECT_EQ(tarvel::error_class::make_error_condition(1).message(), "(unrecognized error class)");
    EXPECT_EQ(tarvel::error_class::make_error_condition(-1).message(), "(unrecognized error class)");
}

TEST(ErrorCategories, RaisedErrorIsTheBareMessage) {
    try {
        throw std::system_error(zef::make_error_code(zef::ZefServerError::INVALID_ARGUMENTS));
    } catch (const std::system_error& e) {
        // what() carries the category's message with no prefix added.
        EXPECT_STREQ(e.what(), "Command line arguments are not valid");
        EXPECT_STREQ(e.code().category().name(), "ZefServer");
    }
}

TEST(ErrorCategories, ThrowFileError) {
    const struct {
        std::error_code from;
        int expected;
    } cases[] = {
        {{ENOENT, std::generic_category()}, 1},
        {{ENOENT, std::system_category()}, 2},  // same number, other category
        {{EACCES, std::generic_category()}, 2},
        {{ENOTDIR, std::generic_category()}, 2},
        {{ENOSPC, std::generic_category()}, 5},
        {{EFBIG, std::generic_category()}, 6},
        {{ENOSPC, std::system_category()}, 2},
        {{EROFS, std::generic_category()}, 2},
        {std::make_error_code(std::io_errc::stream), 2},
    };
    // Only generic-category ENOENT, ENOSPC and EFBIG keep a specific code (1, 5 and 6). In these
    // cases, the same numbers in the system category, the other errno values and the iostream
    // category all become 2, Access error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.category().name() + std::string(" ") + std::to_string(c.from.value()));
        try {
            generic::throwFileError(c.from);
            // throwFileError must throw, so reaching this line fails the case.
            FAIL() << "returned";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), generic::make_error_code(c.expected));
            // The thrown text is exactly the mapped code's message.
            EXPECT_EQ(std::string(e.what()), e.code().message());
        }
    }
}

}  // namespace
