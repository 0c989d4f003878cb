#pragma once
// How a death test's process ends when SIGINT reaches it with its default handling.

#include <csignal>

#include <gtest/gtest.h>

namespace tarvel::test {

#ifdef _WIN32
/// The C runtime's default handling of SIGINT ends the process with exit code 3.
inline testing::ExitedWithCode endedBySigint() { return testing::ExitedWithCode(3); }
#else
inline testing::KilledBySignal endedBySigint() { return testing::KilledBySignal(SIGINT); }
#endif

}  // namespace tarvel::test
