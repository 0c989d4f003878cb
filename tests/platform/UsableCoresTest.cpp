#include <sched.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "platform/UsableCores.h"

namespace {

using tarvel::platform::usableCores;

// A process held to fewer cores than the machine has (taskset, a container's cpuset) counts
// those; threads made afterwards inherit the set, as a server's loops do.
TEST(UsableCores, TheCoresTheProcessMayRunOnNotTheMachines) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), static_cast<std::size_t>(CPU_COUNT(&all)));
    EXPECT_LE(usableCores(), std::max(1u, std::thread::hardware_concurrency()));

    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const auto held = usableCores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(held, 1u);
}

}  // namespace
