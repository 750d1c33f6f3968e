#include "base/pools.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace kobalune {
namespace {

using namespace std::chrono_literals;

// Jobs that come together while one worker sits idle: the idle worker can
// take only one of them, so the pool starts another for the rest instead of
// queueing them behind a job that may block for long.
TEST(WorkPoolTest, JobsThatComeTogetherDoNotWaitBehindALongOne)
{
    WorkPool pool("pool-test", 0, 4, 10);
    std::promise<void> warmed;
    pool.spawn([&] { warmed.set_value(); });
    warmed.get_future().wait();
    // Time for the one worker to go back to waiting for work.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(pool.thread_count(), 1u);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> second;
    std::future<void> second_done = second.get_future();
    pool.spawn([released] { released.wait(); });
    pool.spawn([&] { second.set_value(); });
    bool ran = second_done.wait_for(5s) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(ran) << "the second job waited for the blocked one";
    EXPECT_EQ(pool.thread_count(), 2u);
}

} // namespace
} // namespace kobalune
