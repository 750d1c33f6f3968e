#pragma once

// Ownership of GObject references. A GObjectPtr owns one reference: adopt_gobject
// takes over a reference the caller already holds (a _new() result), and
// ref_gobject adds one.
//
// The owners below it take over what GLib hands out to be freed by hand
// (strings, byte buffers, URIs, lists of strings); each frees with the one
// function its type needs, and never adds a reference.

#include <glib-object.h>
#include <memory>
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

/// Frees with the function given, for std::unique_ptr.
template<auto Free>
struct FreeWith {
    template<typename T>
    void operator()(T* pointer) const { Free(pointer); }
};

inline void free_gchar(gchar* text) { g_free(text); }
inline void free_gstring_list(GSList* list) { g_slist_free_full(list, g_free); }

/// A string that GLib allocated (g_free).
using GCharPtr = std::unique_ptr<gchar, FreeWith<free_gchar>>;
/// A byte buffer (g_bytes_unref).
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
/// A parsed URI (g_uri_unref).
using GUriPtr = std::unique_ptr<GUri, FreeWith<g_uri_unref>>;
/// A list of strings, the list and every string (g_slist_free_full with g_free).
using GStringListPtr = std::unique_ptr<GSList, FreeWith<free_gstring_list>>;

} // namespace kobalune::platform
