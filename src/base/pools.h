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

} // namespace kobalune
