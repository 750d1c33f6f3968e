/*
 * Runs work away from the calling thread. WorkPool keeps a job queue: spawn adds to it under
 * m_mutex and wakes or starts a detached worker, worker_loop takes jobs until it has idled too
 * long or the pool stops, and the destructor waits for the worker count to fall to zero. WakeLoop
 * owns one joinable thread whose run method sleeps until a wake, a stop or the time returned by
 * the last pass. Flags change under the mutex and the notification follows.
 */
#include "base/pools.h"

#include "base/log.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <pthread.h>
#include <system_error>

namespace kobalune {

WorkPool::WorkPool(std::string name, size_t min_threads, size_t max_threads, int idle_seconds)
    : m_name(std::move(name))
    , m_min(min_threads)
    , m_max(max_threads < min_threads ? min_threads : max_threads)
    , m_idle_seconds(idle_seconds)
{
}

WorkPool::~WorkPool()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    // Detached workers cannot be joined, so their count stands in for a join. A job must not
    // destroy its own pool: its worker would still be counted here and the wait would not end.
    m_done.wait(lock, [&] { return m_threads == 0; });
}

void WorkPool::spawn(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_idle > 0)
        m_wake.notify_one();
    // A woken worker stays counted as idle until it runs, so each idle
    // worker stands for one queued job; a job beyond them gets a worker of
    // its own rather than waiting behind one that may block for long.
    if (m_idle >= m_jobs.size() || m_threads >= m_max)
        return;
    try {
        std::thread([this] { worker_loop(); }).detach();
        // The new worker needs m_mutex, which is held here, so it cannot lower the count before
        // this raises it.
        ++m_threads;
    } catch (const std::system_error& error) {
        // The job stays queued; a running worker will take it.
        log("{}: could not start a worker: {}", m_name, error.what());
    }
}

size_t WorkPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void WorkPool::worker_loop()
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_jobs.empty()) {
            if (m_stopping)
                break;
            ++m_idle;
            bool woke = m_wake.wait_for(lock, std::chrono::seconds(m_idle_seconds), [&] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            // Only a wait that timed out may end a worker. With m_min 1 and three idle workers the
            // count goes 3, 2, 1 and the last one stays.
            if (!woke && m_threads > m_min)
                break;
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Jobs run unlocked, so a job may itself call spawn.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            log("{}: a job failed: {}", m_name, error.what());
        } catch (...) {
            log("{}: a job failed", m_name);
        }
        lock.lock();
    }
    --m_threads;
    m_done.notify_all();
}

Result<std::thread::native_handle_type> start_named_thread(std::string name, std::function<void()> body)
{
    try {
        std::thread thread([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                body();
            } catch (const std::exception& error) {
                log("thread {} failed: {}", name, error.what());
            } catch (...) {
                log("thread {} failed", name);
            }
        });
        // Read before detach, which leaves the thread object without a handle.
        auto handle = thread.native_handle();
        thread.detach();
        return handle;
    } catch (const std::system_error& error) {
        return Error { error.what() };
    }
}

WakeLoop::WakeLoop(std::string name, std::function<double()> now_ms)
    : m_name(std::move(name))
    , m_now_ms(std::move(now_ms))
{
}

WakeLoop::~WakeLoop()
{
    stop();
}

Result<void> WakeLoop::start(Pass pass)
{
    if (m_thread.joinable())
        return {};
    m_pass = std::move(pass);
    try {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
            run();
        });
    } catch (const std::system_error& error) {
        return Error { error.what() };
    }
    return {};
}

void WakeLoop::wake()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so a wake between the loop's check and its sleep is not lost;
        // several wakes during one pass lead to one more pass.
        m_woken = true;
    }
    m_wake.notify_all();
}

void WakeLoop::request_stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void WakeLoop::stop()
{
    request_stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool WakeLoop::is_stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void WakeLoop::run()
{
    std::optional<double> due;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            auto woken = [this] { return m_stopping || m_woken; };
            if (due) {
                double wait_ms = *due - m_now_ms();
                if (wait_ms > 0)
                    m_wake.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(wait_ms * 1000)), woken);
            } else {
                m_wake.wait(lock, woken);
            }
            if (m_stopping)
                return;
            // Cleared before the pass, so a wake that arrives during it brings another.
            m_woken = false;
        }
        due = m_pass(m_now_ms());
    }
}

} // namespace kobalune
