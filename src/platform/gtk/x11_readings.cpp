/*
 * Reads the state of an X11 desktop (idle time, monitors, pointer, windows) and changes the input
 * shape and stacking of single windows. One private connection is opened at the first request and
 * kept; the methods that use it hold m_mutex throughout, because its Display and buffers are
 * shared. Windows can vanish between two requests, so the process-wide error handler counts errors
 * per connection in g_error_slots, and Connection::checked drops a result during which the count
 * rose. That depends on install_x11_reader_error_handler having run first. Menus noted through
 * note_own_popup are kept under a separate mutex and limit how high raise may go.
 */
#include "platform/gtk/x11_readings.h"

#include "platform/fullscreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/scrnsaver.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <unistd.h>
#include <vector>

namespace kobalune::platform {

namespace {

// The connections whose errors the handler swallows, and how many errors
// each has had. A handful of slots: one per reading thread or sprite surface.
struct ErrorSlot {
    // Null marks a free slot. Claiming and releasing are single atomic exchanges, so threads need
    // no lock and the error handler can look here at any moment.
    std::atomic<Display*> display { nullptr };
    // Never reset, not even when the slot passes to another connection: readers compare the count
    // before and after their requests, so only the difference matters.
    std::atomic<uint64_t> errors { 0 };
};
std::array<ErrorSlot, 8> g_error_slots;
std::atomic<XErrorHandler> g_previous_error_handler { nullptr };

// Xlib has one error handler for the whole process, so this one also sees errors of connections
// that belong to others. Those with a slot are counted and swallowed; the rest go on to the
// handler that was installed before.
int on_x_error(Display* display, XErrorEvent* event)
{
    for (auto& slot : g_error_slots) {
        if (slot.display.load() == display) {
            slot.errors.fetch_add(1);
            return 0;
        }
    }
    if (auto previous = g_previous_error_handler.load())
        return previous(display, event);
    return 0;
}

// Takes the first free slot by swapping null for the display, so two threads can't get the same
// one. Returns null when all eight are taken; errors on that display then go to the previous
// handler.
ErrorSlot* claim_error_slot(Display* display)
{
    for (auto& slot : g_error_slots) {
        // Reset for each slot, since a failed exchange overwrites it with the display found there.
        Display* expected = nullptr;
        if (slot.display.compare_exchange_strong(expected, display))
            return &slot;
    }
    return nullptr;
}

/// Owns what Xlib hands out to be freed with XFree.
struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
template<typename T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

/// One property of 32-bit items (Xlib hands them over as longs).
std::optional<std::vector<unsigned long>> read_property(Display* display, Window window, Atom property, Atom type)
{
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 1024 items are read and a longer property is cut
    // there. False leaves the property in place on the window.
    int status = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &format, &count, &remaining, &data);
    XFreePtr<unsigned char> owned(data);
    if (status != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> items;
    // An absent property or one of another type gives nothing, while a property that exists
    // without items gives an empty list. Callers therefore check the size as well before they
    // index.
    if (data && actual_type == type && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        items.emplace(values, values + count);
    }
    return items;
}

// A property that could not be read counts as not holding the atom, so callers can pass
// read_property's result straight in.
bool contains(const std::optional<std::vector<unsigned long>>& items, Atom atom)
{
    if (!items)
        return false;
    for (auto item : *items) {
        if (item == atom)
            return true;
    }
    return false;
}

// Indexes Connection::atoms. The order must match the name table in X11Readings::connection()
// entry for entry: an atom added in one place only shifts the meaning of those after it.
enum AtomIndex {
    NetActiveWindow,
    NetWmPid,
    NetWmState,
    NetWmStateFullscreen,
    NetWmWindowType,
    NetWmWindowTypeDesktop,
    NetWmWindowTypeDock,
    NetFrameExtents,
    GtkFrameExtents,
    NetWorkarea,
    NetCurrentDesktop,
    NetClientListStacking,
    NetWmDesktop,
    NetWmStateHidden,
    NetWmStateMaximizedVert,
    NetWmStateMaximizedHorz,
    NetWmStateSkipTaskbar,
    NetWmWindowTypeUtility,
    NetWmWindowTypeToolbar,
    NetWmWindowTypeMenu,
    NetWmWindowTypeSplash,
    NetWmWindowTypeNotification,
    NetWmWindowTypeDialog,
    NetWmName,
    Utf8String,
    WmState,
    AtomCount,
};


/// The child of the root that holds a window: the window itself, or the
/// frame a window manager put it in. Nothing when it is gone.
std::optional<Window> top_level_of(Display* display, Window root, Window window)
{
    // Climbs one parent per round trip. For a client inside a frame, the first query gives the
    // frame as parent and the second gives the root, so the frame is returned. The limit of 16
    // levels keeps the walk finite.
    for (int depth = 0; depth < 16; ++depth) {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, &children, &count))
            return std::nullopt;
        XFreePtr<Window> owned(children);
        if (parent == root)
            return window;
        // Only a root window has no parent, so the climb has missed the root asked for.
        if (parent == 0)
            return std::nullopt;
        window = parent;
    }
    return std::nullopt;
}

/// Of the given windows, the top-level window (see top_level_of) lowest in
/// the stack that is on screen; nothing when none is.
std::optional<Window> lowest_top_level(Display* display, Window root, const std::vector<NativeWindow>& windows)
{
    // Stacking order exists only among siblings, so each window is first replaced by its ancestor
    // directly under the root. Windows that are already gone drop out here.
    std::vector<Window> tops;
    for (auto window : windows) {
        if (auto top = top_level_of(display, root, static_cast<Window>(window)))
            tops.push_back(*top);
    }
    if (tops.empty())
        return std::nullopt;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count))
        return std::nullopt;
    XFreePtr<Window> owned(children);
    // The root's children come bottom first.
    for (unsigned int i = 0; i < count; ++i) {
        if (std::find(tops.begin(), tops.end(), children[i]) == tops.end())
            continue;
        // A window noted as shown may not be mapped yet, or may be hidden again. Only one that is
        // viewable now counts, and the search goes on upwards past the others.
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            return children[i];
    }
    return std::nullopt;
}

} // namespace

// Returns false when no slot is free; errors on this display are then not swallowed. Pair a
// successful call with stop_ignoring_x11_errors_on, or the slot stays taken.
bool ignore_x11_errors_on(Display* display)
{
    return claim_error_slot(display) != nullptr;
}

// Frees the slot only if it still holds this display, and does nothing for a display that has
// none.
void stop_ignoring_x11_errors_on(Display* display)
{
    for (auto& slot : g_error_slots) {
        Display* expected = display;
        if (slot.display.compare_exchange_strong(expected, nullptr))
            return;
    }
}

// Call once, before connections rely on their slots: a slot swallows nothing until this handler is
// in place, and Xlib's default handler ends the program on an error. A second call would store
// on_x_error as its own predecessor, and an error on a display without a slot would then recurse
// without end.
void install_x11_reader_error_handler()
{
    // GDK pushes its own handler around its error traps and puts back
    // whatever was installed before, so this one stays in place.
    g_previous_error_handler.store(XSetErrorHandler(on_x_error));
}

// Owns the X connection with what was asked about the server when it was opened. It has no lock of
// its own; X11Readings holds m_mutex around its use.
struct X11Readings::Connection {
    Display* display { nullptr };
    // Points into g_error_slots and is not owned memory. Null when all slots were taken.
    ErrorSlot* error_slot { nullptr };
    Window root { 0 };
    std::array<Atom, AtomCount> atoms {};
    bool has_screensaver { false };
    // Allocated once and overwritten by each idle query, which is one reason those queries run
    // under the lock.
    XScreenSaverInfo* screensaver_info { nullptr };
    // Set from RandR 1.5 on, the version that brought XRRGetMonitors. Without it the whole screen
    // is reported as one monitor.
    bool has_monitors { false };
    bool has_shape { false };

    // The slot is given back last: XCloseDisplay still syncs with the server, and errors that
    // arrive then must find the display in its slot. Released earlier, they would reach the
    // previous handler.
    ~Connection()
    {
        if (screensaver_info)
            XFree(screensaver_info);
        if (display)
            XCloseDisplay(display);
        if (error_slot)
            error_slot->display.store(nullptr);
    }

    // Without a slot this stays 0, so checked() sees no difference and passes its result on.
    uint64_t error_count() const { return error_slot ? error_slot->errors.load() : 0; }

    /// Whether the answers to the requests are all in when they return.
    enum class Replies {
        Pending, ///< some request does not wait for a reply: a round trip follows
        AllIn, ///< every request waited for its reply
    };

    /// The checked X round trip: runs the requests, makes sure every error
    /// they caused has been counted (errors come in asynchronously, and after
    /// a round trip all of them are in), and gives their result only when
    /// none did. A window that went away half-way says nothing reliable.
    template<typename Requests>
    auto checked(Requests&& requests, Replies replies = Replies::Pending) const
    {
        // With 3 errors counted so far, a request on a destroyed window makes it 4 and the result
        // is dropped. Errors on other connections don't disturb this, as they count in their own
        // slots.
        uint64_t errors_before = error_count();
        auto result = requests();
        // Requests without a reply, such as raising or shaping a window, are only queued when
        // their call returns. The sync sends them and waits until the server has dealt with them,
        // so their errors are in before the count is compared.
        if (replies == Replies::Pending)
            XSync(display, False);
        // Wraps whatever the requests return, so they must return a value; those that only change
        // something return true. Where the result is itself optional, the outer level tells of X
        // errors and the inner one of a missing answer.
        std::optional<decltype(result)> out;
        if (error_count() == errors_before)
            out = std::move(result);
        return out;
    }

    // The rectangles alone, for the fullscreen test. It never returns an empty list, since the
    // whole screen stands in when RandR gives nothing.
    std::vector<ScreenRect> monitors() const
    {
        std::vector<ScreenRect> rects;
        if (has_monitors) {
            int count = 0;
            XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
            for (int i = 0; infos && i < count; ++i)
                rects.push_back({ infos[i].x, infos[i].y, infos[i].width, infos[i].height });
            if (infos)
                XRRFreeMonitors(infos);
        }
        if (rects.empty()) {
            // Without RandR the screen is one monitor.
            int screen = DefaultScreen(display);
            rects.push_back({ 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen) });
        }
        return rects;
    }

    /// The work area of the current desktop, as the window manager publishes it.
    std::optional<PhysRect> work_area() const
    {
        auto areas = read_property(display, root, atoms[NetWorkarea], XA_CARDINAL);
        if (!areas || areas->size() < 4)
            return std::nullopt;
        size_t desktop = 0;
        if (auto current = read_property(display, root, atoms[NetCurrentDesktop], XA_CARDINAL); current && !current->empty())
            desktop = (*current)[0];
        // The list holds four numbers per desktop. Desktop 1 needs items 4 to 7, so with only four
        // published, 1 * 4 + 4 = 8 exceeds the size and the first desktop's area is used.
        if (desktop * 4 + 4 > areas->size())
            desktop = 0;
        // Items arrive as unsigned longs. Narrowing to 32 bits keeps a negative coordinate
        // negative, whatever the width of long.
        auto item = [&](size_t i) { return static_cast<int32_t>(static_cast<long>((*areas)[desktop * 4 + i])); };
        return PhysRect { item(0), item(1), item(2), item(3) };
    }

    std::vector<Monitor> monitor_list(double dpi_x) const
    {
        std::vector<Monitor> list;
        if (has_monitors) {
            int count = 0;
            XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
            for (int i = 0; infos && i < count; ++i) {
                Monitor monitor;
                // A monitor whose name atom is 0 keeps its default id, because XGetAtomName would
                // raise an error for it. The name it returns is freed at the end of this
                // statement's scope.
                if (XFreePtr<char> name { infos[i].name ? XGetAtomName(display, infos[i].name) : nullptr })
                    monitor.id = name.get();
                monitor.primary = infos[i].primary;
                monitor.monitor_rect = { infos[i].x, infos[i].y, infos[i].width, infos[i].height };
                list.push_back(std::move(monitor));
            }
            if (infos)
                XRRFreeMonitors(infos);
        }
        if (list.empty()) {
            // Without RandR the screen is one monitor.
            int screen = DefaultScreen(display);
            Monitor monitor;
            monitor.id = "screen";
            monitor.primary = true;
            monitor.monitor_rect = { 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen) };
            list.push_back(std::move(monitor));
        }
        // _NET_WORKAREA is one rectangle for the whole screen; each monitor
        // gets the part of it that it covers. A panel on one monitor of
        // several thus also trims its neighbours when it lies in line with
        // them, as on any EWMH desktop that publishes nothing finer.
        auto area = work_area();
        // Intersects each monitor with the work area. For monitors of 1920x1080 at x 0 and 1920
        // and an area of 3840x1053 at (0, 27), the second gets left 1920, top 27, right 3840,
        // bottom 1080: 1920x1053 at (1920, 27).
        for (auto& monitor : list) {
            monitor.dpi_x = dpi_x;
            monitor.work_rect = monitor.monitor_rect;
            if (!area)
                continue;
            const PhysRect& m = monitor.monitor_rect;
            int64_t left = std::max<int64_t>(m.x, area->x);
            int64_t top = std::max<int64_t>(m.y, area->y);
            // Added up in 64 bits so that a large position plus size can't overflow 32.
            int64_t right = std::min<int64_t>(int64_t(m.x) + m.w, int64_t(area->x) + area->w);
            int64_t bottom = std::min<int64_t>(int64_t(m.y) + m.h, int64_t(area->y) + area->h);
            // A monitor that the area doesn't touch keeps its full rectangle, rather than getting
            // one with no or negative size.
            if (right > left && bottom > top)
                monitor.work_rect = { int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top) };
        }
        return list;
    }

    std::optional<ScreenRect> frame_of(Window window) const
    {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, window, &attributes))
            return std::nullopt;
        return frame_of(window, attributes);
    }

    // Gives the visible rectangle in root coordinates. The attributes hold a position relative to
    // the parent, which may be a frame, so only their size is used and the server translates the
    // window's origin to the root.
    std::optional<ScreenRect> frame_of(Window window, const XWindowAttributes& attributes) const
    {
        int root_x = 0;
        int root_y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, window, root, 0, 0, &root_x, &root_y, &child))
            return std::nullopt;
        ScreenRect rect { root_x, root_y, attributes.width, attributes.height };
        // The window manager's decorations belong to what the user sees of
        // the window; a client-side shadow (GTK's) does not.
        if (auto extents = read_property(display, window, atoms[NetFrameExtents], XA_CARDINAL); extents && extents->size() >= 4) {
            // Extents come as left, right, top, bottom. A client of 800x600 at (100, 130) with
            // extents 4, 4, 30, 4 becomes 808x634 at (96, 100).
            auto left = static_cast<int64_t>((*extents)[0]);
            auto right = static_cast<int64_t>((*extents)[1]);
            auto top = static_cast<int64_t>((*extents)[2]);
            auto bottom = static_cast<int64_t>((*extents)[3]);
            rect = { rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom };
        }
        if (auto shadow = read_property(display, window, atoms[GtkFrameExtents], XA_CARDINAL); shadow && shadow->size() >= 4) {
            // The shadow lies inside the client window, so it is taken off where the decorations
            // were added. A window of 852x652 at (50, 50) with a shadow of 26, 26, 23, 29 becomes
            // 800x600 at (76, 73).
            auto left = static_cast<int64_t>((*shadow)[0]);
            auto right = static_cast<int64_t>((*shadow)[1]);
            auto top = static_cast<int64_t>((*shadow)[2]);
            auto bottom = static_cast<int64_t>((*shadow)[3]);
            rect = { rect.x + left, rect.y + top, rect.width - left - right, rect.height - top - bottom };
        }
        return rect;
    }

    /// The length of a text property in bytes (0 when absent).
    size_t text_length(Window window, Atom property, Atom type) const
    {
        Atom actual_type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // Asks for zero units, so no text is transferred; the bytes reported as remaining are then
        // the whole length.
        int status = XGetWindowProperty(display, window, property, 0, 0, False, type, &actual_type, &format, &count, &remaining, &data);
        XFreePtr<unsigned char> owned(data);
        if (status != Success)
            return 0;
        // For a property of another type the server also reports its full length as remaining, so
        // the type has to be compared first.
        return actual_type == type ? remaining : 0;
    }

    /// What the program needs to know of one client window. Windows that are
    /// not on screen are described no further: they neither carry nor hide
    /// an edge, and each further question is a round trip to the server.
    DesktopWindow describe(Window window, std::optional<unsigned long> current_desktop, uint32_t own_pid) const
    {
        DesktopWindow description;
        description.handle = window;
        XWindowAttributes attributes {};
        // A failed query also counts as an error, so the half-filled description is discarded by
        // the checked() call around this method.
        if (!XGetWindowAttributes(display, window, &attributes))
            return description;
        description.viewable = attributes.map_state == IsViewable;
        if (!description.viewable)
            return description;
        auto state = read_property(display, window, atoms[NetWmState], XA_ATOM);
        description.minimized = contains(state, atoms[NetWmStateHidden]);
        if (description.minimized)
            return description;
        // Maximized in one direction only doesn't count, while fullscreen does, because such a
        // window covers its monitor too.
        description.maximized = (contains(state, atoms[NetWmStateMaximizedVert]) && contains(state, atoms[NetWmStateMaximizedHorz])) || contains(state, atoms[NetWmStateFullscreen]);
        description.skip_taskbar = contains(state, atoms[NetWmStateSkipTaskbar]);
        if (current_desktop) {
            if (auto desktop = read_property(display, window, atoms[NetWmDesktop], XA_CARDINAL); desktop && !desktop->empty())
                description.on_other_desktop = (*desktop)[0] != 0xFFFFFFFFul && (*desktop)[0] != *current_desktop;
        }
        // Without a readable frame the field keeps its default. The edges were computed in 64 bits
        // from numbers other programs publish, so they are clamped rather than wrapped into 32.
        if (auto frame = frame_of(window, attributes)) {
            auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
            description.frame = PhysRect { clamp32(frame->x), clamp32(frame->y), clamp32(frame->width), clamp32(frame->height) };
        }
        // A window may list several types, and the first branch that matches wins: one that is
        // both dock and dialog is a Dock. A window with none of these types keeps the default
        // kind.
        auto types = read_property(display, window, atoms[NetWmWindowType], XA_ATOM);
        if (contains(types, atoms[NetWmWindowTypeDesktop]))
            description.kind = DesktopWindowKind::Desktop;
        else if (contains(types, atoms[NetWmWindowTypeDock]))
            description.kind = DesktopWindowKind::Dock;
        else if (contains(types, atoms[NetWmWindowTypeUtility]) || contains(types, atoms[NetWmWindowTypeToolbar]) || contains(types, atoms[NetWmWindowTypeMenu]) || contains(types, atoms[NetWmWindowTypeSplash]) || contains(types, atoms[NetWmWindowTypeNotification]))
            description.kind = DesktopWindowKind::Tool;
        else if (contains(types, atoms[NetWmWindowTypeDialog]))
            description.kind = DesktopWindowKind::Dialog;
        if (has_shape) {
            int count = 0;
            int ordering = 0;
            XFreePtr<XRectangle> rects(XShapeGetRectangles(display, window, ShapeInput, &count, &ordering));
            // A window that never set an input shape reports its own area as one rectangle, so a
            // count of zero means that clicks were deliberately let through.
            description.passes_input = count == 0;
        }
        if (auto pid = read_property(display, window, atoms[NetWmPid], XA_CARDINAL); pid && !pid->empty())
            description.own_process = (*pid)[0] == own_pid;
        description.title_length = text_length(window, atoms[NetWmName], atoms[Utf8String]);
        // Older programs set only WM_NAME. One stored with a type other than STRING counts as
        // length 0.
        if (description.title_length == 0)
            description.title_length = text_length(window, XA_WM_NAME, XA_STRING);
        return description;
    }

    // Gives nothing when the window manager publishes no active window or publishes 0. The window
    // may close between these queries, so the caller runs this inside checked().
    std::optional<ActiveWindow> active_window() const
    {
        auto active = read_property(display, root, atoms[NetActiveWindow], XA_WINDOW);
        if (!active || active->empty() || (*active)[0] == 0)
            return std::nullopt;
        auto window = static_cast<Window>((*active)[0]);

        ActiveWindow description;
        if (auto pid = read_property(display, window, atoms[NetWmPid], XA_CARDINAL); pid && !pid->empty())
            description.pid = static_cast<uint32_t>((*pid)[0]);
        auto types = read_property(display, window, atoms[NetWmWindowType], XA_ATOM);
        if (contains(types, atoms[NetWmWindowTypeDesktop]))
            description.kind = WindowKind::Desktop;
        else if (contains(types, atoms[NetWmWindowTypeDock]))
            description.kind = WindowKind::Dock;
        description.fullscreen_state = contains(read_property(display, window, atoms[NetWmState], XA_ATOM), atoms[NetWmStateFullscreen]);
        description.frame = frame_of(window);
        return description;
    }
};

X11Readings::X11Readings(std::string display_name)
    : m_display_name(std::move(display_name))
{
}

X11Readings::~X11Readings() = default;

// Opens the connection at first use and returns null while there is none. The caller must hold
// m_mutex, and the pointer stays owned by this object.
X11Readings::Connection* X11Readings::connection()
{
    if (m_connection)
        return m_connection.get();
    auto now = std::chrono::steady_clock::now();
    // After a failed attempt, calls in the next minute fail at once, so frequent polling doesn't
    // try to connect each time.
    if (m_failed_at && now - *m_failed_at < std::chrono::minutes(1))
        return nullptr;

    Display* display = XOpenDisplay(m_display_name.empty() ? nullptr : m_display_name.c_str());
    if (!display) {
        m_failed_at = now;
        return nullptr;
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    // Claimed before the first requests below, so that errors they cause are already counted here.
    connection->error_slot = claim_error_slot(display);
    connection->root = DefaultRootWindow(display);

    // In the order of AtomIndex. The array's size catches too many names at compile time, but not
    // two that are swapped.
    static constexpr std::array<const char*, AtomCount> names { {
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_PID",
        "_NET_WM_STATE",
        "_NET_WM_STATE_FULLSCREEN",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_FRAME_EXTENTS",
        "_GTK_FRAME_EXTENTS",
        "_NET_WORKAREA",
        "_NET_CURRENT_DESKTOP",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_WM_DESKTOP",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_STATE_MAXIMIZED_HORZ",
        "_NET_WM_STATE_SKIP_TASKBAR",
        "_NET_WM_WINDOW_TYPE_UTILITY",
        "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_NET_WM_NAME",
        "UTF8_STRING",
        "WM_STATE",
    } };
    // All names go out together instead of costing one round trip each. False creates atoms that
    // don't exist yet, so a property no program has set so far can still be recognised later.
    XInternAtoms(display, const_cast<char**>(names.data()), AtomCount, False, connection->atoms.data());

    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        connection->screensaver_info = XScreenSaverAllocInfo();
        connection->has_screensaver = connection->screensaver_info != nullptr;
    }
    connection->has_shape = XShapeQueryExtension(display, &event_base, &error_base);
    int major = 0;
    int minor = 0;
    // Versions 1.5 and 2.0 pass, 1.4 does not.
    if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor))
        connection->has_monitors = major > 1 || (major == 1 && minor >= 5);

    // Stored only once it is fully set up, so later calls find either a complete connection or
    // none.
    m_connection = std::move(connection);
    return m_connection.get();
}

// Milliseconds since the last user input, as the screen saver extension counts them. Every failure
// gives 0, which reads as a user who is active right now.
uint64_t X11Readings::idle_ms()
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection || !connection->has_screensaver)
        return 0;
    if (!XScreenSaverQueryInfo(connection->display, connection->root, connection->screensaver_info))
        return 0;
    return connection->screensaver_info->idle;
}

bool X11Readings::is_fullscreen_app_in_front()
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection)
        return false;
    // Window and monitors are read in one checked step, so an error in either drops both and the
    // answer is false.
    auto readings = connection->checked([&] { return std::make_pair(connection->active_window(), connection->monitors()); });
    if (!readings)
        return false;
    return is_fullscreen_app(readings->first, static_cast<uint32_t>(getpid()), readings->second);
}

std::vector<Monitor> X11Readings::monitors()
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection)
        return {};
    // Scale 1 gives 96 dpi and scale 2 gives 192; all monitors get the same value.
    double dpi_x = 96.0 * m_window_scale.load();
    return connection->checked([&] { return connection->monitor_list(dpi_x); }).value_or(std::vector<Monitor> {});
}

std::optional<PhysPoint> X11Readings::pointer_position()
{
    auto state = pointer_state();
    if (!state)
        return std::nullopt;
    return state->position;
}

std::optional<PointerState> X11Readings::pointer_state()
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection)
        return std::nullopt;
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen of the display; its root
    // coordinates then say nothing about ours.
    if (!XQueryPointer(connection->display, connection->root, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    // Root coordinates are the desktop's own pixels. The mask also carries modifier keys and other
    // buttons, so only the bit of button 1 is tested.
    return PointerState { PhysPoint { root_x, root_y }, (mask & Button1Mask) != 0 };
}

// Decides where a window takes the mouse: nowhere with click_through, which wins over the
// rectangles; everywhere when the list is empty; otherwise in the union of the rectangles. Returns
// false without the shape extension, for window 0, or when the server reported an error.
bool X11Readings::set_input_shape(NativeWindow window, bool click_through, const std::vector<PhysRect>& rects)
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection || !connection->has_shape || window == 0)
        return false;
    auto xid = static_cast<Window>(window);
    auto shaped = connection->checked([&] {
        if (click_through) {
            // Zero rectangles set an empty shape, so no point of the window takes input. This is
            // the opposite of None below, which removes the shape and restores the default of the
            // whole window.
            XShapeCombineRectangles(connection->display, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else if (rects.empty()) {
            XShapeCombineMask(connection->display, xid, ShapeInput, 0, 0, None, ShapeSet);
        } else {
            std::vector<XRectangle> boxes;
            boxes.reserve(rects.size());
            auto clamp16 = [](int64_t v, int64_t low, int64_t high) { return std::clamp<int64_t>(v, low, high); };
            for (auto& rect : rects) {
                // Rectangles without area are left out. If none remain, the shape set below is
                // empty and the window lets all clicks through, unlike an empty list from the
                // caller.
                if (rect.w <= 0 || rect.h <= 0)
                    continue;
                // The protocol has 16-bit fields. An x of 40000 is clamped to 32767, where a plain
                // cast would wrap it to a negative position.
                boxes.push_back(XRectangle {
                    static_cast<short>(clamp16(rect.x, -32768, 32767)),
                    static_cast<short>(clamp16(rect.y, -32768, 32767)),
                    static_cast<unsigned short>(clamp16(rect.w, 0, 65535)),
                    static_cast<unsigned short>(clamp16(rect.h, 0, 65535)),
                });
            }
            XShapeCombineRectangles(connection->display, xid, ShapeInput, 0, 0, boxes.data(), static_cast<int>(boxes.size()), ShapeSet, Unsorted);
        }
        return true;
    });
    return shaped.has_value();
}

// Gives nothing when the shape can't be read, so that callers can tell this apart from false, a
// window that does take input somewhere.
std::optional<bool> X11Readings::has_empty_input_shape(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection || !connection->has_shape || window == 0)
        return std::nullopt;
    auto count = connection->checked([&] {
        int count = 0;
        int ordering = 0;
        XFreePtr<XRectangle> rects(XShapeGetRectangles(connection->display, static_cast<Window>(window), ShapeInput, &count, &ordering));
        return count;
    });
    if (!count)
        return std::nullopt;
    return *count == 0;
}

bool X11Readings::raise(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection || window == 0)
        return false;
    std::vector<NativeWindow> popups;
    {
        // Copied under its own short lock, so note_own_popup never waits for the round trips made
        // here. Only this method takes both mutexes, m_mutex first; keep that order in new code.
        std::lock_guard popups_lock(m_popups_mutex);
        popups = m_own_popups;
    }
    auto raised = connection->checked([&] {
        Display* display = connection->display;
        auto xid = static_cast<Window>(window);
        std::optional<Window> ceiling;
        if (!popups.empty())
            ceiling = lowest_top_level(display, connection->root, popups);
        if (!ceiling) {
            XRaiseWindow(display, xid);
            return true;
        }
        // Right under the lowest menu or dialog: above every other window
        // still, and out of the way of what the user is choosing from.
        XWindowChanges changes {};
        // X accepts only a window with the same parent as sibling, which is why lowest_top_level
        // returns a child of the root and not the menu's own window. An error from the request
        // makes this method return false.
        changes.sibling = *ceiling;
        changes.stack_mode = Below;
        XConfigureWindow(display, xid, CWSibling | CWStackMode, &changes);
        return true;
    });
    return raised.has_value();
}

void X11Readings::note_own_popup(NativeWindow window, bool shown)
{
    std::lock_guard lock(m_popups_mutex);
    // Removed first in either case, so a window reported as shown twice is listed once, and hiding
    // an unknown one changes nothing.
    std::erase(m_own_popups, window);
    if (shown)
        m_own_popups.push_back(window);
}

std::vector<DesktopWindow> X11Readings::desktop_windows()
{
    std::lock_guard lock(m_mutex);
    auto* connection = this->connection();
    if (!connection)
        return {};
    Display* display = connection->display;
    std::vector<Window> bottom_up;
    if (auto stacking = read_property(display, connection->root, connection->atoms[NetClientListStacking], XA_WINDOW)) {
        for (auto item : *stacking)
            bottom_up.push_back(static_cast<Window>(item));
    } else {
        // No window manager publishes the stacking: the root's children are in
        // stacking order already; keep the mapped ones that are not menus.
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, connection->root, &root, &parent, &children, &count)) {
            XFreePtr<Window> owned(children);
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes {};
                // Menus and tooltips set override_redirect to bypass the window manager; without
                // one, that flag is what tells them from ordinary windows.
                if (XGetWindowAttributes(display, children[i], &attributes) && !attributes.override_redirect && attributes.map_state == IsViewable)
                    bottom_up.push_back(children[i]);
            }
        }
    }
    // Read once for the whole list. When it isn't published, describe() skips the desktop
    // comparison and on_other_desktop keeps its default.
    std::optional<unsigned long> current_desktop;
    if (auto current = read_property(display, connection->root, connection->atoms[NetCurrentDesktop], XA_CARDINAL); current && !current->empty())
        current_desktop = (*current)[0];

    auto own_pid = static_cast<uint32_t>(getpid());
    std::vector<DesktopWindow> windows;
    windows.reserve(bottom_up.size());
    // Walks the list backwards, so the result starts with the topmost window.
    for (auto it = bottom_up.rbegin(); it != bottom_up.rend(); ++it) {
        // Every request in there waits for its reply, so an error it caused
        // has been counted by the time it returns.
        auto description = connection->checked([&] { return connection->describe(*it, current_desktop, own_pid); }, Connection::Replies::AllIn);
        // Each window is checked on its own: one that closes meanwhile is left out, and the others
        // keep their order.
        if (description)
            windows.push_back(std::move(*description));
    }
    return windows;
}

} // namespace kobalune::platform
