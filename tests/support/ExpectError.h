#pragma once
// Asserts that a call raises std::system_error with exactly the given code.

#include <system_error>

#include <gtest/gtest.h>

namespace tarvel::test {

template <typename F>
void expectSystemError(F&& f, const std::error_code& expected) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << expected.category().name() << " " << expected.value();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), expected) << e.what();
    }
}

}  // namespace tarvel::test
