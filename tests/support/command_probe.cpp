// The program as main.cpp builds it, on the real desktop shell, plus a probe
// that plays the library page: once setup is done it runs the page commands
// listed in the file named by KOBALUNE_PROBE_SCRIPT, one JSON object a line,
// through the command router as the library window's page would call them:
//
//   {"cmd": "import_local_file", "args": {...}, "as": "asset"}
//   {"wait": 2.5}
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <regex>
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
