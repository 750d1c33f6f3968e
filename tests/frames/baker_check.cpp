// Checks the web engine's baker on a virtual desktop:
//
//   frame_baker_check SEED_FOLDER [PICTURE...]
//
// 1. Every seed picture (or those named) is baked at a few times, one frame a
//    snapshot (the baker's choice; see frame_baker.h for the atlas), and each
//    frame is compared with a live view of the same picture held at the same
//    time: a single copy in a transparent window on the screen, as the stage
//    shows it, given time to draw. On transparency the live view's snapshot
//    is compared; on white, what the screen shows with the live window over
//    a white one (the compositor's blending included), against the frame
//    laid over white. A frame passes when it equals the live view's snapshot
//    exactly, and over white no channel is off by more than 2/255 and at
//    most 0.5 % of its pixels by more than 8/255; how many are exactly equal
//    is printed.
// 2. The frame cache bakes a seed picture through the engine: the first
//    frame at once, the rest in the background, each equal to the frame the
//    baker gives for its time, into a file that a later cache reads back.
// 3. A picture that tries to run script and to reach the network does
//    neither while it is baked: a listener on a loopback port sees no
//    connection, and the frame shows none of the script's colour.
// 4. A baking view whose web process is killed (kill -9, as a crash would)
//    bakes on in a new one, frame for frame as before; after three such
//    ends within a minute the baker stops, and says so once in the log.
//
// The exit status is 0 only when every check passed.

#include "app/context.h"
#include "base/json.h"
#include "base/log.h"
#include "frames/frame_cache.h"
#include "frames/loop.h"
#include "platform/headless/headless_frame_baker.h"
#include "platform/frame_baker.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kobalune;
using Post = std::function<bool(std::function<void()>)>;

constexpr int Size = 180;
// Two times a picture within its first loop and far into it; a view that
// already showed one is not reused (see live_pixels).
constexpr double Times[] = { 1234.5, 7777 };

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs `start` on the main loop and waits for the value it hands its callback.
template<typename T>
T on_main(const Post& post, std::function<void(std::function<void(T)>)> start)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([promise, start = std::move(start)] { start([promise](T value) { promise->set_value(std::move(value)); }); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: the live view did not answer within 60 s\n");
        std::_Exit(1);
    }
    return future.get();
}

struct PageFiles {
    std::string policy;
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view)> read;
};

/// A live view: one copy of the picture on the baking page, in a window on
/// the screen, drawn as the web engine draws any page.
struct LiveView {
    GtkWidget* window { nullptr };
    GtkWidget* backdrop { nullptr };
    WebKitWebView* view { nullptr };
    std::function<void()> on_loaded;
};

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    auto* files = static_cast<PageFiles*>(data);
    auto file = files->read(webkit_uri_scheme_request_get_path(request));
    std::string body = file ? file->first : "";
    std::string mime = file ? file->second : "text/plain";
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", files->policy.c_str());
    auto* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, file ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

WebKitWebContext* live_context(PageFiles* files)
{
    static WebKitWebContext* context = nullptr;
    if (context)
        return context;
    context = webkit_web_context_new_with_website_data_manager(webkit_website_data_manager_new_ephemeral());
    webkit_web_context_register_uri_scheme(context, "kobalune-app", serve, files, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "kobalune-app");
    return context;
}

void call_js(WebKitWebView* view, const char* body, GVariant* args, std::function<void(std::string)> done)
{
    auto* pending = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string text = "error";
            if (value) {
                char* json = jsc_value_to_json(value, 0);
                text = json ? json : "null";
                g_free(json);
                g_object_unref(value);
            } else {
                text = std::string("error: ") + (error ? error->message : "?");
                g_clear_error(&error);
            }
            (*done)(text);
        },
        pending);
}

/// Pixels of a live view: its snapshot on transparent, and what the screen shows on white.
struct LivePixels {
    std::string transparent; ///< premultiplied ARGB32, Size x Size
    std::string on_white; ///< RGB, 3 bytes a pixel
    std::string answer; ///< what the page's last call answered, as JSON
};

/// A function of a page the live view calls, with its named arguments.
struct PageCall {
    std::string body;
    std::vector<std::pair<std::string, std::function<GVariant*()>>> arguments;
};

struct Comparison {
    int max_diff { 0 };
    size_t over8 { 0 };
    size_t exact { 0 };
    size_t pixels { 0 };
    bool is_exact() const { return exact == pixels; }
    /// Within the bounds a frame drawn by the program may differ from the engine's own drawing.
    bool is_close() const { return max_diff <= 2 && over8 * 1000 <= pixels * 5; }
};

Comparison compare_transparent(const platform::Frame& baked, const std::string& live)
{
    Comparison c;
    c.pixels = static_cast<size_t>(baked.width) * baked.height;
    for (size_t p = 0; p < c.pixels; ++p) {
        int worst = 0;
        for (int ch = 0; ch < 4; ++ch)
            worst = std::max(worst, std::abs(int(uint8_t(baked.pixels[p * 4 + ch])) - int(uint8_t(live[p * 4 + ch]))));
        c.max_diff = std::max(c.max_diff, worst);
        c.over8 += worst > 8;
        c.exact += worst == 0;
    }
    return c;
}

Comparison compare_white(const platform::Frame& baked, const std::string& live_rgb)
{
    Comparison c;
    c.pixels = static_cast<size_t>(baked.width) * baked.height;
    for (size_t p = 0; p < c.pixels; ++p) {
        uint32_t argb;
        std::memcpy(&argb, baked.pixels.data() + p * 4, 4);
        int a = argb >> 24;
        // Premultiplied over white: each channel gains what the picture leaves uncovered.
        int rgb[3] = { int((argb >> 16) & 0xff) + 255 - a, int((argb >> 8) & 0xff) + 255 - a, int(argb & 0xff) + 255 - a };
        int worst = 0;
        for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst, std::abs(rgb[ch] - int(uint8_t(live_rgb[p * 3 + ch]))));
        c.max_diff = std::max(c.max_diff, worst);
        c.over8 += worst > 8;
        c.exact += worst == 0;
    }
    return c;
}

/// Opens a live view of a page, makes the calls (which leave a picture held
/// still) and reads its pixels. The view is new for each frame and is shown
/// only once it holds still: the web engine keeps earlier frames in a
/// transparent window that draws directly, so a view that had shown another
/// frame would show both.
LivePixels live_pixels(const Post& post, PageFiles* files, const std::string& uri, const std::vector<PageCall>& calls)
{
    auto live = std::make_shared<LiveView>();
    on_main<bool>(post, [live, files, uri](std::function<void(bool)> done) {
        auto* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        live->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", live_context(files), "settings", settings, nullptr));
        g_object_unref(settings);
        // As on the stage: a transparent view in a window with an alpha
        // channel, which the compositor lays over what is below, here a white window.
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(live->view, &clear);
        live->backdrop = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(live->backdrop), 0, 0);
        gtk_widget_set_size_request(live->backdrop, Size, Size);
        gtk_widget_set_app_paintable(live->backdrop, TRUE);
        g_signal_connect(live->backdrop, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            return TRUE;
        }),
            nullptr);
        gtk_widget_show_all(live->backdrop);
        live->window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_widget_set_visual(live->window, gdk_screen_get_rgba_visual(gdk_screen_get_default()));
        gtk_widget_set_app_paintable(live->window, TRUE);
        g_signal_connect(live->window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
            return FALSE;
        }),
            nullptr);
        gtk_window_move(GTK_WINDOW(live->window), 0, 0);
        gtk_widget_set_size_request(GTK_WIDGET(live->view), Size, Size);
        gtk_container_add(GTK_CONTAINER(live->window), GTK_WIDGET(live->view));
        live->on_loaded = [done] { done(true); };
        g_signal_connect(live->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto* live = static_cast<LiveView*>(data);
            if (event == WEBKIT_LOAD_FINISHED && live->on_loaded)
                std::exchange(live->on_loaded, nullptr)();
        }),
            live.get());
        gtk_widget_realize(live->window);
        webkit_web_view_load_uri(live->view, uri.c_str());
    });
    std::string answer;
    for (auto& call : calls) {
        answer = on_main<std::string>(post, [live, &call](std::function<void(std::string)> done) {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            for (auto& [name, value] : call.arguments)
                g_variant_builder_add(&builder, "{sv}", name.c_str(), value());
            call_js(live->view, call.body.c_str(), call.arguments.empty() ? nullptr : g_variant_builder_end(&builder), done);
        });
    }
    {
        // Shown, and given two drawn frames and a while more to reach the screen.
        on_main<std::string>(post, [live](std::function<void(std::string)> done) {
            gtk_widget_show_all(live->window);
            call_js(live->view,
                "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                "await new Promise((r) => setTimeout(r, 200));"
                "return true;",
                nullptr, done);
        });
        LivePixels pixels;
        pixels.answer = answer;
        pixels.on_white = on_main<std::string>(post, [live](std::function<void(std::string)> done) {
            // What the screen shows there, the compositor's work included.
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, Size, Size);
            std::string rgb;
            if (shot) {
                int stride = gdk_pixbuf_get_rowstride(shot);
                int channels = gdk_pixbuf_get_n_channels(shot);
                const guchar* data = gdk_pixbuf_read_pixels(shot);
                for (int y = 0; y < Size; ++y)
                    for (int x = 0; x < Size; ++x)
                        rgb.append(reinterpret_cast<const char*>(data + y * stride + x * channels), 3);
                g_object_unref(shot);
            }
            done(rgb);
        });
        pixels.transparent = on_main<std::string>(post, [live](std::function<void(std::string)> done) {
            auto* pending = new std::function<void(std::string)>(done);
            webkit_web_view_get_snapshot(live->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
                    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                    std::string argb;
                    if (surface && cairo_image_surface_get_width(surface) >= Size && cairo_image_surface_get_height(surface) >= Size) {
                        cairo_surface_flush(surface);
                        int stride = cairo_image_surface_get_stride(surface);
                        const unsigned char* data = cairo_image_surface_get_data(surface);
                        for (int y = 0; y < Size; ++y)
                            argb.append(reinterpret_cast<const char*>(data + y * stride), Size * 4);
                    }
                    if (surface)
                        cairo_surface_destroy(surface);
                    (*done)(argb);
                },
                pending);
        });
        post([live] {
            gtk_widget_destroy(live->window);
            gtk_widget_destroy(live->backdrop);
        });
        return pixels;
    }
}

int check_seed_pictures(const Post& post, platform::FrameBaker& baker, PageFiles* files, const std::vector<std::filesystem::path>& pictures)
{
    int failures = 0;
    size_t frames = 0, exact_transparent = 0, exact_white = 0;
    for (auto& path : pictures) {
        std::string text = read_text(path);
        std::string name = path.filename().string();
        auto session = baker.open({ text, Size, Size, 0 });
        if (session.is_error()) {
            std::printf("FAIL %s: %s\n", name.c_str(), session.error().message.c_str());
            ++failures;
            continue;
        }
        Result<std::vector<platform::Frame>> baked = std::vector<platform::Frame> {};
        for (size_t at = 0; at < std::size(Times) && !baked.is_error(); at += (*session)->batch_size()) {
            size_t count = std::min((*session)->batch_size(), std::size(Times) - at);
            auto some = (*session)->bake(std::span(Times).subspan(at, count));
            if (some.is_error())
                baked = some.release_error();
            else
                baked->insert(baked->end(), some->begin(), some->end());
        }
        if (baked.is_error() || baked->size() != std::size(Times)) {
            std::printf("FAIL %s: %s\n", name.c_str(), baked.is_error() ? baked.error().message.c_str() : "frames missing");
            ++failures;
            continue;
        }
        for (size_t i = 0; i < std::size(Times); ++i) {
            double t = Times[i];
            auto live = live_pixels(post, files, "kobalune-app://localhost/bake.html",
                { { "for (let i = 0; i < 500 && !window.__kobaluneBake; i++) await new Promise((r) => setTimeout(r, 10));"
                    "return window.__kobaluneBake.load(text, width, height, 1, 1);",
                      { { "text", [&] { return g_variant_new_string(text.c_str()); } }, { "width", [] { return g_variant_new_double(Size); } },
                          { "height", [] { return g_variant_new_double(Size); } } } },
                    { "return window.__kobaluneBake.seek([t]);", { { "t", [t] { return g_variant_new_double(t); } } } } });
            ++frames;
            auto& frame = (*baked)[i];
            if (live.transparent.size() != frame.pixels.size() || live.on_white.size() != frame.pixels.size() / 4 * 3) {
                std::printf("FAIL %s at %.1f ms: the live view gave no pixels\n", name.c_str(), Times[i]);
                ++failures;
                continue;
            }
            auto transparent = compare_transparent(frame, live.transparent);
            auto white = compare_white(frame, live.on_white);
            exact_transparent += transparent.exact == transparent.pixels;
            exact_white += white.exact == white.pixels;
            // A baked frame is the live view's, exactly; laid over white it
            // is what the screen shows of the live view there, within the bounds.
            bool ok = transparent.is_exact() && white.is_close();
            failures += !ok;
            std::printf("%s %s at %.1f ms: transparent %zu of %zu pixels equal (largest difference %d, %zu over 8); white %zu equal (largest %d, %zu over 8)\n",
                ok ? "ok" : "FAIL", name.c_str(), Times[i], transparent.exact, transparent.pixels, transparent.max_diff, transparent.over8,
                white.exact, white.max_diff, white.over8);
        }
        std::fflush(stdout);
    }
    std::printf("%zu frames of %zu pictures: %zu exactly equal on transparent, %zu on white\n", frames, pictures.size(), exact_transparent, exact_white);
    return failures;
}

/// What the stage's image renderer answered for the frame it shows.
struct StageFrame {
    std::vector<double> delays;
    size_t index { 0 };
};

std::optional<StageFrame> read_stage_frame(const std::string& answer)
{
    try {
        auto json = Json::parse(answer);
        StageFrame frame;
        for (auto& delay : json.at("delays"))
            frame.delays.push_back(delay.get<double>());
        frame.index = json.at("index").get<size_t>();
        return frame;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// A picture file (or a frame sequence of them) from the pictures folder,
/// and how the stage's character names it.
struct CheckedPicture {
    std::string name;
    std::string media_type; ///< of the file; empty for a sequence
    std::vector<std::string> sequence; ///< the sequence's files
    double fps { 12 };
};

/// The frame request of a picture, and the animation the stage's renderer is given for it.
std::pair<frames::FrameRequest, Json> picture_request(const std::filesystem::path& folder, const CheckedPicture& picture)
{
    frames::FrameRequest request { "", "idle", Size, Size, 1 };
    // A catalog picture's reference, which the stage resolves to /seed/.
    auto reference = [](const std::string& file) { return "seed/checked/" + file; };
    Json animation = Json::object();
    if (picture.sequence.empty()) {
        request.art = read_text(folder / picture.name);
        request.media_type = picture.media_type;
        animation["type"] = "image";
        animation["src"] = reference(picture.name);
    } else {
        Json frames = Json::array();
        for (auto& file : picture.sequence) {
            request.sequence.push_back(read_text(folder / file));
            frames.push_back(reference(file));
        }
        request.sequence_fps = picture.fps;
        animation["type"] = "frames";
        animation["frames"] = std::move(frames);
        animation["fps"] = picture.fps;
    }
    return { std::move(request), std::move(animation) };
}

/// A picture through the frame cache, against the stage's own renderer
/// (tests/engine/picture_frames.ts) showing each of its frames: the strip
/// holds each frame from its first millisecond to its last, on the stage's
/// delays, and each frame is what the stage draws.
int check_picture(const Post& post, platform::FrameBaker& baker, PageFiles* files, const std::filesystem::path& folder, const CheckedPicture& picture)
{
    const std::string& name = picture.name;
    char folder_template[] = "/tmp/kobalune-frames-picture.XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::printf("FAIL %s: no temp folder\n", name.c_str());
        return 1;
    }
    frames::FrameCacheOptions options;
    options.folder = std::filesystem::path(folder_template) / "frames";
    frames::FrameCache cache(options, baker);
    auto [request, animation] = picture_request(folder, picture);
    auto strip = cache.frames(request);
    cache.wait_idle();
    std::filesystem::remove_all(folder_template);
    if (strip.is_error() || !(*strip)->is_complete()) {
        std::printf("FAIL %s: %s\n", name.c_str(), strip.is_error() ? strip.error().message.c_str() : "the strip was not baked");
        return 1;
    }
    auto& s = **strip;
    int failures = 0;
    std::string shown_animation = to_compact_text(animation);
    std::vector<double> delays;
    for (size_t k = 0;; ++k) {
        auto live = live_pixels(post, files, "kobalune-app://localhost/engine/picture_frames.html",
            { { "for (let i = 0; i < 500 && !window.__stageFrames; i++) await new Promise((r) => setTimeout(r, 10));"
                "return window.__stageFrames.show(JSON.parse(animation), width, height, frame);",
                { { "animation", [&] { return g_variant_new_string(shown_animation.c_str()); } }, { "width", [] { return g_variant_new_double(Size); } }, { "height", [] { return g_variant_new_double(Size); } },
                    { "frame", [k] { return g_variant_new_int32(static_cast<int32_t>(k)); } } } } });
        auto shown = read_stage_frame(live.answer);
        if (!shown || shown->index != k || live.transparent.size() != static_cast<size_t>(Size) * Size * 4) {
            std::printf("FAIL %s frame %zu: the stage's renderer did not show it (%s)\n", name.c_str(), k, live.answer.c_str());
            return failures + 1;
        }
        delays = shown->delays;
        double start = 0;
        for (size_t i = 0; i < k; ++i)
            start += delays[i];
        // The frame from its first millisecond to its last.
        for (double t : { start + 0.5, start + delays[k] / 2, start + delays[k] - 0.5 }) {
            const platform::Frame* frame = s.frame_at(t);
            auto transparent = compare_transparent(*frame, live.transparent);
            auto white = compare_white(*frame, live.on_white);
            // As for an SVG picture: the stage's own drawing exactly, and within the bounds on the screen.
            bool ok = transparent.is_exact() && white.is_close();
            failures += !ok;
            std::printf("%s %s frame %zu at %.1f ms: transparent %zu of %zu pixels equal (largest difference %d, %zu over 8); white %zu equal (largest %d, %zu over 8)\n",
                ok ? "ok" : "FAIL", name.c_str(), k, t, transparent.exact, transparent.pixels, transparent.max_diff, transparent.over8, white.exact,
                white.max_diff, white.over8);
        }
        std::fflush(stdout);
        if (k + 1 >= delays.size())
            break;
    }
    double loop = 0;
    std::string listed;
    for (double delay : delays) {
        loop += delay;
        listed += fmt::format("{}{:.2f}", listed.empty() ? "" : ", ", delay);
    }
    // A still picture's strip has no loop: its one frame shows for ever.
    bool timed = delays.size() == 1 ? s.frame_count() == 1 && s.loop_ms() == 0 : std::abs(s.loop_ms() - loop) < 0.01;
    failures += !timed;
    std::printf("%s %s: the stage shows its %zu frames for %s ms, a loop of %.2f ms; the strip's loop is %.2f ms over %zu entries, %zu distinct frames\n",
        timed ? "ok" : "FAIL", name.c_str(), delays.size(), listed.c_str(), loop, s.loop_ms(), s.frame_count(), s.distinct_count());
    return failures;
}

/// An animated WebP, which the stage leaves to an image element while the
/// engine has no frame decoder of its own, is not baked, and says so.
int check_left_to_the_engine(platform::FrameBaker& baker, const std::filesystem::path& folder)
{
    auto session = baker.open({ .art = read_text(folder / "walker.webp"), .width = Size, .height = Size, .media_type = "image/webp" });
    if (session.is_error() && session.error().message.find("frame by frame") != std::string::npos) {
        std::printf("ok walker.webp is left to the web engine: %s\n", session.error().message.c_str());
        return 0;
    }
    // An engine with a frame decoder steps it as it steps a GIF.
    if (!session.is_error() && (*session)->frame_delays().size() == 3) {
        std::printf("ok walker.webp is decoded frame by frame by the engine\n");
        return 0;
    }
    std::printf("FAIL walker.webp: %s\n", session.is_error() ? session.error().message.c_str() : "neither refused nor decoded into its 3 frames");
    return 1;
}

/// Counts connections to a loopback port until stopped.
class Listener {
public:
    Listener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 16);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                int client = ::accept(m_socket, nullptr, nullptr);
                if (client < 0 || m_stop)
                    break;
                ++m_connections;
                ::close(client);
            }
        });
    }
    ~Listener()
    {
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    int m_socket { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
};

int check_untrusted_art(platform::FrameBaker& baker)
{
    Listener listener;
    std::string url = fmt::format("http://127.0.0.1:{}", listener.port());
    // Every way a picture could run script or load something, each aimed at the listener.
    std::string art = fmt::format(R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10" onload="fetch('{0}/onload')">
<style>@import url({0}/import.css); .m {{ fill: url({0}/paint.svg#p) lime; }} .b {{ background-image: url({0}/background.png); }}</style>
<script>document.querySelector('rect').setAttribute('fill', 'red'); fetch('{0}/script');</script>
<rect class="m b" width="10" height="10" fill="lime" onclick="fetch('{0}/onclick')" style="fill: lime; background: url({0}/style.png)"/>
<image href="{0}/image.png" x="0" y="0" width="1" height="1"/>
<image xlink:href="{0}/xlink.png" x="1" y="0" width="1" height="1"/>
<use href="{0}/use.svg#x"/>
<filter id="f"><feImage href="{0}/feimage.png"/></filter>
<foreignObject width="10" height="10"><iframe xmlns="http://www.w3.org/1999/xhtml" src="{0}/iframe"></iframe><img xmlns="http://www.w3.org/1999/xhtml" src="{0}/img.png"/></foreignObject>
<a href="javascript:fetch('{0}/link')"><circle r="1"/></a>
<animate attributeName="href" to="{0}/animated" begin="0s" dur="1s"/>
<set attributeName="onbegin" to="fetch('{0}/set')" begin="0s"/>
</svg>)svg",
        url);
    auto session = baker.open({ art, 40, 40, 0 });
    if (session.is_error()) {
        std::printf("FAIL untrusted art: %s\n", session.error().message.c_str());
        return 1;
    }
    std::vector<platform::Frame> frames;
    for (double t : { 0.0, 500.0 }) {
        auto frame = (*session)->bake({ &t, 1 });
        if (frame.is_error()) {
            std::printf("FAIL untrusted art: %s\n", frame.error().message.c_str());
            return 1;
        }
        frames.push_back(std::move(frame->front()));
    }
    // Time for a request the page might have started to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    uint32_t centre;
    std::memcpy(&centre, frames[1].pixels.data() + (20 * 40 + 25) * 4, 4);
    bool lime = centre == 0xff00ff00u;
    bool quiet = listener.connections() == 0;
    std::printf("%s untrusted art: %d connections to the loopback listener, the picture's centre is %08x (lime is ff00ff00)\n",
        lime && quiet ? "ok" : "FAIL", listener.connections(), centre);
    return lime && quiet ? 0 : 1;
}

int check_cache_with_engine(platform::FrameBaker& baker, const std::filesystem::path& seed)
{
    std::string text = read_text(seed / "santa-cat-walk.svg");
    char folder_template[] = "/tmp/kobalune-frames-cache.XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::printf("FAIL the cache: no temp folder\n");
        return 1;
    }
    std::filesystem::path folder = std::filesystem::path(folder_template) / "frames";
    frames::FrameCacheOptions options;
    options.folder = folder;
    frames::FrameRequest request { text, "walk", 60, 60, 1.5 };
    int failures = 0;
    auto fail = [&](const std::string& what) {
        std::printf("FAIL the cache: %s\n", what.c_str());
        ++failures;
    };
    std::vector<std::string> baked;
    {
        frames::FrameCache cache(options, baker);
        auto strip = cache.frames(request);
        if (strip.is_error()) {
            fail(strip.error().message);
            std::filesystem::remove_all(folder_template);
            return failures;
        }
        if (!(*strip)->frame(0))
            fail("no first frame when the call returned");
        cache.wait_idle();
        auto& s = **strip;
        if (!s.is_complete() || s.width() != 90 || s.height() != 90)
            fail(fmt::format("{} of {} frames of {}x{}", s.baked_count(), s.frame_count(), s.width(), s.height()));
        // A few frames against the baker's own frame at their times.
        auto session = baker.open({ text, 90, 90, 0 });
        auto plan = frames::plan_loop((*session)->periods(), options.frames_per_second, options.max_loop_frames);
        for (size_t i : { size_t(0), s.frame_count() / 3, s.frame_count() - 1 }) {
            double t = frames::frame_time_ms(plan, i);
            auto frame = (*session)->bake({ &t, 1 });
            if (frame.is_error() || !s.frame(i) || frame->front().pixels != s.frame(i)->pixels)
                fail(fmt::format("frame {} is not the frame at {:.1f} ms", i, t));
        }
        for (size_t i = 0; s.is_complete() && i < s.frame_count(); ++i)
            baked.push_back(s.frame(i)->pixels);
        std::printf("the cache baked %zu frames, %zu of them distinct, of %.1f s\n", s.frame_count(), s.distinct_count(), s.loop_ms() / 1000);
    }
    // A later cache reads the file; its baker is never asked.
    platform::HeadlessFrameBaker unused;
    frames::FrameCache cache(options, unused);
    auto again = cache.frames(request);
    if (again.is_error() || unused.opened() != 0 || (*again)->frame_count() != baked.size()) {
        fail("the file was not read back");
    } else {
        for (size_t i = 0; i < baked.size(); ++i) {
            if ((*again)->frame(i)->pixels != baked[i]) {
                fail(fmt::format("frame {} read back differs", i));
                break;
            }
        }
    }
    std::filesystem::remove_all(folder_template);
    if (failures == 0)
        std::printf("ok the cache bakes through the engine and reads its file back\n");
    return failures;
}

/// The web processes this program started (directly or through a sandbox),
/// by process id.
std::set<pid_t> own_web_processes()
{
    std::map<pid_t, std::pair<pid_t, std::string>> processes;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
        std::string stat = read_text(it->path() / "stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        processes[std::stoi(name)] = { parent, stat.substr(open + 1, close - open - 1) };
    }
    std::set<pid_t> found;
    for (auto& [pid, entry] : processes) {
        if (!entry.second.starts_with("WebKitWebProces"))
            continue;
        for (pid_t up = entry.first; up > 1;) {
            if (up == getpid()) {
                found.insert(pid);
                break;
            }
            auto next = processes.find(up);
            if (next == processes.end())
                break;
            up = next->second.first;
        }
    }
    return found;
}

/// Kills (kill -9) the web processes that came since `before`; how many.
size_t kill_new_web_processes(const std::set<pid_t>& before)
{
    size_t killed = 0;
    for (pid_t pid : own_web_processes()) {
        if (!before.contains(pid) && kill(pid, SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

int check_killed_web_process(const Post& post, const std::filesystem::path& seed)
{
    auto config = build_generated_context();
    if (config.is_error()) {
        std::printf("FAIL a killed baking view: %s\n", config.error().message.c_str());
        return 1;
    }
    // A baker of its own: the one that gives up must not be the other checks'.
    auto baker = platform::make_gtk_frame_baker({ config->content_security_policy, config->read_app_file, post });
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    set_log_sink_for_testing([&](std::string_view line) {
        std::lock_guard hold(lines_mutex);
        lines.emplace_back(line);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    auto count_lines = [&](std::string_view text) {
        std::lock_guard hold(lines_mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    int failures = 0;
    auto fail = [&](const std::string& what) {
        std::printf("FAIL a killed baking view: %s\n", what.c_str());
        ++failures;
    };
    auto before = own_web_processes();
    auto session = baker->open({ read_text(seed / "pimu-idle.svg"), 60, 60, 0 });
    if (session.is_error()) {
        fail(session.error().message);
        set_log_sink_for_testing({});
        return failures;
    }
    // One frame a call: the baker's own choice of batch (see frame_baker.h).
    const double times[] = { 700 };
    auto first = (*session)->bake(times);
    if (first.is_error()) {
        fail(first.error().message);
        set_log_sink_for_testing({});
        return failures;
    }
    // Two ends bake on in a new view; the third within the minute stops the baker.
    for (int end = 1; end <= 3; ++end) {
        size_t killed = kill_new_web_processes(before);
        if (killed == 0) {
            fail(fmt::format("no web process of the baking view to kill before bake {}", end + 1));
            break;
        }
        auto again = (*session)->bake(times);
        if (end < 3) {
            if (again.is_error())
                fail(fmt::format("bake {} after {} killed: {}", end + 1, end, again.error().message));
            else if (*again != *first)
                fail(fmt::format("bake {} after {} killed gave other frames", end + 1, end));
        } else if (!again.is_error()) {
            fail("the baker baked on after three ends within a minute");
        }
    }
    auto later = (*session)->bake(times);
    if (!later.is_error())
        fail("a bake after the baker stopped succeeded");
    auto other = baker->open({ read_text(seed / "pimu-idle.svg"), 60, 60, 0 });
    if (!other.is_error() && !(*other)->bake(times).is_error())
        fail("a picture opened after the baker stopped was baked");
    if (auto ended = count_lines("the baking view's web process ended"); ended != 3)
        fail(fmt::format("{} lines of a baking view's web process ending, not 3", ended));
    if (auto stopped = count_lines("pictures are no longer baked"); stopped != 1)
        fail(fmt::format("{} lines of the baker stopping, not 1", stopped));
    set_log_sink_for_testing({});
    if (failures == 0)
        std::printf("ok a killed baking view bakes on in a new one, and the baker stops after three ends within a minute\n");
    return failures;
}

/// The built engine test pages (tests/frames/run.sh builds them), served
/// under /engine/, and the pictures checked, under /seed/checked/ as if
/// they were the catalog's.
std::optional<std::pair<std::string, std::string>> read_engine_page(std::string_view path, const std::optional<std::filesystem::path>& pictures)
{
    const char* folder = std::getenv("KOBALUNE_ENGINE_PAGES");
    constexpr std::string_view Pages = "/engine/", Pictures = "/seed/checked/";
    if (!folder || !(path.starts_with(Pages) || path.starts_with(Pictures)) || path.find("..") != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path file = path.starts_with(Pictures) && pictures ? *pictures / path.substr(Pictures.size()) : std::filesystem::path(folder) / path.substr(Pages.size());
    if (!std::filesystem::is_regular_file(file))
        return std::nullopt;
    std::string extension = file.extension().string();
    std::string mime = extension == ".html" ? "text/html"
        : extension == ".js"                ? "text/javascript"
        : extension == ".css"               ? "text/css"
        : extension == ".gif"               ? "image/gif"
        : extension == ".png"               ? "image/png"
                                            : "application/octet-stream";
    return std::pair { read_text(file), mime };
}

} // namespace

int main(int argc, char** argv)
{
    // --pictures FOLDER: the animated picture files to check against the stage's renderer.
    std::optional<std::filesystem::path> picture_folder;
    if (argc >= 3 && std::string_view(argv[1]) == "--pictures") {
        picture_folder = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--pictures FOLDER] SEED_FOLDER [PICTURE...]\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> pictures;
    for (int i = 2; i < argc; ++i)
        pictures.push_back(std::filesystem::path(argv[1]) / argv[i]);
    if (pictures.empty()) {
        for (auto& entry : std::filesystem::directory_iterator(argv[1])) {
            if (entry.path().extension() == ".svg")
                pictures.push_back(entry.path());
        }
        std::sort(pictures.begin(), pictures.end());
    }
    auto config = build_generated_context();
    if (config.is_error()) {
        std::fprintf(stderr, "FAIL: %s\n", config.error().message.c_str());
        return 1;
    }
    if (picture_folder && !std::getenv("KOBALUNE_ENGINE_PAGES")) {
        std::fprintf(stderr, "FAIL: --pictures needs the engine pages in KOBALUNE_ENGINE_PAGES (tests/frames/run.sh builds them)\n");
        return 1;
    }
    auto read_app = config->read_app_file;
    PageFiles files { config->content_security_policy, [read_app, picture_folder](std::string_view path) {
                         auto page = read_engine_page(path, picture_folder);
                         return page ? page : read_app(path);
                     } };
    auto status = platform::run_beside_gtk_loop([&](const Post& post) {
        auto baker = platform::make_gtk_frame_baker({ config->content_security_policy, config->read_app_file, post });
        int failures = 0;
        if (picture_folder) {
            const CheckedPicture checked[] = {
                { "walker.gif", "image/gif", {} },
                { "walker.png", "image/png", {} },
                { "walker.jpg", "image/jpeg", {} },
                { "walker-2.png", "image/png", {} },
                { "a sequence of walker-1..3.png at 8 fps", "", { "walker-1.png", "walker-2.png", "walker-3.png" }, 8 },
            };
            for (auto& picture : checked)
                failures += check_picture(post, *baker, &files, *picture_folder, picture);
            failures += check_left_to_the_engine(*baker, *picture_folder);
        }
        failures += check_untrusted_art(*baker);
        failures += check_cache_with_engine(*baker, argv[1]);
        failures += check_seed_pictures(post, *baker, &files, pictures);
        failures += check_killed_web_process(post, argv[1]);
        return failures == 0 ? 0 : 1;
    });
    if (status.is_error()) {
        std::fprintf(stderr, "FAIL: %s\n", status.error().message.c_str());
        return 1;
    }
    return *status;
}
