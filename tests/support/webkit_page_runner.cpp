// Loads one page of a folder into a real WebKitGTK view and prints what the
// page reports. Used by the tests and benchmarks that must run in the web
// engine itself.
//
//   webkit_page_runner ROOT PAGE [TIMEOUT_SECONDS]
//
// The window is 1000 x 700 unless KOBALUNE_RUNNER_SIZE says otherwise ("WxH").
// ROOT is served as kobalune-test://localhost/; PAGE is a path inside it.
// Nothing else can be reached: every request that is not for that scheme, a
// data: or blob: URL is recorded: the network goes through a proxy that this
// program runs on a loopback port, which records every request and answers
// it with 404, so nothing leaves the machine. The page posts JSON messages to the
// "result" handler: {"type": "log", "text": ...} lines are printed as they
// come, {"type": "done", "ok": bool, ...} ends the run. The exit status is 0
// only when the page reported ok and no outside request was attempted; a
// web process that ends before the page is done ends the run with status 4.
// {"type": "probe", "points": [[x, y], ...]} takes a snapshot of the view and
// answers window.__probeResult([[r, g, b, a], ...]) with the pixels there.
// {"type": "bubble", "id": ..., "text": ..., "kind": "say" | "tip", "view":
// {"x", "y", "width", "height"}, "windowWidth": ..., "startMs": ...} lays a
// greeting's or tip's bubble out as the backend does (bubble_for, with the
// GTK painter's measure) and answers window.__bubbleResult with its report
// ({"id", "text", "x", "y", "width", "height", "below", "startMs", "outMs"})
// or {"error": ...}.
// The view draws as the program's page views do on the machine: without
// compositing where GL runs on the CPU, so no software GL runs under a test.
#include "base/json.h"
#include "platform/bubble_painter.h"
#include "platform/stage_drawing.h"
#include "stage/bubble_layout.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char Scheme[] = "kobalune-test";

struct Run {
    std::string root;
    WebKitWebView* view = nullptr;
    std::vector<std::string> outside;
    int status = 2;
    bool done = false;
};

bool allowed_uri(const char* uri)
{
    if (!uri)
        return true;
    std::string u = uri;
    return u.rfind(std::string(Scheme) + ":", 0) == 0 || u.rfind("data:", 0) == 0 || u.rfind("blob:", 0) == 0
        || u.rfind("about:", 0) == 0;
}

std::mutex outside_lock;

void note_outside(Run* run, const char* uri)
{
    if (allowed_uri(uri))
        return;
    std::lock_guard<std::mutex> hold(outside_lock);
    run->outside.emplace_back(uri);
    std::printf("outside request: %s\n", uri);
    std::fflush(stdout);
}

const char* mime_for(const std::string& path)
{
    auto ends = [&](const char* suffix) {
        auto n = std::strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends(".html"))
        return "text/html";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".gif"))
        return "image/gif";
    if (ends(".png"))
        return "image/png";
    if (ends(".json"))
        return "application/json";
    return "application/octet-stream";
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
        path = decoded;
        g_free(decoded);
    }
    std::string full = run->root + path;
    char resolved[PATH_MAX];
    bool inside = realpath(full.c_str(), resolved) && std::string(resolved).rfind(run->root, 0) == 0;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!inside || !g_file_get_contents(resolved, &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, mime_for(path));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_resource(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data)
{
    note_outside(static_cast<Run*>(data), webkit_uri_request_get_uri(request));
}

// One proxied request: record its request line and refuse it.
gboolean on_proxy_request(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GDataInputStream* lines = g_data_input_stream_new(in);
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(lines), FALSE);
    gsize length = 0;
    char* line = g_data_input_stream_read_line(lines, &length, nullptr, nullptr);
    if (line) {
        std::string request = std::string("proxied ") + line;
        note_outside(run, request.c_str());
        g_free(line);
    }
    static constexpr char Refusal[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), Refusal, sizeof Refusal - 1, nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(lines);
    return TRUE;
}

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    // Only the first load of the page itself is a navigation we allow.
    static bool first = true;
    if (first && u.rfind(std::string(Scheme) + ":", 0) == 0) {
        first = false;
        return FALSE;
    }
    if (u.rfind("about:", 0) != 0 || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        run->outside.emplace_back("navigation: " + u);
        std::printf("navigation attempt: %s\n", u.c_str());
        std::fflush(stdout);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    run->outside.emplace_back(std::string("new window: ") + (uri ? uri : ""));
    std::printf("new window attempt: %s\n", uri ? uri : "");
    return nullptr;
}

struct Probe {
    Run* run;
    std::vector<std::pair<int, int>> points;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string answer = "[";
    if (surface) {
        cairo_surface_flush(surface);
        int width = cairo_image_surface_get_width(surface);
        int height = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* pixels = cairo_image_surface_get_data(surface);
        for (size_t i = 0; i < probe->points.size(); i++) {
            auto [x, y] = probe->points[i];
            if (i > 0)
                answer += ",";
            if (!pixels || x < 0 || y < 0 || x >= width || y >= height) {
                answer += "null";
                continue;
            }
            // Cairo's ARGB32 is native-endian premultiplied: B, G, R, A in memory here.
            const unsigned char* p = pixels + y * stride + x * 4;
            answer += "[" + std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]) + "," + std::to_string(p[3]) + "]";
        }
        cairo_surface_destroy(surface);
    } else {
        std::printf("snapshot failed: %s\n", error ? error->message : "?");
        g_clear_error(&error);
    }
    answer += "]";
    std::string script = "window.__probeResult(" + answer + ")";
    webkit_web_view_evaluate_javascript(probe->run->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    delete probe;
}

std::string string_of(JSCValue* object, const char* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
}

double number_of(JSCValue* object, const char* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    double out = jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    g_object_unref(value);
    return out;
}

/// The backend's report of one bubble the page asked for, as JSON.
std::string bubble_answer(JSCValue* request)
{
    static std::unique_ptr<kobalune::platform::BubblePainter> painter = kobalune::platform::make_cairo_bubble_painter();
    JSCValue* view = jsc_value_object_get_property(request, "view");
    kobalune::LogicalRect rect { number_of(view, "x"), number_of(view, "y"), number_of(view, "width"), number_of(view, "height") };
    g_object_unref(view);
    auto kind = string_of(request, "kind") == "say" ? kobalune::platform::BubbleKind::Say : kobalune::platform::BubbleKind::Tip;
    auto report = kobalune::bubble_for(*painter, string_of(request, "id"), string_of(request, "text"), kind, rect, number_of(request, "windowWidth"),
        number_of(request, "startMs"));
    if (report.is_error())
        return kobalune::Json { { "error", report.error().message } }.dump();
    kobalune::Json answer {
        { "id", report->id },
        { "text", report->text },
        { "x", report->x },
        { "y", report->y },
        { "width", report->width },
        { "height", report->height },
        { "below", report->below },
        { "startMs", report->start_ms },
        { "outMs", report->out_ms },
    };
    return answer.dump();
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    JSCContext* ctx = jsc_value_get_context(value);
    JSCValue* parsed = jsc_value_new_from_json(ctx, message.c_str());
    std::string type;
    if (parsed && jsc_value_is_object(parsed)) {
        JSCValue* t = jsc_value_object_get_property(parsed, "type");
        char* s = jsc_value_to_string(t);
        type = s ? s : "";
        g_free(s);
        g_object_unref(t);
        if (type == "log") {
            JSCValue* line = jsc_value_object_get_property(parsed, "text");
            char* l = jsc_value_to_string(line);
            std::printf("%s\n", l ? l : "");
            g_free(l);
            g_object_unref(line);
        } else if (type == "probe") {
            auto* probe = new Probe{ run, {} };
            JSCValue* points = jsc_value_object_get_property(parsed, "points");
            for (int i = 0;; i++) {
                JSCValue* point = jsc_value_object_get_property_at_index(points, static_cast<guint>(i));
                if (!jsc_value_is_array(point)) {
                    g_object_unref(point);
                    break;
                }
                JSCValue* px = jsc_value_object_get_property_at_index(point, 0);
                JSCValue* py = jsc_value_object_get_property_at_index(point, 1);
                probe->points.emplace_back(jsc_value_to_int32(px), jsc_value_to_int32(py));
                g_object_unref(px);
                g_object_unref(py);
                g_object_unref(point);
            }
            g_object_unref(points);
            webkit_web_view_get_snapshot(run->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, probe);
        } else if (type == "bubble") {
            std::string script = "window.__bubbleResult(" + bubble_answer(parsed) + ")";
            webkit_web_view_evaluate_javascript(run->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else if (type == "done") {
            JSCValue* ok = jsc_value_object_get_property(parsed, "ok");
            bool passed = jsc_value_to_boolean(ok);
            g_object_unref(ok);
            std::printf("%s\n", message.c_str());
            run->status = passed ? 0 : 1;
            run->done = true;
        }
    }
    if (parsed)
        g_object_unref(parsed);
    std::fflush(stdout);
    if (run->done) {
        // Let late requests caused by the last checks show up first.
        g_timeout_add(300, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    }
}

// The view's web process ended before the page finished: said plainly, so
// that a crash of the engine is counted as one instead of showing up later
// as a page that never answered.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* run = static_cast<Run*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                             : "was ended by the program";
    std::printf("FAIL: the page's web process %s\n", why);
    std::fflush(stdout);
    run->status = 4;
    gtk_main_quit();
}

gboolean on_timeout(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    std::printf("timeout: the page did not finish\n");
    run->status = 3;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT PAGE [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    Run run;
    char root[PATH_MAX];
    if (!realpath(argv[1], root)) {
        std::fprintf(stderr, "no such folder: %s\n", argv[1]);
        return 2;
    }
    run.root = root;
    int timeout = argc > 3 ? std::atoi(argv[3]) : 60;

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, Scheme, on_scheme, &run, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, Scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, Scheme);
    GSocketService* proxy_service = g_threaded_socket_service_new(4);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(proxy_service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
        std::fprintf(stderr, "could not start the recording proxy\n");
        return 2;
    }
    guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(proxy_service, "run", G_CALLBACK(on_proxy_request), &run);
    g_socket_service_start(proxy_service);
    std::string proxy_uri = "http://127.0.0.1:" + std::to_string(port);
    const char* const no_ignores[] = { nullptr };
    auto* proxy = webkit_network_proxy_settings_new(proxy_uri.c_str(), no_ignores);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::result", G_CALLBACK(on_message), &run);
    webkit_user_content_manager_register_script_message_handler(content, "result");

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    run.view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (kobalune::platform::gl_is_software(kobalune::platform::drawing_inputs_here()))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource), &run);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), &run);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &run);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int width = 1000, height = 700;
    if (const char* size = std::getenv("KOBALUNE_RUNNER_SIZE"))
        std::sscanf(size, "%dx%d", &width, &height);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    std::string uri = std::string(Scheme) + "://localhost/" + argv[2];
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    g_timeout_add_seconds(static_cast<guint>(timeout > 0 ? timeout : 60), on_timeout, &run);
    gtk_main();

    g_socket_service_stop(proxy_service);
    std::lock_guard<std::mutex> hold(outside_lock);
    if (run.status == 0 && !run.outside.empty()) {
        std::printf("FAIL: %zu outside request(s) or navigation(s)\n", run.outside.size());
        return 1;
    }
    return run.status;
}
