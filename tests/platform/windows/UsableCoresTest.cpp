#include <windows.h>

#include <bitset>

#include <gtest/gtest.h>

#include "platform/UsableCores.h"

namespace {

using tarvel::platform::usableCores;

// A process held to fewer processors than the machine has (a job object, "start /affinity")
// counts those.
TEST(UsableCores, TheProcessorsTheProcessMayRunOnNotTheMachines) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
    EXPECT_EQ(usableCores(), std::bitset<sizeof(DWORD_PTR) * 8>(process).count());

    const DWORD_PTR lowest = process & (~process + 1);
    if (!::SetProcessAffinityMask(::GetCurrentProcess(), lowest)) GTEST_SKIP() << "the affinity cannot be set here";
    const auto held = usableCores();
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
    EXPECT_EQ(held, 1u);
}

}  // namespace
