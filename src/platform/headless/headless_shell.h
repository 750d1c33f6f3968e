#pragma once

// The Shell without a display. It runs its loop as a plain task queue on the
// calling thread and records what the program did to its windows, so that
// everything above the platform interface can be tested fast. A test drives it
// from its own thread: it plays the page (calls, shell operations, raw
// messages), plays the user (closing, minimising), reads the records, and can
// make the next call of a platform step fail on purpose.

#include "base/guarded.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune::platform {

class HeadlessShell final : public Shell {
public:
    /// What a page call got back: ok with a JSON payload, or the rejection message.
    struct CallReply {
        bool ok { false };
        std::string payload;
    };

    /// One event that reached a window's page, in the order sent.
    struct EmittedEvent {
        std::string event;
        std::string payload; ///< JSON text
    };

    /// A shell operation that the capability table let through.
    struct ShellOperation {
        std::string label;
        std::string op;
        std::string args_json;
    };

    /// What the shell knows about one open window.
    struct WindowRecord {
        WindowSpec spec; ///< the title follows window:set-title
        std::string nonce;
        bool shown { true }; ///< the real backend shows a window as it creates it
        bool focused { false };
        bool minimized { false };
        std::vector<EmittedEvent> events;
        /// Stage windows only: the native side the program set up.
        std::optional<StageWindowSpec> stage;
        NativeWindow handle { 0 };
        PhysRect rect;
        bool click_through { false };
        std::vector<PhysRect> input_rects;
        int click_through_sets { 0 }; ///< how often set_click_through set its state and input region
        /// Where the page last said it draws; nothing until it says.
        std::optional<std::vector<PhysRect>> drawn;
        int raised { 0 }; ///< how often set_topmost raised it
        int rect_calls { 0 }; ///< how often set_window_rect placed it
        int reloads { 0 }; ///< how often the shell loaded its page again
        /// Whether the window has a web view (unload_page drops it, load_page makes a new one).
        bool page_loaded { true };
        int views_dropped { 0 }; ///< how often unload_page dropped its view
        int views_created { 0 }; ///< how often load_page gave it a new one
    };

    HeadlessShell() = default;
    ~HeadlessShell() override;

    // Playing the page. Safe from any thread; the message is delivered on the
    // main loop after everything posted before it, and the future is always
    // answered (a call that never runs is rejected by its dropped responder).

    /// Calls a program command as the window's own page would (its real nonce).
    std::future<CallReply> page_call(const std::string& label, const std::string& command, const std::string& args_json = "{}");
    /// Asks for a shell operation as the window's own page would.
    std::future<CallReply> page_shell_op(const std::string& label, const std::string& op, const std::string& args_json = "{}");
    /// Delivers a message exactly as given, to test forged or malformed ones.
    std::future<CallReply> page_message_raw(const std::string& label, std::string message_json);

    // Playing the user. Posted to the main loop.

    /// The user closes the window (as with the title bar's close button).
    void user_closes(const std::string& label);
    /// The user minimises the window.
    void user_minimizes(const std::string& label);
    /// The window's web process ends under its page (a crash, a kill).
    void end_web_process(const std::string& label, WebProcessEnd reason = WebProcessEnd::Crashed);

    // Reading the records. Safe from any thread; all but take_events copy.

    std::vector<EmittedEvent> events(const std::string& label) const;
    /// The window's events, leaving it none: a long run hands over what the
    /// page has had, as a real page lets go of what it has read.
    std::vector<EmittedEvent> take_events(const std::string& label);
    std::optional<WindowRecord> window(const std::string& label) const;
    std::vector<ShellOperation> shell_operations() const;

    // Steering.

    /// The next call of this platform step fails with "{operation} failed
    /// (requested by the test)". Steps: "build", "create_window",
    /// "show_window", "focus_window", "unminimize_window". Asking twice fails
    /// the next two calls.
    void fail_next(std::string operation);
    /// What the user answers to dialog:confirm (true unless set).
    void set_confirm_answer(bool answer);
    /// What dialog:open resolves with, as JSON text: null (cancelled, the
    /// default), a path string, or an array of paths.
    void set_open_answer(std::string json_text);

    /// The desktop readings the shell reports from now on: idle 0, no
    /// full-screen application and no power reading until a test sets them.
    void set_idle_ms(uint64_t idle_ms);
    void set_fullscreen_app_in_front(bool in_front);
    void set_power_status(PowerStatus status);
    /// The monitors the shell reports from now on (none until a test sets
    /// them), and where the pointer is (nowhere until set).
    void set_monitors(std::vector<Monitor> monitors);
    void set_pointer_position(std::optional<PhysPoint> position);

    /// Where the pointer is and whether the left button is held (nothing: it
    /// cannot be read). Also sets what pointer_position reports.
    void set_pointer_state(std::optional<PointerState> state);
    /// The other programs' windows, from the topmost down.
    void set_desktop_windows(std::vector<DesktopWindow> windows);
    /// Sets a stage window's input region behind the program's back, as
    /// another program or the toolkit might.
    void reset_click_through(const std::string& label, bool click_through);
    /// The label of the window with this native handle.
    std::optional<std::string> label_of(NativeWindow window) const;

    /// Blocks until the queue is empty and no task runs, or the loop has ended.
    /// Work that other threads will post later is not waited for. Must not be
    /// called from the main thread, which would wait for itself.
    void wait_idle();

    // ---- Desktop integration: tray icons, popups, global shortcuts and the
    // foreground window. Steps for fail_next: "create_tray", "set_tray_menu",
    // "set_tray_tooltip", "popup_menu", "register_shortcut",
    // "unregister_shortcuts", "activate_window". ----

    struct TrayRecord {
        TrayIconSpec spec;
        Menu menu;
        std::string tooltip;
        int menu_sets { 0 }; ///< menus set after creation
    };
    struct PopupRecord {
        std::string window_label;
        Menu menu;
    };

    std::optional<TrayRecord> tray(const std::string& id) const;
    std::vector<PopupRecord> popups() const;
    /// The accelerators grabbed now, in the order they were registered.
    std::vector<std::string> shortcuts() const;
    /// How many times every shortcut was released at once.
    int shortcut_unregistrations() const;

    /// The user presses a grabbed shortcut; false when none has that accelerator.
    bool press_shortcut(const std::string& accelerator);
    /// The user chooses a menu item (of any menu).
    void choose_menu_item(const std::string& item_id);
    /// The tray icon reports an event.
    void send_tray_event(const std::string& tray_id, const TrayEvent& event);
    /// Which window has the focus from now on (none until set).
    void set_foreground_window(std::optional<WindowHandle> window);
    /// The windows given the focus through activate_window, in order.
    std::vector<WindowHandle> activated_windows() const;

protected:
    Result<void> build_impl() override;
    int run_loop_impl() override;
    void quit_loop_impl(int code) override;
    bool post_impl(std::function<void()> fn) override;
    Result<void> create_window_impl(const WindowSpec& spec, const std::string& nonce) override;
    Result<void> show_window_impl(const std::string& label) override;
    Result<void> focus_window_impl(const std::string& label) override;
    Result<void> unminimize_window_impl(const std::string& label) override;
    Result<void> close_window_impl(const std::string& label) override;
    void emit_impl(const std::string& label, const std::string& event, std::string payload_json) override;
    void shell_operation_impl(const std::string& label, std::string_view op, const std::string& args_json, ResponderPtr responder) override;
    void reload_page_impl(const std::string& label) override;
    Result<void> unload_page_impl(const std::string& label) override;
    Result<void> load_page_impl(const std::string& label, const std::string& nonce) override;
    uint64_t idle_ms_impl() override;
    bool is_fullscreen_app_in_front_impl() override;
    PowerStatus power_status_impl() override;
    std::vector<Monitor> monitors_impl() override;
    std::optional<PhysPoint> pointer_position_impl() override;
    Result<NativeWindow> create_stage_window_impl(const StageWindowSpec& spec, const std::string& nonce) override;
    Result<void> set_window_rect_impl(NativeWindow window, PhysRect rect) override;
    bool is_window_visible_impl(const std::string& label) override;
    Result<void> set_window_visible_impl(const std::string& label, bool visible) override;
    void set_drawn_region_impl(const std::string& label, const std::vector<PhysRect>& rects) override;
    Result<void> set_click_through_impl(NativeWindow window, bool click_through, const std::vector<PhysRect>& input_rects) override;
    std::optional<bool> is_click_through_impl(NativeWindow window) override;
    Result<void> set_topmost_impl(NativeWindow window) override;
    std::optional<PointerState> pointer_state_impl() override;
    std::vector<DesktopWindow> desktop_windows_impl() override;
    Result<void> create_tray_impl(const TrayIconSpec& spec, const Menu& menu) override;
    Result<void> set_tray_menu_impl(const std::string& id, const Menu& menu) override;
    Result<void> set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) override;
    Result<void> popup_menu_impl(const std::string& window_label, const Menu& menu) override;
    Result<void> register_global_shortcut_impl(const std::string& accelerator, std::function<void()> on_pressed) override;
    Result<void> unregister_all_global_shortcuts_impl() override;
    std::optional<WindowHandle> foreground_window_impl() override;
    Result<void> activate_window_impl(WindowHandle window) override;

private:
    struct Records {
        std::map<std::string, WindowRecord> windows;
        std::vector<ShellOperation> operations;
        std::multiset<std::string> failures;
        bool confirm_answer { true };
        std::string open_answer { "null" };
        uint64_t idle_ms { 0 };
        bool fullscreen_app { false };
        PowerStatus power;
        std::vector<Monitor> monitors;
        std::optional<PhysPoint> pointer;
        bool left_button_down { false };
        std::vector<DesktopWindow> desktop_windows;
        NativeWindow next_handle { 0x400001 };
        std::map<std::string, TrayRecord> trays;
        std::vector<PopupRecord> popups;
        std::vector<std::pair<std::string, std::function<void()>>> shortcuts;
        int shortcut_unregistrations { 0 };
        std::optional<WindowHandle> foreground;
        std::vector<WindowHandle> activated;
    };

    /// Changes the record of the window with this handle.
    Result<void> update_native(NativeWindow window, const std::function<void(WindowRecord&)>& change);

    /// Takes one requested failure of this step, if any.
    std::optional<Error> take_failure(std::string_view operation);
    /// Changes one window's record; an error when there is no such window.
    Result<void> update_window(const std::string& label, const std::function<void(WindowRecord&)>& change);
    /// Builds the message on the main loop, where the window's nonce is known.
    std::future<CallReply> deliver_page_message(const std::string& label, std::function<std::string(const std::string& nonce)> build_message);
    /// Posts the page's load events of a new window.
    void post_page_load(const std::string& label, const std::string& nonce);
    /// Removes the window's record and tells the base; false when there was none.
    bool destroy_window(const std::string& label);

    Guarded<Records> m_records;

    // The main loop's queue, under its own mutex because the condition
    // variables wait on it. Closed (posts refused) from the moment the loop is
    // asked to quit; ended once run_loop_impl has left the loop.
    std::mutex m_queue_mutex;
    std::condition_variable m_queue_changed;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    bool m_task_running { false };
    bool m_closed { false };
    bool m_ended { false };
    int m_exit_code { 0 };

    // --- Opening links ---
public:
    /// The URIs handed to open_uri, in order.
    std::vector<std::string> opened_uris() const;
    /// What open_uri does after recording the URI: nothing (success) unless a
    /// test hands over a launcher, such as the real one or one that fails.
    void set_uri_launcher(std::function<Result<void>(const std::string& uri)> launcher);

protected:
    Result<void> open_uri_impl(const std::string& uri) override;

    // --- The stage's characters drawn natively ---
public:
    /// How the sprite surfaces this shell makes draw; nothing (the default)
    /// makes the program draw every character in the page, as without a display.
    void set_sprite_surface_mode(std::optional<SpriteSurfaceMode> mode) { m_sprite_mode.store(mode); }

protected:
    std::optional<SpriteSurfaceMode> sprite_surface_mode_impl() override { return m_sprite_mode.load(); }
    Result<std::unique_ptr<SpriteSurface>> create_sprite_surface_impl(const SpriteSurfaceSpec& spec) override;
    std::unique_ptr<FrameBaker> make_frame_baker_impl() override;
    std::unique_ptr<BubblePainter> make_bubble_painter_impl() override;

private:
    std::atomic<std::optional<SpriteSurfaceMode>> m_sprite_mode { std::nullopt };

protected:

private:
    mutable std::mutex m_uri_mutex;
    std::vector<std::string> m_opened_uris;
    std::function<Result<void>(const std::string& uri)> m_uri_launcher;
};

/// A headless shell; it is built and run like the real one.
std::unique_ptr<HeadlessShell> make_headless_shell();

} // namespace kobalune::platform
