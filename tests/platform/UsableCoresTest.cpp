#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/UsableCores.h"

namespace {

using tarvel::platform::usableCores;

// A process held to fewer cores than the machine has (taskset, a container's cpuset) counts
// those; threads made afterwards inherit the set, as a server's loops do.
TEST(UsableCores, TheCoresTheProcessMayRunOnNotTheMachines) {
    const auto before = usableCores();
    EXPECT_GE(before, 1u);
    EXPECT_LE(before, std::max(1u, std::thread::hardware_concurrency()));

    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t held;
    CPU_ZERO(&held);
    std::vector<std::size_t> counted;
    for (int core = 0; core < CPU_SETSIZE && CPU_COUNT(&held) < 2; ++core) {
        if (!CPU_ISSET(core, &all)) continue;
        CPU_SET(core, &held);
        ASSERT_EQ(::sched_setaffinity(0, sizeof held, &held), 0);
        counted.push_back(usableCores());
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    const std::vector<std::size_t> expected = {1u, 2u};
    EXPECT_EQ(counted, std::vector<std::size_t>(expected.begin(), expected.begin() + counted.size()));
    EXPECT_EQ(usableCores(), before) << "the whole set again";
}

}  // namespace
