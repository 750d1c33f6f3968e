#pragma once

// A web context kept only while views run in it. WebKit starts a network
// process for a context's data manager when its first view loads, and ends
// it only when the data manager goes: a context kept with no view left keeps
// an idle process of some 35 MiB (in play mode, with the library closed and
// every stage page unloaded, the program's largest process after itself).
// So the context is made for the first view, the views made in it are
// counted until they are finalized, and it is let go a while after the last
// one: a view made again soon (a stage page loaded again, the library opened
// again) finds it still there. What a context stores (local storage,
// cookies) lives in its data manager's folders on disk; the network process
// writes it there before it ends, and a context made again reads it back.
//
// Main thread only (GLib's default main context runs the linger's timer).

#include "platform/gtk/gobject_ptr.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <glib.h>
#include <utility>
#include <vector>

namespace kobalune::platform {

/// Holds one context of type `T` (a GObject) while views use it.
template<typename T>
class WebContextKeeper {
public:
    /// Makes a new context, its schemes registered; called for the first view and again after a release.
    using Make = std::function<GObjectPtr<T>()>;

    WebContextKeeper(Make make, std::chrono::milliseconds linger)
        : m_make(std::move(make))
        , m_linger(linger)
    {
    }
    WebContextKeeper(const WebContextKeeper&) = delete;
    WebContextKeeper& operator=(const WebContextKeeper&) = delete;

    ~WebContextKeeper()
    {
        // The views still alive keep the context through their own
        // references; they no longer report their end here.
        for (GObject* view : m_views)
            g_object_weak_unref(view, on_view_finalized, this);
        if (m_timer)
            g_source_remove(m_timer);
    }

    /// The context for a view about to be made: the one held, or a new one.
    /// Until `track` counts a view in it, the linger runs as if its last
    /// view had just gone, so a view that failed to be made leaves nothing.
    T* context()
    {
        if (!m_context)
            m_context = m_make();
        if (m_views.empty())
            start_linger();
        return m_context.get();
    }

    /// Counts a view made in the context until the view is finalized.
    void track(GObject* view)
    {
        if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end())
            return;
        g_object_weak_ref(view, on_view_finalized, this);
        m_views.push_back(view);
        stop_linger();
    }

    /// Whether a context is held now.
    bool has_context() const { return static_cast<bool>(m_context); }
    /// How many views counted in it are alive.
    size_t view_count() const { return m_views.size(); }

private:
    static void on_view_finalized(gpointer self, GObject* view)
    {
        auto* keeper = static_cast<WebContextKeeper*>(self);
        std::erase(keeper->m_views, view);
        // Only the timer lets the context go, never this notification: the
        // view is being finalized and may still reach its context.
        if (keeper->m_views.empty())
            keeper->start_linger();
    }

    void start_linger()
    {
        stop_linger();
        auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, m_linger.count()));
        m_timer = g_timeout_add(ms, on_linger_over, this);
    }

    void stop_linger()
    {
        if (m_timer)
            g_source_remove(std::exchange(m_timer, 0));
    }

    static gboolean on_linger_over(gpointer self)
    {
        auto* keeper = static_cast<WebContextKeeper*>(self);
        keeper->m_timer = 0;
        if (keeper->m_views.empty())
            keeper->m_context.reset();
        return G_SOURCE_REMOVE;
    }

    Make m_make;
    std::chrono::milliseconds m_linger;
    GObjectPtr<T> m_context;
    std::vector<GObject*> m_views;
    guint m_timer { 0 };
};

} // namespace kobalune::platform
