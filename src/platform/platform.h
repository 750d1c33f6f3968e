#pragma once

// The one interface between Kobalune and the desktop it runs on. The core
// never includes GTK, WebKit or X11; it talks to a Shell. Two backends
// implement it: gtk/ (the real desktop) and headless/ (no display, for tests).
//
// Threads: the Shell's event loop runs on the main thread. Every public
// method may be called from any thread; the ones that touch windows are
// marshalled onto the main loop and run inline when already on it. Event
// emission is posted in FIFO order and never waits.

#include "base/result.h"
#include "platform/bubble_painter.h"
#include "platform/desktop.h"
#include "platform/frame_baker.h"
#include "platform/menu_model.h"
#include "platform/monitors.h"
#include "platform/page_recovery.h"
#include "platform/power.h"
#include "platform/sprite_surface.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kobalune::platform {

/// What a page can ask of the shell itself, beside the program's commands.
/// The capability table decides which window may call which operation.
namespace ops {
inline constexpr std::string_view DialogMessage = "dialog:message";
inline constexpr std::string_view DialogConfirm = "dialog:confirm";
inline constexpr std::string_view DialogOpen = "dialog:open";
/// Hands the files dragged onto the window to its page, as DragDropEvent.
inline constexpr std::string_view WatchDrops = "drop:watch";
inline constexpr std::string_view WindowSetTitle = "window:set-title";
inline constexpr std::string_view AppVersion = "app:version";
} // namespace ops

/// The event the shell itself sends a watching page while files are dragged
/// over its window: {"type": "enter" | "leave" | "drop", "paths": [...]}.
inline constexpr std::string_view DragDropEvent = "shell://drag-drop";

/// Which windows (by a glob on the whole label) may call which shell operations.
struct Capability {
    std::string window_pattern; ///< "library", "stage-*"
    std::vector<std::string> operations;
};

/// Whether a glob pattern ("*" matches any run of characters, "?" one) matches the whole label.
bool label_matches(std::string_view pattern, std::string_view label);

/// What the shell is built with. Nothing in it changes at run time.
struct ShellConfig {
    std::string identifier;   ///< "app.kobalune.desktop"
    std::string product_name; ///< "Kobalune"
    std::string version;      ///< "0.1.0"
    /// Sent as the Content-Security-Policy header of every compiled-in page.
    std::string content_security_policy;
    std::vector<Capability> capabilities;
    /// Serves a compiled-in file: path ("/index.html") to (bytes, MIME type).
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view path)> read_app_file;
    /// The application's default window icon, which the window list and the
    /// tray show: PNG images of one drawing at several sizes, largest first.
    /// Empty: the program has no default window icon.
    std::vector<std::string> window_icons;
};

struct WindowSpec {
    std::string label;
    std::string page; ///< path within the compiled-in files, "/index.html"
    std::string title;
    int width { 800 }; ///< inner size in logical pixels
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
};

enum class WindowEvent {
    LoadStarted,
    LoadFinished,
    Destroyed,
    /// The page's web process ended under it. The shell loads the page again
    /// right after this event, unless it gave up on the window (see
    /// PageRecovery); either way, what the page held is gone.
    PageProcessEnded,
};

/// The answer channel of one page call. The first answer wins; later ones are
/// ignored. A responder that is dropped unanswered rejects the call, so a page
/// never waits forever.
class Responder {
public:
    /// ok: payload is JSON text; not ok: payload is the rejection message.
    using Deliver = std::function<void(bool ok, std::string payload)>;

    explicit Responder(Deliver deliver);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    /// Resolves the call with a JSON value given as compact text.
    void resolve(std::string json_text);
    /// Rejects the call; the page receives the message as a JSON string.
    void reject(std::string message);
    bool is_answered() const;

private:
    void deliver(bool ok, std::string payload);

    mutable std::mutex m_mutex;
    Deliver m_deliver;
};

using ResponderPtr = std::shared_ptr<Responder>;

/// One call of a program command from a page.
struct PageCall {
    std::string window_label; ///< known to the shell, never taken from the page
    std::string command;
    std::string args_json; ///< the argument object as JSON text
    ResponderPtr responder;
};

struct RunEvent {
    enum class Kind {
        /// The last window closed (no exit code) or an exit was asked for (with one).
        ExitRequested,
        /// The loop is about to end; sent once.
        Exit,
    };
    Kind kind;
    std::optional<int> exit_code;
    /// Set by the handler on ExitRequested to keep the loop running.
    bool prevent_exit { false };
};

struct ShellHandlers {
    std::function<void(const std::string& label, WindowEvent event)> on_window_event;
    /// Takes over a command call and returns true, or returns false for a name
    /// that is not a command; the shell then rejects "Command {} not found".
    std::function<bool(PageCall& call)> invoke;
    /// Runs once on the main thread while the shell is built, before the loop.
    std::function<void()> setup;
    std::function<void(RunEvent& event)> on_run_event;
};

class Shell {
public:
    virtual ~Shell();

    /// Builds the shell, runs setup, then the event loop on the calling thread
    /// (which becomes the main thread) until an exit goes through. Returns the
    /// exit code, or an error when the shell cannot be built.
    Result<int> run(ShellConfig config, ShellHandlers handlers);

    bool is_main_thread() const;

    /// Runs fn on the main loop, after everything posted before it. Returns false
    /// and drops fn once the loop has closed.
    bool post(std::function<void()> fn);

    /// Runs fn on the main thread and returns its value: inline when already
    /// there, otherwise posted and waited for. Nothing when the loop has closed.
    /// fn must return a value (a Result<void> will do).
    template<typename F>
    auto call(F&& fn) -> std::optional<std::invoke_result_t<F>>
    {
        using T = std::invoke_result_t<F>;
        if (is_main_thread())
            return std::optional<T>(fn());
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        if (!post([promise, fn = std::forward<F>(fn)]() mutable { promise->set_value(fn()); }))
            return std::nullopt;
        try {
            return std::optional<T>(future.get());
        } catch (const std::future_error&) {
            // The loop closed with the call still queued.
            return std::nullopt;
        }
    }

    // Windows. Safe from any thread.
    Result<void> create_window(WindowSpec spec);
    bool has_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    Result<void> show_window(const std::string& label);
    Result<void> focus_window(const std::string& label);
    Result<void> unminimize_window(const std::string& label);
    Result<void> close_window(const std::string& label);

    /// Sends `kobalune://…` event `event` with a JSON payload to one window's page.
    /// Posted in FIFO order; dropped when the window is gone. The payload reaches
    /// the page as data and is never pasted into script text.
    void emit_to(std::string label, std::string event, std::string payload_json);

    /// Asks the loop to end with this exit code. Safe from any thread.
    void request_exit(int code);

    /// The per-user data folder of the application: $XDG_DATA_HOME (or
    /// ~/.local/share) joined with the identifier. Not created here.
    Result<std::filesystem::path> app_data_dir() const;

    /// The folders that the local-file scheme may serve from (real paths).
    void set_asset_roots(std::vector<std::filesystem::path> roots);
    /// Whether the local-file scheme may serve this file: a regular file whose
    /// real path (links resolved) lies inside one of the asset roots.
    bool may_serve_asset(const std::filesystem::path& path) const;

    const ShellConfig& config() const { return m_config; }

    // Readings of the desktop, for the housekeeping thread. Safe from any
    // thread; they never touch the main loop. What the system cannot tell
    // gives the neutral answer: idle 0, not full-screen, no power reading.

    /// Milliseconds since the user's last keyboard or mouse input.
    uint64_t idle_ms() { return idle_ms_impl(); }
    /// Whether a full-screen application or a presentation is in front
    /// (never one of this program's own windows, the desktop or a panel).
    bool is_fullscreen_app_in_front() { return is_fullscreen_app_in_front_impl(); }
    /// The power line and the battery charge.
    PowerStatus power_status() { return power_status_impl(); }
    /// The monitors, in the system's order; empty when they cannot be read.
    std::vector<Monitor> monitors() { return monitors_impl(); }
    /// Where the pointer is, or nothing when the system cannot tell.
    std::optional<PhysPoint> pointer_position() { return pointer_position_impl(); }

    // Stage windows and the desktop around them.

    /// Creates a stage window (see StageWindowSpec) showing a compiled-in
    /// page, and returns its native window. Marshalled to the main thread.
    Result<NativeWindow> create_stage_window(StageWindowSpec spec);
    /// Moves and sizes a window to a physical rectangle, leaving its stacking
    /// alone. Marshalled to the main thread.
    Result<void> set_window_rect(NativeWindow window, PhysRect rect);
    /// Whether the window with this label is shown.
    bool is_window_visible(const std::string& label);
    /// Hides a window, or shows it again without giving it the focus.
    Result<void> hide_window(const std::string& label);
    Result<void> show_window_inactive(const std::string& label);
    /// Drops a window's web view, and with it its page and web process; the
    /// window stays, empty and transparent, and keeps its place, stacking and
    /// input region. Events sent to it are dropped until load_page. An end
    /// asked for here is no crash: nothing counts it. Marshalled to the main
    /// thread; a page already unloaded is left so.
    Result<void> unload_page(const std::string& label);
    /// Gives a window whose page was unloaded a new web view that loads the
    /// page again (its load events follow, as for a new window); its web
    /// process's ends count afresh. Marshalled to the main thread; a window
    /// whose page is loaded is left so.
    Result<void> load_page(const std::string& label);
    /// Whether a window's page is loaded (false for a window unknown here).
    bool is_page_loaded(std::string_view label) const;

    /// Where a stage window's page draws: boxes in the page's pixels,
    /// relative to the window. Where no compositing manager runs, the window
    /// is cut to them, so it covers nothing else. Posted to the main thread.
    void set_drawn_region(const std::string& label, std::vector<PhysRect> rects);

    // These talk to the display server directly and are safe from any
    // thread; they never touch the main loop, so the worker threads call
    // them on every poll.

    /// Makes a window pass every click through (`click_through`), or take the
    /// clicks inside `input_rects` (physical pixels relative to the window;
    /// empty means the whole window).
    Result<void> set_click_through(NativeWindow window, bool click_through, const std::vector<PhysRect>& input_rects = {});
    /// Whether the window passes clicks now, as the display server has it;
    /// nothing when it cannot be read (the window is gone).
    std::optional<bool> is_click_through(NativeWindow window) { return is_click_through_impl(window); }
    /// Raises a window above the others.
    Result<void> set_topmost(NativeWindow window) { return set_topmost_impl(window); }
    /// The pointer and its left button; nothing when they cannot be read.
    std::optional<PointerState> pointer_state() { return pointer_state_impl(); }
    /// The managed top-level windows from the topmost down.
    std::vector<DesktopWindow> desktop_windows() { return desktop_windows_impl(); }

    // The stage's characters drawn natively.

    /// How a sprite surface made now would draw (see SpriteSurfaceMode), or
    /// nothing when none can be made here. Safe from any thread.
    std::optional<SpriteSurfaceMode> sprite_surface_mode() { return sprite_surface_mode_impl(); }
    /// A sprite surface over a connection of its own: it may be used on any
    /// one thread, never the main loop's business.
    Result<std::unique_ptr<SpriteSurface>> create_sprite_surface(const SpriteSurfaceSpec& spec) { return create_sprite_surface_impl(spec); }
    /// The baker that turns pictures into frames on this desktop. Its calls
    /// wait on the main loop, so it is used from other threads only.
    std::unique_ptr<FrameBaker> make_frame_baker() { return make_frame_baker_impl(); }
    /// The painter of the stage's speech bubbles drawn natively; null where
    /// the stage pages keep drawing them. Used from other threads only.
    std::unique_ptr<BubblePainter> make_bubble_painter() { return make_bubble_painter_impl(); }

protected:
    Shell() = default;

    virtual std::optional<SpriteSurfaceMode> sprite_surface_mode_impl() = 0;
    virtual Result<std::unique_ptr<SpriteSurface>> create_sprite_surface_impl(const SpriteSurfaceSpec& spec) = 0;
    virtual std::unique_ptr<FrameBaker> make_frame_baker_impl() = 0;
    virtual std::unique_ptr<BubblePainter> make_bubble_painter_impl() { return nullptr; }

    // Backend hooks. All but post_impl run on the main thread.
    virtual Result<void> build_impl() = 0;
    virtual int run_loop_impl() = 0;
    virtual void quit_loop_impl(int code) = 0;
    virtual bool post_impl(std::function<void()> fn) = 0;
    virtual Result<void> create_window_impl(const WindowSpec& spec, const std::string& nonce) = 0;
    virtual Result<void> show_window_impl(const std::string& label) = 0;
    virtual Result<void> focus_window_impl(const std::string& label) = 0;
    virtual Result<void> unminimize_window_impl(const std::string& label) = 0;
    virtual Result<void> close_window_impl(const std::string& label) = 0;
    /// The payload is handed over: a state payload can run to megabytes.
    virtual void emit_impl(const std::string& label, const std::string& event, std::string payload_json) = 0;
    /// Runs a shell operation that the capability table allowed.
    virtual void shell_operation_impl(const std::string& label, std::string_view op, const std::string& args_json, ResponderPtr responder) = 0;
    // The desktop readings. Unlike the hooks above they run on the calling
    // thread, which is not the main thread.
    virtual uint64_t idle_ms_impl() = 0;
    virtual bool is_fullscreen_app_in_front_impl() = 0;
    virtual PowerStatus power_status_impl() = 0;
    virtual std::vector<Monitor> monitors_impl() = 0;
    virtual std::optional<PhysPoint> pointer_position_impl() = 0;

    // Stage-window hooks. The first four run on the main thread; the others
    // on the calling thread, like the readings.
    virtual Result<NativeWindow> create_stage_window_impl(const StageWindowSpec& spec, const std::string& nonce) = 0;
    virtual Result<void> set_window_rect_impl(NativeWindow window, PhysRect rect) = 0;
    virtual bool is_window_visible_impl(const std::string& label) = 0;
    virtual Result<void> set_window_visible_impl(const std::string& label, bool visible) = 0;
    virtual void set_drawn_region_impl(const std::string&, const std::vector<PhysRect>&) { }
    virtual Result<void> set_click_through_impl(NativeWindow window, bool click_through, const std::vector<PhysRect>& input_rects) = 0;
    virtual std::optional<bool> is_click_through_impl(NativeWindow window) = 0;
    virtual Result<void> set_topmost_impl(NativeWindow window) = 0;
    virtual std::optional<PointerState> pointer_state_impl() = 0;
    virtual std::vector<DesktopWindow> desktop_windows_impl() = 0;

    // Called by the backend on the main thread.

    /// A message that a window's page posted. `message_json` is
    /// {"nonce","kind":"invoke","cmd","args"} or {"nonce","kind":"shell","op","args"};
    /// a wrong nonce (a frame that is not the window's own page) is refused.
    void on_page_message(const std::string& label, std::string_view message_json, ResponderPtr responder);
    void on_window_loaded(const std::string& label, WindowEvent event);
    /// The window is gone (closed by the user or by close_window).
    void on_window_destroyed(const std::string& label);
    /// The web process of a window's page ended: logs it, tells the program
    /// (WindowEvent::PageProcessEnded), then loads the page again unless the
    /// window's pages keep dying.
    void on_web_process_ended(const std::string& label, WebProcessEnd reason);

    /// Loads a window's page again, from its first address. Main thread.
    virtual void reload_page_impl(const std::string& label) = 0;
    /// Drops the window's web view without telling anything of its process's
    /// end; main thread.
    virtual Result<void> unload_page_impl(const std::string& label) = 0;
    /// Gives the window a new web view loading its first address, wired to
    /// the page bridge with this nonce; main thread.
    virtual Result<void> load_page_impl(const std::string& label, const std::string& nonce) = 0;

    const ShellHandlers& handlers() const { return m_handlers; }

private:
    void dispatch_exit_request(std::optional<int> code);

    ShellConfig m_config;
    ShellHandlers m_handlers;
    std::thread::id m_main_thread;
    bool m_exit_sent { false };
    int m_exit_code { 0 };

    mutable std::mutex m_windows_mutex;
    std::unordered_map<std::string, std::string> m_window_nonces; // label -> nonce
    std::set<std::string, std::less<>> m_unloaded_pages; // labels of windows without a page

    mutable std::mutex m_assets_mutex;
    std::vector<std::filesystem::path> m_asset_roots;

    /// Main thread only.
    PageRecovery m_page_recovery;

    // --- Opening links in the user's own programs ---
public:
    /// Hands a URI to the desktop's default handler for its scheme (the
    /// browser, the mail program), as it is given: the caller has checked and
    /// normalised it. Never goes through a command shell. Runs on the main
    /// loop; safe from any thread. Fails when no handler could be started.
    Result<void> open_uri(const std::string& uri);

protected:
    /// Runs on the main thread.
    virtual Result<void> open_uri_impl(const std::string& uri) = 0;
    // ---- Desktop integration: menus, the tray icon, global shortcuts and
    // the foreground window. Public methods are safe from any thread; the
    // ones that touch the toolkit run on the main thread (inline when the
    // caller is already there). ----
public:
    /// The application-wide menu handler: called on the main thread with the
    /// id of every menu item the user chooses (tray menu and popups alike).
    void set_menu_handler(MenuHandler handler);

    /// Creates a tray icon with its menu. Its events go to `on_event` on the
    /// main thread. A second icon with the same id is refused.
    Result<void> create_tray(const TrayIconSpec& spec, const Menu& menu, TrayEventHandler on_event);
    /// Whether a tray icon with this id exists (holds the tray list's lock only for the look-up).
    bool has_tray(std::string_view id) const;
    /// Replaces an icon's menu as a whole.
    Result<void> set_tray_menu(const std::string& id, const Menu& menu);
    Result<void> set_tray_tooltip(const std::string& id, const std::string& tooltip);

    /// Shows a menu as a popup at the mouse pointer, on the window with this
    /// label (the desktop's root when the shell has no such window). Returns
    /// once the menu is up; the choice arrives through the menu handler.
    Result<void> popup_menu(const std::string& window_label, const Menu& menu);

    /// Grabs a global shortcut (GTK accelerator syntax, "<Control><Alt>L").
    /// `on_pressed` runs on the main thread for each press (never on release).
    Result<void> register_global_shortcut(const std::string& accelerator, std::function<void()> on_pressed);
    /// Releases every global shortcut this program holds.
    Result<void> unregister_all_global_shortcuts();

    /// The window that has the keyboard focus now, if the desktop tells.
    std::optional<WindowHandle> foreground_window() { return foreground_window_impl(); }
    /// Asks the desktop to give this window the keyboard focus.
    Result<void> activate_window(WindowHandle window) { return activate_window_impl(window); }

protected:
    /// Called by the backend on the main thread when the user chose a menu item.
    void on_menu_item_chosen(const std::string& item_id);
    /// Called by the backend on the main thread for each event of a tray icon.
    void on_tray_icon_event(const std::string& tray_id, const TrayEvent& event);

    // Main-thread hooks.
    virtual Result<void> create_tray_impl(const TrayIconSpec& spec, const Menu& menu) = 0;
    virtual Result<void> set_tray_menu_impl(const std::string& id, const Menu& menu) = 0;
    virtual Result<void> set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) = 0;
    virtual Result<void> popup_menu_impl(const std::string& window_label, const Menu& menu) = 0;
    virtual Result<void> register_global_shortcut_impl(const std::string& accelerator, std::function<void()> on_pressed) = 0;
    virtual Result<void> unregister_all_global_shortcuts_impl() = 0;
    // These two run on the calling thread.
    virtual std::optional<WindowHandle> foreground_window_impl() = 0;
    virtual Result<void> activate_window_impl(WindowHandle window) = 0;

private:
    mutable std::mutex m_integration_mutex;
    MenuHandler m_menu_handler;
    std::map<std::string, TrayEventHandler, std::less<>> m_trays;
};

/// The real desktop backend (GTK 3, WebKitGTK, X11).
std::unique_ptr<Shell> make_gtk_shell();

} // namespace kobalune::platform
