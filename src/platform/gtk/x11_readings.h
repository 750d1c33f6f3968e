#pragma once

// Readings of the X desktop that worker threads take (idle time, the
// full-screen test). They go through a connection of their own, never
// through GDK's: Xlib is not initialised for threads here, so GDK's
// connection belongs to the main thread alone, and each reader's connection
// is used by one thread at a time (its own mutex makes sure of that).

#include "platform/desktop.h"
#include "platform/monitors.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace kobalune::platform {

/// Makes X errors on the readers' connections harmless: a window that goes
/// away between two reads answers BadWindow, and Xlib's default handler
/// would end the process. Errors on other connections (GDK's) go to the
/// handler that was installed before. Call once, on the main thread, after
/// GDK has opened its display.
void install_x11_reader_error_handler();

/// Makes X errors on another connection of the program's own harmless too
/// (the sprite surfaces'), until it is given back. False when every slot is
/// taken. Any thread.
bool ignore_x11_errors_on(Display* display);
void stop_ignoring_x11_errors_on(Display* display);

class X11Readings {
public:
    /// Readings from the named display (GDK's display name); the connection
    /// is opened on first use, by the thread that reads.
    explicit X11Readings(std::string display_name);
    ~X11Readings();
    X11Readings(const X11Readings&) = delete;
    X11Readings& operator=(const X11Readings&) = delete;

    /// Milliseconds since the last keyboard or mouse input (XScreenSaver); 0
    /// when the server cannot tell.
    uint64_t idle_ms();

    /// Whether the active window is a full-screen application: it has
    /// _NET_WM_STATE_FULLSCREEN or its frame covers its monitor. The desktop,
    /// docks and this process's own windows never are. False whenever
    /// something cannot be read.
    bool is_fullscreen_app_in_front();

    /// The RandR monitors in the server's order, each with its part of the
    /// window manager's work area (_NET_WORKAREA of the current desktop; the
    /// whole monitor when there is none or it misses the monitor). Empty when
    /// the server cannot be reached.
    std::vector<Monitor> monitors();

    /// The pointer on the root window; nothing when it cannot be read.
    std::optional<PhysPoint> pointer_position();

    /// The pointer with its left button; nothing when it cannot be read.
    std::optional<PointerState> pointer_state();

    /// Sets a window's input region: empty (every click passes through to the
    /// windows below), or the given rectangles (empty: the whole window).
    /// False when the window is gone.
    bool set_input_shape(NativeWindow window, bool click_through, const std::vector<PhysRect>& rects);
    /// Whether the window's input region is empty now.
    std::optional<bool> has_empty_input_shape(NativeWindow window);
    /// Raises a window to the top of the stack, or, while menus or dialogs
    /// of the program are on screen (note_own_popup), to just below the
    /// lowest of them, so it never covers one.
    bool raise(NativeWindow window);
    /// A menu or dialog of the program that appeared (`shown`) or went.
    /// Main thread; never waits on the readers' connection.
    void note_own_popup(NativeWindow window, bool shown);

    /// The managed top-level windows from the topmost down
    /// (_NET_CLIENT_LIST_STACKING reversed; without a window manager that
    /// publishes it, the root's mapped children).
    std::vector<DesktopWindow> desktop_windows();

    /// GDK's window scale, which the monitor readings report as 96 dpi per
    /// step. Set on the main thread, where GDK may be asked; read by the
    /// readers.
    void set_window_scale(int scale) { m_window_scale.store(scale < 1 ? 1 : scale); }

private:
    struct Connection;
    /// The open connection, or null when it cannot be opened (tried again
    /// after a minute).
    Connection* connection();

    std::mutex m_mutex;
    std::string m_display_name;
    std::unique_ptr<Connection> m_connection;
    std::optional<std::chrono::steady_clock::time_point> m_failed_at;
    std::atomic<int> m_window_scale { 1 };

    std::mutex m_popups_mutex;
    std::vector<NativeWindow> m_own_popups;
};

} // namespace kobalune::platform
