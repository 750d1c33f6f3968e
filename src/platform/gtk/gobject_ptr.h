#pragma once

// Ownership of GObject references. A GObjectPtr owns one reference: adopt_gobject
// takes over a reference the caller already holds (a _new() result), and
// ref_gobject adds one.

#include <glib-object.h>
#include <utility>

namespace kobalune::platform {

template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr; }
    void reset()
    {
        if (m_ptr)
            g_object_unref(std::exchange(m_ptr, nullptr));
    }

    template<typename U>
    friend GObjectPtr<U> adopt_gobject(U* ptr);

private:
    T* m_ptr { nullptr };
};

template<typename T>
GObjectPtr<T> adopt_gobject(T* ptr)
{
    GObjectPtr<T> owned;
    owned.m_ptr = ptr;
    return owned;
}

template<typename T>
GObjectPtr<T> ref_gobject(T* ptr)
{
    return adopt_gobject(ptr ? static_cast<T*>(g_object_ref(ptr)) : nullptr);
}

} // namespace kobalune::platform
