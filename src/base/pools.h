#pragma once

// Where work runs besides the main loop: a fixed pool for command tasks and
// network work, an elastic pool for the blocking bodies (overlay changes,
// imports, opening the library window...), and named long-lived threads.
// Keeping the two pools apart means a task that waits on blocking work can
// never starve the threads that would do that work.

#include "base/result.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kobalune {

class WorkPool {
public:
    /// `min_threads` stay alive; up to `max_threads` are started when work waits,
    /// and the extra ones end after `idle_seconds` without work.
    WorkPool(std::string name, size_t min_threads, size_t max_threads, int idle_seconds);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    /// The pools live as long as the process; destroying one lets its threads
    /// finish the queue and end (used by tests).
    ~WorkPool();

    /// Queues a job. A job that throws is caught and logged; the thread goes on.
    void spawn(std::function<void()> job);

    size_t thread_count() const;

private:
    void worker_loop();

    std::string m_name;
    size_t m_min;
    size_t m_max;
    int m_idle_seconds;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_jobs;
    size_t m_threads { 0 };
    size_t m_idle { 0 };
    bool m_stopping { false };
};

/// Starts a detached thread whose kernel name is `name` (cut to 15 bytes) and
/// whose body catches and logs anything it throws. Fails with the system's
/// reason when the thread cannot be created.
Result<std::thread::native_handle_type> start_named_thread(std::string name, std::function<void()> body);

/// A named thread that runs one pass whenever it is woken or the time the
/// last pass asked for comes, until it is stopped.
class WakeLoop {
public:
    /// One pass at `now_ms`; returns when the next is due on the loop's
    /// clock, or nothing to wait until woken.
    using Pass = std::function<std::optional<double>(double now_ms)>;

    /// `now_ms` is the clock the passes' times are on, in milliseconds.
    WakeLoop(std::string name, std::function<double()> now_ms);
    /// Stops the thread.
    ~WakeLoop();
    WakeLoop(const WakeLoop&) = delete;
    WakeLoop& operator=(const WakeLoop&) = delete;

    /// Starts the thread, whose kernel name is the loop's (cut to 15
    /// bytes); it waits to be woken before its first pass. Nothing when it
    /// runs already; fails with the system's reason.
    Result<void> start(Pass pass);
    /// The next pass runs at once, or as soon as the current one ends.
    void wake();
    /// The thread ends instead of running another pass; from any thread, the loop's own included.
    void request_stop();
    /// Ends the thread after the pass it runs, and waits for it. Never call it from the loop's own thread.
    void stop();
    bool is_stopping() const;

private:
    void run();

    std::string m_name;
    std::function<double()> m_now_ms;
    Pass m_pass;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken { false };
    bool m_stopping { false };
    std::thread m_thread;
};

} // namespace kobalune
