// The program as main.cpp builds it, on the real desktop shell, plus a probe
// that plays the library page: once setup is done it runs the page commands
// listed in the file named by KOBALUNE_PROBE_SCRIPT, one JSON object a line,
// through the command router as the library window's page would call them:
//
//   {"cmd": "import_local_file", "args": {...}, "as": "asset"}
//   {"wait": 2.5}
//   {"wait_for_file": "/tmp/x/go"}    until the test makes that file (120 s at most)
//   {"page": "return document.title;", "label": "title"}
//
// A "page" step runs the body of an async function in the library window's
// page once it has loaded (30 s at most), as the page's own script would,
// and logs "probe: page LABEL ok JSON" or "probe: page LABEL failed MESSAGE".
//
// A string "{{asset.id}}" in later arguments stands for that field of the
// named result (as JSON when it is the whole string, as text inside one).
// Each answer is logged as "probe: CMD ok RESULT" or "probe: CMD failed MESSAGE".

#include "state/app.h"
#include "app/context.h"
#include "app/lifecycle.h"
#include "commands/router.h"
#include "base/http.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/platform.h"
#include "base/pools.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>

using namespace kobalune;

namespace {

/// Fills the placeholders of one value from the named results.
Json fill(const Json& value, const std::map<std::string, Json>& results)
{
    if (value.is_object() || value.is_array()) {
        Json out = value;
        for (auto& item : out)
            item = fill(item, results);
        return out;
    }
    if (!value.is_string())
        return value;
    static const std::regex placeholder(R"(\{\{(\w+)\.(\w+)\}\})");
    std::string text = value.get<std::string>();
    auto lookup = [&](const std::string& name, const std::string& key) -> Json {
        auto it = results.find(name);
        if (it == results.end() || !it->second.is_object() || !it->second.contains(key))
            return nullptr;
        return it->second[key];
    };
    std::smatch match;
    if (std::regex_match(text, match, placeholder))
        return lookup(match[1], match[2]);
    std::string out;
    auto begin = text.cbegin();
    while (std::regex_search(begin, text.cend(), match, placeholder)) {
        out.append(begin, match[0].first);
        Json found = lookup(match[1], match[2]);
        out += found.is_string() ? found.get<std::string>() : found.dump();
        begin = match[0].second;
    }
    out.append(begin, text.cend());
    return out;
}

WebKitWebView* find_view(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget))
        return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = find_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

/// The library window's view once its page has loaded; on the main thread only.
WebKitWebView* loaded_library_view()
{
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* item = windows; item && !found; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title && std::string_view(title) == "Kobalune")
            found = find_view(GTK_WIDGET(item->data));
    }
    g_list_free(windows);
    if (!found || webkit_web_view_is_loading(found))
        return nullptr;
    const char* uri = webkit_web_view_get_uri(found);
    return uri && std::string_view(uri).starts_with("kobalune-app://") ? found : nullptr;
}

using PageAnswer = std::optional<std::pair<bool, std::string>>;

struct PageJob {
    std::string body;
    std::promise<PageAnswer> answer;
};

/// Runs the body in the library page; nullopt while there is no loaded page.
PageAnswer run_in_page_once(const std::string& body)
{
    auto* job = new PageJob { body, {} };
    auto answer = job->answer.get_future();
    g_main_context_invoke(
        nullptr, [](gpointer data) -> gboolean {
            auto* job = static_cast<PageJob*>(data);
            WebKitWebView* view = loaded_library_view();
            if (!view) {
                job->answer.set_value(std::nullopt);
                delete job;
                return G_SOURCE_REMOVE;
            }
            webkit_web_view_call_async_javascript_function(
                view, job->body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* job = static_cast<PageJob*>(data);
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                    if (!value) {
                        job->answer.set_value(std::pair { false, std::string(error ? error->message : "no result") });
                        g_clear_error(&error);
                    } else {
                        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                        job->answer.set_value(std::pair { true, std::string(json ? json : "null") });
                        g_free(json);
                        g_object_unref(value);
                    }
                    delete job;
                },
                job);
            return G_SOURCE_REMOVE;
        },
        job);
    return answer.get();
}

std::pair<bool, std::string> run_in_page(const std::string& body)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (auto answer = run_in_page_once(body))
            return *answer;
        if (std::chrono::steady_clock::now() > limit)
            return { false, "the library page did not load" };
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void run_script(App& app, const std::string& path)
{
    std::ifstream file(path);
    std::map<std::string, Json> results;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty())
            continue;
        Json step = Json::parse(line, nullptr, false);
        if (!step.is_object()) {
            log("probe: unreadable line");
            continue;
        }
        if (step.contains("wait")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(step["wait"].get<double>() * 1000)));
            continue;
        }
        if (step.contains("wait_for_file")) {
            // The test says when to go on, so a slow machine changes nothing.
            std::filesystem::path go = step["wait_for_file"].get<std::string>();
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            std::error_code ignored;
            while (!std::filesystem::exists(go, ignored) && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (step.contains("page")) {
            auto [ok, result] = run_in_page(step["page"].get<std::string>());
            log("probe: page {} {} {}", step.value("label", "page"), ok ? "ok" : "failed", result);
            continue;
        }
        std::string command = step.value("cmd", "");
        Json args = fill(step.value("args", Json::object()), results);
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        platform::PageCall call {
            "library",
            command,
            args.dump(),
            std::make_shared<platform::Responder>([answer](bool ok, std::string payload) { answer->set_value({ ok, std::move(payload) }); }),
        };
        if (!invoke_handler(app, call)) {
            log("probe: {} failed no such command", command);
            continue;
        }
        call.responder.reset();
        auto [ok, payload] = answer->get_future().get();
        log("probe: {} {} {}", command, ok ? "ok" : "failed", payload);
        if (ok && step.contains("as"))
            results[step["as"].get<std::string>()] = Json::parse(payload, nullptr, false);
    }
    log("probe: done");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    http_global_init();
    auto context = build_generated_context();
    if (context.is_error()) {
        log("probe: no context: {}", context.error().message);
        return 101;
    }
    auto* tasks = new WorkPool("kobalune-task", 2, 8, 30);
    auto* blocking = new WorkPool("kobalune-block", 0, 64, 10);
    auto* shell = platform::make_gtk_shell().release();
    auto* app = new App { *shell, *tasks, *blocking, nullptr };

    const char* script = std::getenv("KOBALUNE_PROBE_SCRIPT");
    auto handlers = make_shell_handlers(*app, args);
    auto setup = handlers.setup;
    handlers.setup = [setup, app, script = std::string(script ? script : "")] {
        setup();
        auto started = start_named_thread("probe", [app, script] { run_script(*app, script); });
        if (started.is_error())
            log("probe: {}", started.error().message);
    };
    auto code = shell->run(std::move(context).value(), std::move(handlers));
    std::fflush(stderr);
    std::_Exit(code.is_error() ? 1 : *code);
}
