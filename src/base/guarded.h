#pragma once

// State reachable only through its lock: `with_locked` runs a function on the
// value with the mutex held. Copy out what you need, return, then do I/O,
// emit events or log with no lock held.

#include <mutex>
#include <utility>

namespace kobalune {

template<typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template<typename F>
    decltype(auto) with_locked(F&& fn)
    {
        std::lock_guard lock(m_mutex);
        return fn(m_value);
    }

    template<typename F>
    decltype(auto) with_locked(F&& fn) const
    {
        std::lock_guard lock(m_mutex);
        return fn(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace kobalune
