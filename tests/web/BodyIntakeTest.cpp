// A body's intake: a small body never asks the budget, a large one waits for it and is told on
// its loop, and an answer the connection has moved on from is never told.

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "web/BodyIntake.h"
#include "web/RequestMemory.h"

namespace {

using tarvel::web_server::BodyIntake;
using tarvel::web_server::RequestMemory;
using tarvel::web_server::ServingLimits;
using Clock = BodyIntake::Clock;

constexpr std::size_t kLarge = 4u << 10;
constexpr std::size_t kBudget = 1u << 20;

struct BodyIntakeTest : testing::Test {
    /// Counts the answers to `told`: 1 for room given, 100 for the budget closed.
    BodyIntake::Answer counted(int& told) {
        return [&told](bool given) { told += given ? 1 : 100; };
    }

    boost::asio::io_context loop;
    /// poll() runs what is there, and the loop stays ready for more.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> open = boost::asio::make_work_guard(loop);
    ServingLimits limits;
    std::shared_ptr<RequestMemory> memory = std::make_shared<RequestMemory>(kBudget, kLarge);
    BodyIntake intake{*memory, limits, loop.get_executor()};
};

TEST_F(BodyIntakeTest, ASmallBodyNeverAsksTheBudget) {
    intake.begin(kLarge - 1, Clock::now());
    int told = 0;
    ASSERT_TRUE(intake.room(1, counted(told)));
    EXPECT_EQ(intake.piece().size, kLarge - 1) << "the whole announced length at once";
    intake.took(kLarge - 1);
    EXPECT_TRUE(intake.workRoom(intake.take(), counted(told)));
    loop.poll();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(memory->inUse(), 0u);
}

TEST_F(BodyIntakeTest, ALargeBodyWaitsForRoomAndIsToldOnItsLoopOnce) {
    RequestMemory::Share other;
    memory->resize(other, kBudget, 0, [](bool) {});
    intake.begin(200u << 10, Clock::now());
    int told = 0;
    ASSERT_FALSE(intake.room(1, counted(told)));
    loop.poll();
    EXPECT_EQ(told, 0) << "while the budget is full";
    other = {};
    EXPECT_EQ(told, 0) << "on the loop only";
    loop.poll();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(intake.room(1, counted(told))) << "granted already";
    EXPECT_EQ(intake.piece().size, BodyIntake::kPieceBytes);
    EXPECT_GT(memory->inUse(), 0u);
    intake.cancel();
    EXPECT_EQ(memory->inUse(), 0u);
}

// The connection closed, or its body came whole and asks for its work's room instead.
TEST_F(BodyIntakeTest, AnAnswerTheConnectionHasMovedOnFromIsNeverTold) {
    const std::string largeBody(kLarge, 'x');
    for (const bool askedAgain : {false, true}) {
        SCOPED_TRACE(askedAgain ? "asked again" : "cancelled");
        RequestMemory::Share other;
        memory->resize(other, kBudget, 0, [](bool) {});
        intake.begin(200u << 10, Clock::now());
        int first = 0;
        int second = 0;
        ASSERT_FALSE(intake.room(1, counted(first)));
        if (askedAgain) {
            EXPECT_FALSE(intake.workRoom(largeBody, counted(second)));
        } else {
            intake.cancel();
        }
        other = {};
        loop.poll();
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, askedAgain ? 1 : 0);
        intake.cancel();
    }
}

}  // namespace
