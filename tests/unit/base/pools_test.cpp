#include "base/pools.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>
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


double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The passes a WakeLoop ran, as the thread saw them.
struct Passes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> threads;

    void add()
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        threads.push_back(name);
        changed.notify_all();
    }
    bool wait_for_count(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return threads.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return threads.size();
    }
};

// A pass runs when woken or when the last one asked to run again, never
// before the first wake, and not after the loop stopped.
TEST(WakeLoopTest, PassesRunWhenWokenOrDueUntilStopped)
{
    Passes passes;
    WakeLoop loop("kobalune-test-loop", steady_ms);
    ASSERT_FALSE(loop.start([&](double now) -> std::optional<double> {
        passes.add();
        // The first pass asks for a second 20 ms later; the second waits for a wake.
        if (passes.count() == 1)
            return now + 20;
        return std::nullopt;
    }).is_error());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes.count(), 0u) << "a pass ran before the first wake";

    loop.wake();
    ASSERT_TRUE(passes.wait_for_count(2)) << "the pass due 20 ms later did not come";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes.count(), 2u) << "a pass that asked for nothing was followed by another";
    loop.wake();
    ASSERT_TRUE(passes.wait_for_count(3));

    loop.stop();
    EXPECT_TRUE(loop.is_stopping());
    loop.wake();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes.count(), 3u);
    // The kernel keeps 15 bytes of a thread's name.
    EXPECT_EQ(passes.threads, std::vector<std::string>(3, "kobalune-test-l"));
}

TEST(WakeLoopTest, APassCanEndItsOwnLoop)
{
    Passes passes;
    WakeLoop loop("kobalune-test", steady_ms);
    ASSERT_FALSE(loop.start([&](double now) -> std::optional<double> {
        passes.add();
        loop.request_stop();
        return now;
    }).is_error());
    loop.wake();
    ASSERT_TRUE(passes.wait_for_count(1));
    loop.stop();
    EXPECT_EQ(passes.count(), 1u) << "the loop ran on after its pass asked it to stop";
}

} // namespace
} // namespace kobalune
