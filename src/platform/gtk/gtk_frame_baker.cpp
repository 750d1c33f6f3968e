// The web engine's baker: one off-screen window per picture, its view
// showing the compiled-in baking page. The page lays copies of the picture
// out as a grid (an atlas); each snapshot holds every copy at a time of its
// own and is cut into frames. A picture file or a frame sequence has one
// copy, decoded and drawn by the stage's own code, and the page shows the
// frame asked for before each snapshot.
//
// The views run in a web context of their own, with no stored data, no
// local files (only the compiled-in scheme is registered) and no message
// handler: the baking page can call nothing at all. The program calls the
// page's two functions and takes the snapshots itself.
//
// Everything touching GTK runs on the main loop; the public calls post their
// steps there and wait for the answer.

#include "platform/frame_baker.h"

#include "base/json.h"
#include "base/log.h"
#include "platform/gtk/app_file_response.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_context_keeper.h"
#include "platform/page_recovery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <thread>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace kobalune::platform {

namespace {

constexpr char AppScheme[] = "kobalune-app";
constexpr char PageUri[] = "kobalune-app://localhost/bake.html";
/// A step that takes longer has met a stuck or dead engine.
constexpr auto StepTimeout = std::chrono::seconds(30);
/// The atlas stays within this many device pixels a side, and this many copies.
constexpr int AtlasSide = 2048;
constexpr size_t MaxCells = 64;
/// How long the baking views' web context outlives the last of them; the
/// next picture's view, usually opened at once, finds it still there.
constexpr std::chrono::seconds ContextLinger { 5 };

using Post = std::function<bool(std::function<void()>)>;

template<typename T>
using PromisePtr = std::shared_ptr<std::promise<Result<T>>>;

/// Answers a promise once; a later answer (a timeout that raced a reply) is dropped.
template<typename T>
void answer(const PromisePtr<T>& promise, Result<T> value)
{
    try {
        promise->set_value(std::move(value));
    } catch (const std::future_error&) {
    }
}

/// Runs `start` on the main loop and waits for the answer it gives its promise.
template<typename T>
Result<T> await_main(const Post& post, std::function<void(PromisePtr<T>)> start, std::string_view what)
{
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    if (!post([promise, start = std::move(start)] { start(promise); }))
        return Error { "the main loop has closed" };
    if (future.wait_for(StepTimeout) != std::future_status::ready)
        return Error { fmt::format("{} took more than {} s", what, StepTimeout.count()) };
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The loop closed with the step still queued.
        return Error { "the main loop has closed" };
    }
}

/// The compiled-in files the baking page may load, with the stage's page policy.
struct PageFiles {
    std::string content_security_policy;
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view)> read_app_file;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* files = static_cast<PageFiles*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto file = files->read_app_file ? files->read_app_file(path) : std::nullopt;
    finish_with_app_file(request, std::move(file), files->content_security_policy);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // The view shows the baking page and nothing else.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != PageUri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

/// One picture's view. Made, used and destroyed on the main thread; the
/// session reaches it through a shared pointer that the pending engine
/// calls hold too.
struct BakeView {
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    int width { 0 }; ///< one frame, device pixels
    int height { 0 };
    size_t cells { 1 };
    size_t columns { 1 };
    /// Set on the main loop when the web process ends; read by the session's thread.
    std::atomic<bool> dead { false };
    PromisePtr<void> loaded;

    ~BakeView()
    {
        if (window)
            gtk_widget_destroy(window);
    }
};

using ViewPtr = std::shared_ptr<BakeView>;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* bake_view = static_cast<BakeView*>(data);
    if (event == WEBKIT_LOAD_FINISHED && bake_view->loaded)
        answer<void>(std::exchange(bake_view->loaded, nullptr), {});
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data)
{
    auto* bake_view = static_cast<BakeView*>(data);
    if (bake_view->loaded)
        answer<void>(std::exchange(bake_view->loaded, nullptr), Error { fmt::format("the baking page did not load: {}", error ? error->message : "unknown error") });
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* bake_view = static_cast<BakeView*>(data);
    bake_view->dead = true;
    log("the baking view's web process ended ({}); the picture is loaded again and its baking goes on",
        reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                 : "ended by the program");
    if (bake_view->loaded)
        answer<void>(std::exchange(bake_view->loaded, nullptr), Error { "the baking view's web process ended" });
}

/// Calls a function of the baking page with named arguments and hands its
/// answer over as JSON text.
void call_page(const ViewPtr& bake_view, const char* body, GVariant* arguments, std::function<void(Result<std::string>)> done)
{
    struct Pending {
        ViewPtr view;
        std::function<void(Result<std::string>)> done;
    };
    auto* pending = new Pending { bake_view, std::move(done) };
    webkit_web_view_call_async_javascript_function(bake_view->view, body, -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string reason = error ? error->message : "no answer";
                g_clear_error(&error);
                pending->done(Error { fmt::format("the baking page failed: {}", reason) });
                return;
            }
            auto owned = adopt_gobject(value);
            GCharPtr json(jsc_value_to_json(value, 0));
            pending->done(std::string(json ? json.get() : "null"));
        },
        pending);
}

/// Cuts one snapshot of the atlas into its cells' frames.
Result<std::vector<Frame>> cut_cells(cairo_surface_t* surface, const BakeView& bake_view, size_t count)
{
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return Error { "the snapshot is not an ARGB32 image" };
    cairo_surface_flush(surface);
    int surface_width = cairo_image_surface_get_width(surface);
    int surface_height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    size_t rows = (bake_view.cells + bake_view.columns - 1) / bake_view.columns;
    if (surface_width < static_cast<int>(bake_view.columns) * bake_view.width || surface_height < static_cast<int>(rows) * bake_view.height)
        return Error { fmt::format("the snapshot is {}x{}, smaller than its {} frames", surface_width, surface_height, bake_view.cells) };
    std::vector<Frame> frames;
    frames.reserve(count);
    size_t row_bytes = static_cast<size_t>(bake_view.width) * 4;
    for (size_t i = 0; i < count; ++i) {
        Frame frame { bake_view.width, bake_view.height, std::string(row_bytes * bake_view.height, '\0') };
        size_t x = (i % bake_view.columns) * bake_view.width;
        size_t y = (i / bake_view.columns) * bake_view.height;
        for (int row = 0; row < bake_view.height; ++row)
            std::memcpy(frame.pixels.data() + row * row_bytes, data + (y + row) * stride + x * 4, row_bytes);
        frames.push_back(std::move(frame));
    }
    return frames;
}

/// What the baker and its sessions share: made once, used on the main thread.
struct BakerState {
    Post post;
    PageFiles files;
    /// The baking views' web context, let go a while after the last view
    /// went: its network process (the program's views' own while their
    /// context lives, else one of its own) would otherwise stay for good.
    WebContextKeeper<WebKitWebContext> context { [this] { return make_web_context(); }, ContextLinger };
    /// The ends of the baking views' web processes, counted as one page's:
    /// three within a minute and the baker stops opening new ones.
    std::mutex recovery_mutex;
    PageRecovery recovery;

    GObjectPtr<WebKitWebContext> make_web_context()
    {
        auto manager = adopt_gobject(webkit_website_data_manager_new_ephemeral());
        auto made = adopt_gobject(webkit_web_context_new_with_website_data_manager(manager.get()));
        webkit_web_context_set_cache_model(made.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(made.get(), AppScheme, on_page_request, new PageFiles(files),
            [](gpointer data) { delete static_cast<PageFiles*>(data); });
        auto* security = webkit_web_context_get_security_manager(made.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, AppScheme);
        return made;
    }
};

/// What the page says of a picture it laid out.
struct Layout {
    std::vector<AnimationPeriod> periods;
    std::vector<double> delays;
};

Result<Layout> read_layout(const std::string& answer_json)
{
    auto document = JsonDocument::parse(answer_json);
    if (document.is_error())
        return Error { "the baking page gave an unreadable answer" };
    const Json& root = document->root();
    if (!root.is_object())
        return Error { "the baking page gave an unreadable answer" };
    if (!root.value("ok", false))
        return Error { root.value("error", std::string("the picture did not load")) };
    Layout layout;
    if (auto list = root.find("periods"); list != root.end() && list->is_array()) {
        for (auto& entry : *list) {
            if (!entry.is_object() || !entry.contains("periodMs") || !entry["periodMs"].is_number())
                continue;
            AnimationPeriod period { entry["periodMs"].get<double>(), std::nullopt };
            if (auto end = entry.find("endMs"); end != entry.end() && end->is_number())
                period.end_ms = end->get<double>();
            layout.periods.push_back(period);
        }
    }
    if (auto list = root.find("delays"); list != root.end() && list->is_array()) {
        for (auto& entry : *list) {
            // A delay the page could not read keeps its place, so that the frames stay in step.
            layout.delays.push_back(entry.is_number() ? entry.get<double>() : 0.0);
        }
    }
    return layout;
}

std::string base64(std::string_view bytes)
{
    GCharPtr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text ? text.get() : "";
}

/// The page's call that lays a picture out, and its named arguments.
std::pair<const char*, GVariant*> layout_call(const BakeSpec& spec, const BakeView& view, int scale)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "width", g_variant_new_double(static_cast<double>(view.width) / scale));
    g_variant_builder_add(&builder, "{sv}", "height", g_variant_new_double(static_cast<double>(view.height) / scale));
    // The page's module runs a moment after the load ends on a fresh web process.
    constexpr char Wait[] = "for (let i = 0; i < 500 && !window.__kobaluneBake; i++) await new Promise((r) => setTimeout(r, 10));";
    if (spec.sequence.empty() && is_svg_media_type(spec.media_type)) {
        static const std::string svg = std::string(Wait) + "return window.__kobaluneBake.load(text, width, height, count, columns);";
        g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(spec.art.c_str()));
        g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int32(static_cast<int32_t>(view.cells)));
        g_variant_builder_add(&builder, "{sv}", "columns", g_variant_new_int32(static_cast<int32_t>(view.columns)));
        return { svg.c_str(), g_variant_builder_end(&builder) };
    }
    // Bytes travel as base64 in JSON text: the engine takes text and numbers only.
    Json picture = Json::object();
    if (spec.sequence.empty()) {
        picture["type"] = spec.media_type;
        picture["data"] = base64(spec.art);
    } else {
        Json frames = Json::array();
        for (auto& frame : spec.sequence)
            frames.push_back(base64(frame));
        picture["frames"] = std::move(frames);
        picture["fps"] = spec.sequence_fps;
    }
    static const std::string file = std::string(Wait) + "return window.__kobaluneBake.loadPicture(JSON.parse(picture), width, height);";
    g_variant_builder_add(&builder, "{sv}", "picture", g_variant_new_string(to_compact_text(picture).c_str()));
    return { file.c_str(), g_variant_builder_end(&builder) };
}

void make_view(BakerState& state, const ViewPtr& view, PromisePtr<void> loaded)
{
    auto settings = adopt_gobject(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", state.context.context(),
        "settings", settings.get(),
        nullptr));
    state.context.track(G_OBJECT(web_view));
    view->view = web_view;
    GdkRGBA clear { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(web_view, &clear);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), view.get());
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view.get());

    // An off-screen window is shown without reaching the screen; a view
    // that was never shown takes no snapshot.
    view->window = gtk_offscreen_window_new();
    int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
    size_t rows = (view->cells + view->columns - 1) / view->columns;
    int width = static_cast<int>(std::ceil(static_cast<double>(view->columns * view->width) / scale));
    int height = static_cast<int>(std::ceil(static_cast<double>(rows * view->height) / scale));
    gtk_widget_set_size_request(GTK_WIDGET(web_view), width, height);
    gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(web_view));
    gtk_widget_show_all(view->window);
    view->loaded = std::move(loaded);
    webkit_web_view_load_uri(web_view, PageUri);
}


/// Loads a picture into a new baking view: the view, and what the page says of the picture.
Result<std::pair<ViewPtr, Layout>> open_view(const std::shared_ptr<BakerState>& state, const BakeSpec& spec)
{
    if (spec.width <= 0 || spec.height <= 0 || spec.width > AtlasSide || spec.height > AtlasSide)
        return Error { fmt::format("cannot bake frames of {}x{} pixels", spec.width, spec.height) };
    size_t columns = std::max(1, AtlasSide / spec.width);
    size_t rows = std::max(1, AtlasSide / spec.height);
    // One copy a snapshot unless asked for more: copies away from the
    // page's corner come out a few edge pixels off (see frame_baker.h).
    size_t cells = std::min({ columns * rows, MaxCells, spec.batch ? spec.batch : size_t(1) });
    // A picture file or a sequence shows one frame at a time.
    if (!spec.sequence.empty() || !is_svg_media_type(spec.media_type))
        cells = 1;
    columns = std::min(columns, cells);

    auto view = std::make_shared<BakeView>();
    view->width = spec.width;
    view->height = spec.height;
    view->cells = cells;
    view->columns = columns;
    auto loaded = await_main<void>(
        state->post, [state, view](PromisePtr<void> promise) { make_view(*state, view, std::move(promise)); }, "loading the baking page");
    if (loaded.is_error()) {
        state->post([view = std::move(view)]() mutable { view.reset(); });
        return loaded.release_error();
    }
    auto layout = await_main<Layout>(
        state->post, [view, spec](PromisePtr<Layout> promise) {
            if (view->dead) {
                answer<Layout>(promise, Error { "the baking view's web process ended" });
                return;
            }
            int scale = std::max(1, gtk_widget_get_scale_factor(view->window));
            auto [body, arguments] = layout_call(spec, *view, scale);
            call_page(view, body, arguments, [promise](Result<std::string> answered) {
                if (answered.is_error()) {
                    answer<Layout>(promise, answered.release_error());
                    return;
                }
                answer(promise, read_layout(*answered));
            });
        },
        "laying out the picture");
    if (layout.is_error()) {
        state->post([view = std::move(view)]() mutable { view.reset(); });
        return layout.release_error();
    }
    return std::make_pair(std::move(view), std::move(*layout));
}

class GtkBakeSession final : public BakeSession {
public:
    GtkBakeSession(std::shared_ptr<BakerState> state, BakeSpec spec, ViewPtr view, std::vector<AnimationPeriod> periods, std::vector<double> delays)
        : m_state(std::move(state))
        , m_spec(std::move(spec))
        , m_view(std::move(view))
        , m_periods(std::move(periods))
        , m_delays(std::move(delays))
    {
    }

    ~GtkBakeSession() override
    {
        // The view goes on the main loop, after anything still pending there.
        // Once the loop has closed, GTK is gone and so is the view's window.
        auto view = std::move(m_view);
        m_state->post([view = std::move(view)]() mutable { view.reset(); });
    }

    const std::vector<AnimationPeriod>& periods() const override { return m_periods; }
    const std::vector<double>& frame_delays() const override { return m_delays; }
    size_t batch_size() const override { return m_view->cells; }

    Result<std::vector<Frame>> bake(std::span<const double> times_ms) override
    {
        if (times_ms.size() > m_view->cells)
            return Error { fmt::format("{} frames asked of a batch of {}", times_ms.size(), m_view->cells) };
        auto frames = bake_in(m_view, times_ms);
        if (!frames.is_error() || !process_ended(*m_view))
            return frames;
        // The view's web process ended: the picture is loaded again in a new
        // view and the frames asked for are baked there, unless the baking
        // views keep dying.
        PageRecovery::Decision decision;
        {
            std::lock_guard lock(m_state->recovery_mutex);
            decision = m_state->recovery.on_process_ended("baker", std::chrono::steady_clock::now());
        }
        if (decision == PageRecovery::Decision::GiveUp)
            log("the baking views' web processes ended {} times within {} s; pictures are no longer baked", PageRecovery::MaxEnds, PageRecovery::Span.count());
        if (decision != PageRecovery::Decision::Reload)
            return Error { "the baking views' web processes keep ending" };
        TRY_RESULT(reopened, open_view(m_state, m_spec));
        auto dead = std::exchange(m_view, std::move(reopened.first));
        m_state->post([dead = std::move(dead)]() mutable { dead.reset(); });
        return bake_in(m_view, times_ms);
    }

private:
    /// Whether the view's web process ended. The engine may fail the page's
    /// call (with "Unsupported result type") before it tells the view that
    /// the process is gone, so a failed call waits up to two seconds for that
    /// word before it counts as the page's own failure.
    static bool process_ended(const BakeView& view)
    {
        for (int i = 0; i < 40 && !view.dead; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return view.dead;
    }

    Result<std::vector<Frame>> bake_in(ViewPtr view, std::span<const double> times_ms)
    {
        std::vector<double> times(times_ms.begin(), times_ms.end());
        return await_main<std::vector<Frame>>(
            m_state->post, [view, times = std::move(times)](PromisePtr<std::vector<Frame>> promise) {
                if (view->dead) {
                    answer<std::vector<Frame>>(promise, Error { "the baking view's web process ended" });
                    return;
                }
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
                // The times travel as JSON text: the engine takes no arrays of numbers as arguments.
                Json list = Json::array();
                for (double t : times)
                    list.push_back(t);
                g_variant_builder_add(&builder, "{sv}", "times", g_variant_new_string(to_compact_text(list).c_str()));
                size_t count = times.size();
                call_page(view, "return window.__kobaluneBake.seek(JSON.parse(times));", g_variant_builder_end(&builder), [view, promise, count](Result<std::string> answered) {
                    if (answered.is_error()) {
                        answer<std::vector<Frame>>(promise, answered.release_error());
                        return;
                    }
                    take_snapshot(view, promise, count);
                });
            },
            "baking frames");
    }

    static void take_snapshot(const ViewPtr& view, PromisePtr<std::vector<Frame>> promise, size_t count)
    {
        struct Pending {
            ViewPtr view;
            PromisePtr<std::vector<Frame>> promise;
            size_t count;
        };
        auto* pending = new Pending { view, std::move(promise), count };
        webkit_web_view_get_snapshot(view->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!surface) {
                    std::string reason = error ? error->message : "no image";
                    g_clear_error(&error);
                    answer<std::vector<Frame>>(pending->promise, Error { fmt::format("the snapshot failed: {}", reason) });
                    return;
                }
                auto frames = cut_cells(surface, *pending->view, pending->count);
                cairo_surface_destroy(surface);
                answer(pending->promise, std::move(frames));
            },
            pending);
    }

    std::shared_ptr<BakerState> m_state;
    BakeSpec m_spec;
    ViewPtr m_view;
    std::vector<AnimationPeriod> m_periods;
    std::vector<double> m_delays;
};

class GtkFrameBaker final : public FrameBaker {
public:
    explicit GtkFrameBaker(GtkFrameBakerConfig config)
        : m_state(std::make_shared<BakerState>())
    {
        m_state->post = std::move(config.post);
        m_state->files = PageFiles { std::move(config.content_security_policy), std::move(config.read_app_file) };
    }

    ~GtkFrameBaker() override
    {
        // The web context is released on the main loop too.
        auto state = std::move(m_state);
        auto post = state->post;
        post([state = std::move(state)]() mutable { state.reset(); });
    }

    Result<std::unique_ptr<BakeSession>> open(const BakeSpec& spec) override
    {
        {
            std::lock_guard lock(m_state->recovery_mutex);
            if (m_state->recovery.given_up("baker"))
                return Error { "the baking views' web processes keep ending" };
        }
        TRY_RESULT(opened, open_view(m_state, spec));
        return std::unique_ptr<BakeSession>(std::make_unique<GtkBakeSession>(m_state, spec, std::move(opened.first), std::move(opened.second.periods), std::move(opened.second.delays)));
    }

private:
    std::shared_ptr<BakerState> m_state;
};

} // namespace

std::unique_ptr<FrameBaker> make_gtk_frame_baker(GtkFrameBakerConfig config)
{
    return std::make_unique<GtkFrameBaker>(std::move(config));
}

Result<int> run_beside_gtk_loop(std::function<int(const std::function<bool(std::function<void()>)>& post)> body)
{
    if (!gtk_init_check(nullptr, nullptr))
        return Error { "cannot open the X display (is DISPLAY set?)" };
    auto closed = std::make_shared<std::atomic<bool>>(false);
    Post post = [closed](std::function<void()> fn) {
        if (*closed)
            return false;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    };
    int status = 0;
    std::thread worker([&] {
        status = body(post);
        post([] { gtk_main_quit(); });
    });
    gtk_main();
    *closed = true;
    worker.join();
    // What the body left for the loop (a view to close) runs before GTK goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return status;
}

} // namespace kobalune::platform
