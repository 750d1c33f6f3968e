// The real desktop backend: GTK 3 windows with one WebKitGTK view each.
//
// Every function here runs on the main thread unless it says otherwise; the
// base class marshals calls from other threads before they get here.

#include "platform/platform.h"

#include "base/json.h"
#include "base/log.h"
#include "base/text_buffers.h"
#include "platform/byte_range.h"
#include "platform/file_filter.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/app_file_response.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/open_uri.h"
#include "platform/gtk/own_popups.h"
#include "platform/gtk/web_context_keeper.h"
#include "platform/gtk/gtk_integration.h"
#include "platform/gtk/x11_readings.h"
#include "platform/stage_drawing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <map>
#include <webkit2/webkit2.h>

namespace kobalune::platform {

namespace {

constexpr char AppScheme[] = "kobalune-app";
constexpr char AssetScheme[] = "kobalune-asset";
constexpr char AppOrigin[] = "kobalune-app://localhost";

/// A text argument of a shell operation, or "" when it is missing or not text.
std::string text_argument(const Json& arguments, const char* key)
{
    auto it = arguments.find(key);
    return (it != arguments.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string reply_text(bool ok, const std::string& payload)
{
    // The page-side bridge turns this into a resolved value or a rejection
    // whose reason is the message string itself.
    if (ok)
        return fmt::format("{{\"ok\":true,\"value\":{}}}", payload.empty() ? "null" : payload);
    return fmt::format("{{\"ok\":false,\"error\":{}}}", to_compact_text(Json(payload)));
}

// Every window's default icon, which the window manager shows in the window
// list and the notification-area icon takes over: the compiled-in sizes,
// largest first. An image that does not decode is left out.
void set_default_window_icon(const std::vector<std::string>& pngs)
{
    GList* pixbufs = nullptr;
    for (auto& png : pngs) {
        auto loader = adopt_gobject(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader)
            continue;
        bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
        if (written && closed) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
                pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
        }
    }
    if (pixbufs)
        gtk_window_set_default_icon_list(pixbufs); // takes its own references
    g_list_free_full(pixbufs, g_object_unref);
}

// The headers of every answer on the asset scheme. The program's pages live
// on another origin (kobalune-app:), so reading a picture's bytes with fetch
// (an SVG's text, a GIF's frames) is a cross-origin request: it is allowed
// for their origin alone. The caller takes ownership.
SoupMessageHeaders* asset_response_headers()
{
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", AppOrigin);
    soup_message_headers_append(headers, "Vary", "Origin");
    return headers;
}

using RegionPtr = std::unique_ptr<cairo_region_t, FreeWith<cairo_region_destroy>>;

/// One pixel at a stage window's corner that is always kept in its shape
/// (see apply_shape).
constexpr cairo_rectangle_int_t GuardPixel { 0, 0, 1, 1 };

/// How long the views' web context outlives the last of them: a view made
/// again within it (a stage page loaded again for edit mode, the library
/// opened again) starts no new network process.
constexpr std::chrono::seconds WebContextLinger { 5 };

void set_feature(WebKitSettings* settings, WebKitFeatureList* features, std::string_view id, bool enabled)
{
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (id == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
            return;
        }
    }
}

/// How a stage view draws (see platform/stage_drawing.h). Composited, it
/// rasterizes its layers with Skia directly where GL runs on the CPU, which
/// is far cheaper than rasterizing through a software GL.
///
/// WebKit's damage tracking for compositing stays off (its default): with
/// it, a frame redraws only what changed into a buffer that may hold an
/// older frame, so new content (a toast, a bubble) shows late or not at
/// all, and content already removed flashes up again.
void configure_stage_rendering(WebKitSettings* settings, const StageDrawingInputs& inputs)
{
    if (choose_stage_drawing(inputs) == StageDrawing::Direct) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        return;
    }
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    if (gl_is_software(inputs)) {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        set_feature(settings, features, "AcceleratedDrawing", false);
        webkit_feature_list_unref(features);
    }
}

/// How every other view (the library's) draws. Composited drawing goes
/// through GL: with a GPU that is WebKit's cheap default, but where GL runs on
/// the CPU Mesa's software rasterizer spends several cores on every frame of
/// an animated page, and it has crashed WebKit's compositor threads. There
/// the views draw without compositing.
bool configure_page_rendering(WebKitSettings* settings, const StageDrawingInputs& inputs)
{
    if (!gl_is_software(inputs))
        return true;
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return false;
}

/// Whether WebKit's own right-click menu keeps an entry in a page window:
/// editing a field and copying a selection do. Its browser entries (back,
/// forward, stop, reload, opening a link or picture in another window,
/// downloading it) have no place in an application window, where they do
/// nothing or throw away the page; the inspector's stays for a developer who
/// switched it on (KOBALUNE_DEVTOOLS).
bool page_menu_keeps(WebKitContextMenuAction action, bool inspector)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return inspector;
    default:
        return false;
    }
}

/// Takes out of a page's right-click menu what `page_menu_keeps` refuses,
/// with the separators left at its ends or side by side. A menu with nothing
/// left is not shown.
gboolean on_page_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    bool inspector = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_entry = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* link = items; link; link = link->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(link->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // Kept only when an entry follows it and one came before.
            if (!after_entry || pending_separator)
                webkit_context_menu_remove(menu, item);
            else
                pending_separator = item;
            continue;
        }
        if (!page_menu_keeps(webkit_context_menu_item_get_stock_action(item), inspector)) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        after_entry = true;
        pending_separator = nullptr;
    }
    if (pending_separator)
        webkit_context_menu_remove(menu, pending_separator);
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
}

WebProcessEnd web_process_end(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return WebProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return WebProcessEnd::ExceededMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return WebProcessEnd::TerminatedByApi;
    }
    return WebProcessEnd::Crashed;
}

} // namespace

class GtkShell final : public Shell {
public:
    GtkShell() = default;
    ~GtkShell() override
    {
        if (m_monitors_changed_handler && gdk_screen_get_default())
            g_signal_handler_disconnect(gdk_screen_get_default(), m_monitors_changed_handler);
        if (m_composited_handler && gdk_screen_get_default())
            g_signal_handler_disconnect(gdk_screen_get_default(), m_composited_handler);
    }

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
    Result<void> open_uri_impl(const std::string& uri) override { return gio_launch_default_for_uri(uri); }
    std::optional<SpriteSurfaceMode> sprite_surface_mode_impl() override;
    Result<std::unique_ptr<SpriteSurface>> create_sprite_surface_impl(const SpriteSurfaceSpec& spec) override
    {
        return make_x11_sprite_surface(m_display_name, spec);
    }
    std::unique_ptr<FrameBaker> make_frame_baker_impl() override
    {
        return make_gtk_frame_baker({ config().content_security_policy, config().read_app_file, [this](std::function<void()> fn) { return post(std::move(fn)); } });
    }
    std::unique_ptr<BubblePainter> make_bubble_painter_impl() override { return make_cairo_bubble_painter(); }

    // Desktop integration, carried out by GtkIntegration (gtk_integration.cpp).
    Result<void> create_tray_impl(const TrayIconSpec& spec, const Menu& menu) override { return integration().create_tray(spec, menu); }
    Result<void> set_tray_menu_impl(const std::string& id, const Menu& menu) override { return integration().set_tray_menu(id, menu); }
    Result<void> set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) override { return integration().set_tray_tooltip(id, tooltip); }
    Result<void> popup_menu_impl(const std::string& window_label, const Menu& menu) override
    {
        Window* window = find(window_label);
        return integration().popup_menu(window ? window->window : nullptr, menu);
    }
    Result<void> register_global_shortcut_impl(const std::string& accelerator, std::function<void()> on_pressed) override { return integration().register_shortcut(accelerator, std::move(on_pressed)); }
    Result<void> unregister_all_global_shortcuts_impl() override { return integration().unregister_all_shortcuts(); }
    std::optional<WindowHandle> foreground_window_impl() override { return m_integration ? m_integration->foreground_window() : std::nullopt; }
    Result<void> activate_window_impl(WindowHandle window) override
    {
        if (!m_integration)
            return Error { "the shell is not built" };
        return m_integration->activate_window(window);
    }

private:
    GtkIntegration& integration() { return *m_integration; }
    std::unique_ptr<GtkIntegration> m_integration;

    /// Hands GDK's current window scale to the readers.
    void update_window_scale();

    enum class ViewKind {
        Page,
        Stage,
    };

    struct Window {
        std::string label;
        GtkWidget* window { nullptr }; // owned by GTK's toplevel list until destroyed
        WebKitWebView* view { nullptr };
        /// The page it was made to show, loaded again when its process dies.
        std::string page_uri;
        GObjectPtr<WebKitUserContentManager> content_manager;
        GtkShell* shell { nullptr };
        /// What its views are made as, again after a view was dropped.
        ViewKind kind { ViewKind::Page };
        bool characters_native { false };
        // Stage windows only.
        NativeWindow xid { 0 };
        double scale { 1 };
        /// Where the page draws, as it last said; null until it first says.
        RegionPtr drawn;
        /// Whether the window is cut to a shape now.
        bool shaped { false };
    };

    /// Without a compositing manager, stage windows are cut to what their
    /// pages draw.
    void apply_shape(Window& window);
    void on_composited_changed();

    /// A window with a web view wired to the bridge, not yet shown; the shell
    /// keeps it under its label.
    /// `characters_native`: a stage view whose characters are drawn natively.
    Result<Window*> make_view_window(const std::string& label, const std::string& nonce, ViewKind kind, bool characters_native = false);
    /// A web view for the window, as its kind is made, wired to the bridge
    /// with this nonce; not yet placed in it.
    Result<WebKitWebView*> make_view(Window& window, const std::string& nonce);
    /// Moves and sizes a stage window to a physical rectangle.
    static void place(Window& window, PhysRect rect);
    Window* find_native(NativeWindow handle);

    Window* find(const std::string& label)
    {
        auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second.get();
    }

    // The shell page operations, one function each; shell_operation_impl
    // picks one. `arguments` is the call's argument object (empty when it
    // sent none or no object).
    void set_window_title(Window& window, const Json& arguments, Responder& responder);
    void show_message_dialog(Window& window, bool confirm, const Json& arguments, ResponderPtr responder);
    void show_open_dialog(Window& window, const Json& arguments, ResponderPtr responder);
    void watch_drops(Window& window, Responder& responder);

    static void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_asset_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer window);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer window);
    static void on_destroy(GtkWidget*, gpointer window);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

    /// A new web context with the profile in the data folder and the program's schemes.
    GObjectPtr<WebKitWebContext> make_web_context();

    /// The folders of the views' profile (local storage, cookies) and cache, set in build_impl.
    std::string m_profile_dir;
    std::string m_cache_dir;
    /// The views' web context, kept while a view runs in it: its network
    /// process ends a while after the last view went (the library closed and
    /// every stage page unloaded). Goes after the windows' records, whose
    /// views it stops watching.
    std::unique_ptr<WebContextKeeper<WebKitWebContext>> m_context;
    std::map<std::string, std::unique_ptr<Window>> m_windows;
    std::atomic<bool> m_loop_closed { false };
    int m_exit_code { 0 };
    /// Made in build_impl, before any worker thread can read; used off the main thread.
    std::unique_ptr<X11Readings> m_x11_readings;
    /// GDK's name of the display, set in build_impl.
    std::string m_display_name;
    /// Tells m_x11_readings which menus and dialogs are open; goes before it.
    std::unique_ptr<OwnPopupWatch> m_own_popups;
    gulong m_monitors_changed_handler { 0 };
    gulong m_composited_handler { 0 };
    bool m_stage_drawing_logged { false };
    bool m_page_drawing_logged { false };
};

Result<void> GtkShell::build_impl()
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error { "cannot open the X display (is DISPLAY set?)" };

    set_default_window_icon(config().window_icons);

    // The worker threads read the desktop over a connection of their own, to
    // the display GDK opened.
    install_x11_reader_error_handler();
    const char* display_name = gdk_display_get_name(gdk_display_get_default());
    m_display_name = display_name ? display_name : "";
    m_x11_readings = std::make_unique<X11Readings>(m_display_name);
    // A stage kept on top stays under the program's own menus and dialogs.
    m_own_popups = std::make_unique<OwnPopupWatch>([readings = m_x11_readings.get()](NativeWindow window, bool shown) { readings->note_own_popup(window, shown); });

    // The display readings run on worker threads, which may not ask GDK for
    // the monitor scale. Under X11 GDK has one window scale for the whole
    // screen (GDK_SCALE, else the settings daemon's window scaling factor), so
    // it is read here and again whenever GDK reports changed monitors, which
    // it also does when that scale changes.
    update_window_scale();
    m_integration = std::make_unique<GtkIntegration>(
        GtkIntegration::Callbacks {
            [this](const std::string& id) { on_menu_item_chosen(id); },
            [this](const std::string& tray_id, const TrayEvent& event) { on_tray_icon_event(tray_id, event); },
        },
        display_name ? display_name : "");
    m_monitors_changed_handler = g_signal_connect_swapped(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(+[](GtkShell* self) { self->update_window_scale(); }), this);

    // A session that ends (logout, shutdown) or a Ctrl+C in a terminal ends the
    // program the ordinary way, so its last changes reach the disk.
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        g_unix_signal_add(
            signal, [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    auto data_dir = app_data_dir();
    if (data_dir.is_error())
        return data_dir.release_error();
    // The web views keep their profile (local storage, caches) in the data
    // folder, so the library page's local storage survives restarts, and a
    // web context made again finds it.
    m_profile_dir = (*data_dir / "webview").string();
    m_cache_dir = (*data_dir / "webview-cache").string();
    m_context = std::make_unique<WebContextKeeper<WebKitWebContext>>([this] { return make_web_context(); }, WebContextLinger);
    return {};
}

GObjectPtr<WebKitWebContext> GtkShell::make_web_context()
{
    auto manager = adopt_gobject(webkit_website_data_manager_new("base-data-directory", m_profile_dir.c_str(), "base-cache-directory", m_cache_dir.c_str(), nullptr));
    auto context = adopt_gobject(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_register_uri_scheme(context.get(), AppScheme, on_app_scheme_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context.get(), AssetScheme, on_asset_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context.get());
    for (const char* scheme : { AppScheme, AssetScheme }) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    return context;
}

int GtkShell::run_loop_impl()
{
    gtk_main();
    m_loop_closed = true;
    return m_exit_code;
}

void GtkShell::quit_loop_impl(int code)
{
    m_exit_code = code;
    m_loop_closed = true;
    gtk_main_quit();
}

bool GtkShell::post_impl(std::function<void()> fn)
{
    // Any thread. Idle sources of one priority run in the order they were added.
    if (m_loop_closed)
        return false;
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

Result<WebKitWebView*> GtkShell::make_view(Window& window, const std::string& nonce)
{
    ViewKind kind = window.kind;
    bool characters_native = window.characters_native;
    auto owned_manager = adopt_gobject(webkit_user_content_manager_new());
    auto* manager = owned_manager.get();
    auto data_dir = app_data_dir();
    std::string source = bridge_script(nonce, data_dir.is_error() ? std::string() : data_dir->string());
    std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr))
        return Error { "could not register the page bridge" };
    g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), &window);

    auto owned_settings = adopt_gobject(webkit_settings_new());
    auto* settings = owned_settings.get();
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("KOBALUNE_DEVTOOLS") != nullptr);
    if (kind == ViewKind::Stage) {
        auto inputs = drawing_inputs_here();
        inputs.characters_native = characters_native;
        configure_stage_rendering(settings, inputs);
        if (stage_motion_stepped(inputs)) {
            // The page's passing texts then pop and fade in a few steps (its
            // stylesheet keys them on this class of the root element).
            std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>> stepped(webkit_user_script_new(
                "document.documentElement.classList.add('stepped-motion');",
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
            webkit_user_content_manager_add_script(manager, stepped.get());
        }
        if (!m_stage_drawing_logged) {
            m_stage_drawing_logged = true;
            if (choose_stage_drawing(inputs) == StageDrawing::Composited && characters_native)
                log("stage views draw composited (they hold only the break reminder, the toast and handles)");
            else if (choose_stage_drawing(inputs) == StageDrawing::Composited)
                log("stage views draw composited");
            else
                log("stage views draw directly (GL runs on the CPU here; WebKitGTK then keeps old frames of moving pictures)");
        }
    } else {
        bool composited = configure_page_rendering(settings, drawing_inputs_here());
        if (!composited) {
            // A view that draws without compositing never draws a backdrop
            // filter, yet an element that asks for one makes each update of
            // the page around it several times as costly: they go.
            std::unique_ptr<WebKitUserStyleSheet, FreeWith<webkit_user_style_sheet_unref>> sheet(webkit_user_style_sheet_new(
                "* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }",
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
            webkit_user_content_manager_add_style_sheet(manager, sheet.get());
        }
        if (!m_page_drawing_logged) {
            m_page_drawing_logged = true;
            if (composited)
                log("page views draw composited");
            else
                log("page views draw without compositing (GL runs on the CPU here)");
        }
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_context->context(),
        "user-content-manager", manager,
        "settings", settings,
        nullptr));
    m_context->track(G_OBJECT(view));
    window.content_manager = std::move(owned_manager);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    if (kind == ViewKind::Stage) {
        // The stage draws its own menus; WebKit's (reload, inspect) has no place there.
        g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    } else {
        g_signal_connect(view, "context-menu", G_CALLBACK(on_page_context_menu), nullptr);
    }
    return view;
}

Result<GtkShell::Window*> GtkShell::make_view_window(const std::string& label, const std::string& nonce, ViewKind kind, bool characters_native)
{
    auto window = std::make_unique<Window>();
    window->label = label;
    window->shell = this;
    window->kind = kind;
    window->characters_native = characters_native;
    TRY_RESULT(view, make_view(*window, nonce));
    window->view = view;

    auto* gtk_window = gtk_window_new(kind == ViewKind::Stage ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    window->window = gtk_window;
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window.get());
    auto* raw = window.get();
    m_windows[label] = std::move(window);
    return raw;
}

Result<void> GtkShell::create_window_impl(const WindowSpec& spec, const std::string& nonce)
{
    TRY_RESULT(window, make_view_window(spec.label, nonce, ViewKind::Page));
    auto* gtk_window = window->window;
    gtk_window_set_title(GTK_WINDOW(gtk_window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(gtk_window), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geometry {};
        geometry.min_width = spec.min_width;
        geometry.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    window->page_uri = std::string(AppOrigin) + spec.page;
    webkit_web_view_load_uri(window->view, window->page_uri.c_str());
    gtk_widget_show_all(gtk_window);
    return {};
}

Result<NativeWindow> GtkShell::create_stage_window_impl(const StageWindowSpec& spec, const std::string& nonce)
{
    // An override-redirect window: the window manager neither frames nor
    // stacks nor focuses it, so its input shape is the one X uses and it never
    // shows in a task list.
    GdkScreen* screen = gdk_screen_get_default();
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual)
        return Error { "the screen has no visual with an alpha channel" };
    if (!m_composited_handler) {
        // GDK follows the owner of the compositing manager's selection
        // (_NET_WM_CM_S<screen>), so a compositor that starts or stops while
        // the program runs is seen here.
        m_composited_handler = g_signal_connect_swapped(screen, "composited-changed", G_CALLBACK(+[](GtkShell* self) { self->on_composited_changed(); }), this);
        if (!gdk_screen_is_composited(screen))
            log("no compositing manager runs: stage windows cover only what they draw");
    }
    TRY_RESULT(window, make_view_window(spec.label, nonce, ViewKind::Stage, spec.characters_native));
    auto* gtk_window = window->window;
    window->scale = std::max(spec.scale, 0.5);
    gtk_widget_set_visual(gtk_window, visual);
    gtk_widget_set_app_paintable(gtk_window, TRUE);
    g_signal_connect(gtk_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        return FALSE;
    }),
        nullptr);
    gtk_window_set_title(GTK_WINDOW(gtk_window), spec.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(gtk_window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(gtk_window), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(gtk_window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(gtk_window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(gtk_window), spec.keep_above);
    place(*window, spec.rect);

    window->page_uri = std::string(AppOrigin) + spec.page;
    webkit_web_view_load_uri(window->view, window->page_uri.c_str());
    gtk_widget_show_all(gtk_window);
    GdkWindow* gdk_window = gtk_widget_get_window(gtk_window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) {
        gtk_widget_destroy(gtk_window);
        return Error { "the stage window has no X window" };
    }
    window->xid = gdk_x11_window_get_xid(gdk_window);
    apply_shape(*window);
    return NativeWindow(window->xid);
}

void GtkShell::set_drawn_region_impl(const std::string& label, const std::vector<PhysRect>& rects)
{
    auto* window = find(label);
    if (!window || window->xid == 0)
        return;
    RegionPtr drawn(cairo_region_create());
    for (auto& rect : rects) {
        cairo_rectangle_int_t r { rect.x, rect.y, rect.w, rect.h };
        cairo_region_union_rectangle(drawn.get(), &r);
    }
    if (window->drawn && cairo_region_equal(window->drawn.get(), drawn.get()))
        return;
    window->drawn = std::move(drawn);
    apply_shape(*window);
}

// Without a compositing manager the X server ignores the alpha channel, and
// the whole transparent window would cover the desktop in black; so the
// window is cut to where its page draws, as a sprite program's window is.
void GtkShell::apply_shape(Window& window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window.window);
    if (!gdk_window)
        return;
    if (gdk_screen_is_composited(gdk_window_get_screen(gdk_window))) {
        // Only a cut that was made is undone: GDK recomputes the window's
        // regions on every call.
        if (window.shaped)
            gdk_window_shape_combine_region(gdk_window, nullptr, 0, 0);
        window.shaped = false;
        return;
    }
    window.shaped = true;
    // Before the page has said where it draws, it has drawn nothing. The
    // shape is never empty: a window cut to nothing counts as unseen, and
    // its view would stop drawing.
    RegionPtr shape(window.drawn ? cairo_region_copy(window.drawn.get()) : cairo_region_create());
    cairo_region_union_rectangle(shape.get(), &GuardPixel);
    gdk_window_shape_combine_region(gdk_window, shape.get(), 0, 0);
}

void GtkShell::on_composited_changed()
{
    if (gdk_screen_is_composited(gdk_screen_get_default()))
        log("a compositing manager started: stage windows are transparent");
    else
        log("the compositing manager stopped: stage windows cover only what they draw");
    for (auto& [label, window] : m_windows) {
        if (window->xid == 0)
            continue;
        apply_shape(*window);
        if (GdkWindow* gdk_window = gtk_widget_get_window(window->window))
            gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
    }
}

void GtkShell::place(Window& window, PhysRect rect)
{
    // GDK counts in its own pixels, the physical ones divided by its scale.
    double s = window.scale;
    auto logical = [s](int32_t v) { return static_cast<int>(std::lround(v / s)); };
    gtk_window_move(GTK_WINDOW(window.window), logical(rect.x), logical(rect.y));
    int w = std::max(1, logical(rect.w));
    int h = std::max(1, logical(rect.h));
    gtk_widget_set_size_request(window.window, w, h);
    gtk_window_resize(GTK_WINDOW(window.window), w, h);
}

GtkShell::Window* GtkShell::find_native(NativeWindow handle)
{
    for (auto& [label, window] : m_windows) {
        if (window->xid != 0 && window->xid == handle)
            return window.get();
    }
    return nullptr;
}

Result<void> GtkShell::set_window_rect_impl(NativeWindow handle, PhysRect rect)
{
    auto* window = find_native(handle);
    if (!window)
        return Error { fmt::format("no window {}", handle) };
    place(*window, rect);
    return {};
}

bool GtkShell::is_window_visible_impl(const std::string& label)
{
    auto* window = find(label);
    return window && gtk_widget_get_visible(window->window);
}

Result<void> GtkShell::set_window_visible_impl(const std::string& label, bool visible)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    // Stage windows never take the focus, so showing one activates nothing.
    if (visible)
        gtk_widget_show(window->window);
    else
        gtk_widget_hide(window->window);
    return {};
}

Result<void> GtkShell::set_click_through_impl(NativeWindow window, bool click_through, const std::vector<PhysRect>& input_rects)
{
    if (!m_x11_readings || !m_x11_readings->set_input_shape(window, click_through, input_rects))
        return Error { "could not set the input region" };
    return {};
}

std::optional<bool> GtkShell::is_click_through_impl(NativeWindow window)
{
    return m_x11_readings ? m_x11_readings->has_empty_input_shape(window) : std::nullopt;
}

std::optional<SpriteSurfaceMode> GtkShell::sprite_surface_mode_impl()
{
    // GDK follows the compositing manager's selection; it is asked on the main loop.
    auto composited = call([] { return static_cast<bool>(gdk_screen_is_composited(gdk_screen_get_default())); });
    if (!composited)
        return std::nullopt;
    return *composited ? SpriteSurfaceMode::Composited : SpriteSurfaceMode::Shaped;
}

Result<void> GtkShell::set_topmost_impl(NativeWindow window)
{
    if (!m_x11_readings || !m_x11_readings->raise(window))
        return Error { "could not raise the window" };
    return {};
}

std::optional<PointerState> GtkShell::pointer_state_impl()
{
    return m_x11_readings ? m_x11_readings->pointer_state() : std::nullopt;
}

std::vector<DesktopWindow> GtkShell::desktop_windows_impl()
{
    return m_x11_readings ? m_x11_readings->desktop_windows() : std::vector<DesktopWindow> {};
}

Result<void> GtkShell::show_window_impl(const std::string& label)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    gtk_widget_show(window->window);
    return {};
}

Result<void> GtkShell::focus_window_impl(const std::string& label)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    gtk_window_present(GTK_WINDOW(window->window));
    return {};
}

Result<void> GtkShell::unminimize_window_impl(const std::string& label)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return {};
}

Result<void> GtkShell::close_window_impl(const std::string& label)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    gtk_widget_destroy(window->window); // on_destroy does the bookkeeping
    return {};
}

void GtkShell::emit_impl(const std::string& label, const std::string& event, std::string payload_json)
{
    auto* window = find(label);
    if (!window || !window->view)
        return;
    // The payload travels as a string argument and is parsed by the page; it is
    // never part of the script text. The variant holds the text where it is,
    // without a copy (a state payload can run to megabytes); the terminating
    // zero is part of a string variant's data. It is checked as UTF-8 when read.
    auto* text = new std::string(std::move(payload_json));
    GVariant* payload = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, FALSE,
        [](gpointer data) {
            // The next payload is written into this one's buffer.
            auto* done = static_cast<std::string*>(data);
            give_back_text_buffer(std::move(*done));
            delete done;
        },
        text);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", payload);
    static constexpr char body[] = "if (window.__kobalune) window.__kobalune.dispatch(name, payload);";
    webkit_web_view_call_async_javascript_function(window->view, body, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::shell_operation_impl(const std::string& label, std::string_view op, const std::string& args_json, ResponderPtr responder)
{
    auto* window = find(label);
    if (!window) {
        responder->reject("the window is gone");
        return;
    }
    auto args = JsonDocument::parse(args_json);
    Json empty = Json::object();
    const Json& arguments = (args && args->root().is_object()) ? args->root() : empty;

    if (op == ops::AppVersion) {
        responder->resolve(to_compact_text(Json(config().version)));
        return;
    }
    if (op == ops::WindowSetTitle) {
        set_window_title(*window, arguments, *responder);
        return;
    }
    if (op == ops::DialogMessage || op == ops::DialogConfirm) {
        show_message_dialog(*window, op == ops::DialogConfirm, arguments, std::move(responder));
        return;
    }
    if (op == ops::DialogOpen) {
        show_open_dialog(*window, arguments, std::move(responder));
        return;
    }
    if (op == ops::WatchDrops) {
        watch_drops(*window, *responder);
        return;
    }
    responder->reject(fmt::format("unknown operation {}", op));
}

void GtkShell::set_window_title(Window& window, const Json& arguments, Responder& responder)
{
    gtk_window_set_title(GTK_WINDOW(window.window), text_argument(arguments, "title").c_str());
    responder.resolve("null");
}

void GtkShell::show_message_dialog(Window& window, bool confirm, const Json& arguments, ResponderPtr responder)
{
    std::string message = text_argument(arguments, "message");
    auto* dialog = gtk_message_dialog_new(GTK_WINDOW(window.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), config().product_name.c_str());
    auto* holder = new ResponderPtr(std::move(responder));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto& responder = *static_cast<ResponderPtr*>(data);
            bool is_confirm = g_object_get_data(G_OBJECT(dialog), "kobalune-confirm") != nullptr;
            responder->resolve(is_confirm ? (response == GTK_RESPONSE_OK ? "true" : "false") : "null");
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<ResponderPtr*>(data); }, GConnectFlags(0));
    if (confirm)
        g_object_set_data(G_OBJECT(dialog), "kobalune-confirm", GINT_TO_POINTER(1));
    gtk_widget_show(dialog);
}

void GtkShell::show_open_dialog(Window& window, const Json& arguments, ResponderPtr responder)
{
    bool directory = arguments.value("directory", false);
    bool multiple = arguments.value("multiple", false);
    std::string title = text_argument(arguments, "title");
    auto* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (auto filters = arguments.find("filters"); filters != arguments.end() && filters->is_array()) {
        for (auto& entry : *filters) {
            if (!entry.is_object())
                continue;
            auto* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, entry.value("name", "").c_str());
            if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
                for (auto& extension : *extensions) {
                    if (extension.is_string())
                        gtk_file_filter_add_pattern(filter, extension_pattern(extension.get<std::string>()).c_str());
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    auto* holder = new ResponderPtr(std::move(responder));
    g_object_set_data(G_OBJECT(chooser), "kobalune-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* chooser, gint response, gpointer data) {
            auto& responder = *static_cast<ResponderPtr*>(data);
            bool many = g_object_get_data(G_OBJECT(chooser), "kobalune-multiple") != nullptr;
            Json result = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                GStringListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser)));
                Json paths = Json::array();
                for (GSList* it = files.get(); it; it = it->next)
                    paths.push_back(static_cast<char*>(it->data));
                if (many)
                    result = std::move(paths);
                else if (!paths.empty())
                    result = paths[0];
            }
            responder->resolve(to_compact_text(result));
            // The chooser was made for this one answer; it goes with it.
            g_object_unref(chooser);
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<ResponderPtr*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::watch_drops(Window& window, Responder& responder)
{
    if (!window.view) {
        responder.reject("the window has no page");
        return;
    }
    watch_file_drops(GTK_WIDGET(window.view), [this, label = window.label](FileDragStep step, std::vector<std::string> paths) {
        emit_to(label, std::string(DragDropEvent), file_drag_payload(step, paths));
    });
    responder.resolve("null");
}

void GtkShell::on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    auto file = self->config().read_app_file ? self->config().read_app_file(path) : std::nullopt;

    finish_with_app_file(request, std::move(file), self->config().content_security_policy);
}

void GtkShell::on_asset_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    // kobalune-asset://localhost/<percent-encoded absolute path>
    GError* error = nullptr;
    GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, &error));
    std::string path;
    if (uri) {
        if (GCharPtr decoded { g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr) })
            path = decoded.get();
    }
    g_clear_error(&error);

    auto finish_status = [request](int status, const char* reason) {
        static constexpr char text[] = "";
        auto stream = adopt_gobject(g_memory_input_stream_new_from_data(text, 0, nullptr));
        auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), 0));
        webkit_uri_scheme_response_set_status(response.get(), status, reason);
        webkit_uri_scheme_response_set_http_headers(response.get(), asset_response_headers()); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    };
    if (path.empty() || path[0] != '/' || !self->may_serve_asset(path)) {
        finish_status(403, "Forbidden");
        return;
    }
    auto file = adopt_gobject(g_file_new_for_path(path.c_str()));
    auto stream = adopt_gobject(g_file_read(file.get(), nullptr, nullptr));
    auto info = adopt_gobject(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!stream || !info) {
        finish_status(404, "Not Found");
        return;
    }
    auto size = static_cast<uint64_t>(std::max<goffset>(0, g_file_info_get_size(info.get())));
    std::optional<std::string_view> range_header;
    if (auto* request_headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(request_headers, "Range"))
            range_header = value;
    }
    auto range = answer_byte_range(range_header, size);
    // With KOBALUNE_DEBUG_LOG set, the parts asked for show how media seek.
    static const bool debug = is_debug_log_requested();
    if (debug && range_header)
        log_line(fmt::format("asset range \"{}\" of {}: {}", *range_header, std::filesystem::path(path).filename().string(), content_range(range, size)));

    auto* headers = asset_response_headers();
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    if (range.kind == ByteRangeAnswer::Kind::Unsatisfiable) {
        soup_message_headers_append(headers, "Content-Range", content_range(range, size).c_str());
        static constexpr char text[] = "";
        auto empty = adopt_gobject(g_memory_input_stream_new_from_data(text, 0, nullptr));
        auto response = adopt_gobject(webkit_uri_scheme_response_new(empty.get(), 0));
        webkit_uri_scheme_response_set_status(response.get(), 416, "Range Not Satisfiable");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        return;
    }

    // A part that runs to the end of the file is the file stream moved on; a
    // part in the middle is read out, since the response reads its stream to the end.
    GInputStream* body = G_INPUT_STREAM(stream.get());
    GObjectPtr<GInputStream> part;
    uint64_t length = size;
    if (range.kind == ByteRangeAnswer::Kind::Partial) {
        length = range.length();
        bool moved = g_seekable_seek(G_SEEKABLE(stream.get()), static_cast<goffset>(range.first), G_SEEK_SET, nullptr, nullptr);
        if (moved && range.last + 1 < size) {
            auto* data = static_cast<char*>(g_malloc(length));
            gsize read = 0;
            moved = g_input_stream_read_all(body, data, length, &read, nullptr, nullptr) && read == length;
            if (moved) {
                part = adopt_gobject(g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), g_free));
                body = part.get();
            } else {
                g_free(data);
            }
        }
        if (!moved) {
            soup_message_headers_unref(headers);
            finish_status(500, "Internal Server Error");
            return;
        }
        soup_message_headers_append(headers, "Content-Range", content_range(range, size).c_str());
    }
    auto response = adopt_gobject(webkit_uri_scheme_response_new(body, static_cast<gint64>(length)));
    // With headers of its own the response takes its type from them.
    if (const char* content_type = g_file_info_get_content_type(info.get())) {
        if (GCharPtr mime { g_content_type_get_mime_type(content_type) }) {
            webkit_uri_scheme_response_set_content_type(response.get(), mime.get());
            soup_message_headers_append(headers, "Content-Type", mime.get());
        }
    }
    if (range.kind == ByteRangeAnswer::Kind::Partial)
        webkit_uri_scheme_response_set_status(response.get(), 206, "Partial Content");
    else
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    // Only the program's own pages may call; a view that navigated elsewhere
    // (which the navigation policy should never allow) is refused.
    const char* current = window->view ? webkit_web_view_get_uri(window->view) : nullptr;
    std::string origin_prefix = std::string(AppOrigin) + "/";
    if (!current || std::string_view(current).substr(0, origin_prefix.size()) != origin_prefix || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the program's own pages");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    std::string message = text ? text.get() : "";

    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    GtkShell* shell = window->shell;
    auto responder = std::make_shared<Responder>([shell, reply, context](bool ok, std::string payload) {
        std::string answer = reply_text(ok, payload);
        auto send = [reply, context, answer = std::move(answer)] {
            auto result = adopt_gobject(jsc_value_new_string(context, answer.c_str()));
            webkit_script_message_reply_return_value(reply, result.get());
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (shell->is_main_thread())
            send();
        else
            shell->post(std::move(send));
    });
    shell->on_page_message(window->label, message, std::move(responder));
    return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED)
        window->shell->on_window_loaded(window->label, WindowEvent::LoadStarted);
    else if (event == WEBKIT_LOAD_FINISHED)
        window->shell->on_window_loaded(window->label, WindowEvent::LoadFinished);
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    window->shell->on_web_process_ended(window->label, web_process_end(reason));
}

void GtkShell::reload_page_impl(const std::string& label)
{
    // The first address, not the current one: a page that died while
    // loading may have none yet. The page finds its own state again (the
    // library its route in session storage, a stage its update from the
    // backend).
    if (auto* window = find(label); window && window->view && !window->page_uri.empty())
        webkit_web_view_load_uri(window->view, window->page_uri.c_str());
}

Result<void> GtkShell::unload_page_impl(const std::string& label)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    if (!window->view)
        return {};
    // Nothing of the view reaches the program any more: its process's end
    // is asked for, and its last calls find no window to answer for.
    g_signal_handlers_disconnect_by_data(window->view, window);
    if (window->content_manager)
        g_signal_handlers_disconnect_by_data(window->content_manager.get(), window);
    gtk_widget_destroy(GTK_WIDGET(window->view)); // the window held the only reference
    window->view = nullptr;
    window->content_manager.reset();
    // The empty window draws nothing; a shaped one keeps only its guard pixel.
    window->drawn.reset();
    apply_shape(*window);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window->window))
        gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
    return {};
}

Result<void> GtkShell::load_page_impl(const std::string& label, const std::string& nonce)
{
    auto* window = find(label);
    if (!window)
        return Error { fmt::format("no window labelled {}", label) };
    if (window->view)
        return {};
    TRY_RESULT(view, make_view(*window, nonce));
    window->view = view;
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, window->page_uri.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    return {};
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // The views show only the program's own pages: any navigation elsewhere
    // (a link, a script changing location) is refused, and new windows are never opened.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    std::string_view uri = webkit_uri_request_get_uri(request);
    std::string prefix = std::string(AppOrigin) + "/";
    if (uri.substr(0, prefix.size()) != prefix) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    GtkShell* shell = window->shell;
    std::string label = window->label;
    // Keep the record alive until GTK has finished with the widget tree.
    auto node = shell->m_windows.extract(label);
    shell->on_window_destroyed(label);
    if (!node.empty()) {
        auto* owned = node.mapped().release();
        g_idle_add_full(
            G_PRIORITY_LOW, [](gpointer p) -> gboolean { delete static_cast<Window*>(p); return G_SOURCE_REMOVE; }, owned, nullptr);
    }
}

uint64_t GtkShell::idle_ms_impl()
{
    return m_x11_readings ? m_x11_readings->idle_ms() : 0;
}

bool GtkShell::is_fullscreen_app_in_front_impl()
{
    return m_x11_readings && m_x11_readings->is_fullscreen_app_in_front();
}

PowerStatus GtkShell::power_status_impl()
{
    return read_power_status(power_supply_root());
}

void GtkShell::update_window_scale()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor && m_x11_readings)
        m_x11_readings->set_window_scale(gdk_monitor_get_scale_factor(monitor));
}

std::vector<Monitor> GtkShell::monitors_impl()
{
    return m_x11_readings ? m_x11_readings->monitors() : std::vector<Monitor> {};
}

std::optional<PhysPoint> GtkShell::pointer_position_impl()
{
    return m_x11_readings ? m_x11_readings->pointer_position() : std::nullopt;
}

std::unique_ptr<Shell> make_gtk_shell()
{
    return std::make_unique<GtkShell>();
}

} // namespace kobalune::platform
