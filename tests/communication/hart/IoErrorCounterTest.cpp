/*
 * Checks the I/O error counter: by default onError returns true for three errors and false from
 * the fourth until reset, and setLimit affects only later resets.
 */
#include <gtest/gtest.h>

#include "communication/hart/IoErrorCounter.h"

namespace {

using tarvel::communication_server::comm_port::IoErrorCounter;

TEST(IoErrorCounter, ToleratesTheLimitThenFailsUntilReset) {
    IoErrorCounter counter;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(counter.onError());
    EXPECT_FALSE(counter.onError());
    EXPECT_FALSE(counter.onError());
    EXPECT_FALSE(counter.isOk());
    counter.reset();
    EXPECT_TRUE(counter.isOk());
    EXPECT_EQ(counter.remaining, 3);
}

TEST(IoErrorCounter, ANewLimitCountsFromTheNextReset) {
    IoErrorCounter counter;
    counter.onError();
    counter.setLimit(1);
    EXPECT_EQ(counter.remaining, 3);  // reset with the limit that was in force
    EXPECT_EQ(counter.limit, 1);
    // This reset refills remaining to the new limit of 1, so the first error is tolerated and the
    // second fails.
    counter.reset();
    EXPECT_TRUE(counter.onError());
    EXPECT_FALSE(counter.onError());
}

}  // namespace
