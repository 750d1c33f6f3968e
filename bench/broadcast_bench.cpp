// How long a change takes to reach the library page: from the page's
// update_overlay call to the last kobalune://state event it receives, with
// 1, 10 and 50 overlays whose character definitions are 1 KB or 100 KB.
// Each definition's text is written once and shared by every payload after
// it, so what remains is copying it into each payload.

#include "app/hooks.h"
#include "state/app.h"
#include "commands/router.h"
#include "library_window/library_window.h"
#include "platform/headless/headless_shell.h"
#include "base/pools.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <random>
#include <thread>

namespace kobalune {
namespace {

/// A headless shell with the program's router, running its loop on a thread
/// of its own, and a Core in a private temp folder. Like the program's own,
/// the shell, the pools and the App are never destroyed.
struct Harness {
    Harness()
    {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() / fmt::format("kobalune-bench-{}", random());
        std::filesystem::create_directories(folder);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        shell = platform::make_headless_shell().release();
        tasks = new WorkPool("bench-task", 2, 8, 5);
        blocking = new WorkPool("bench-block", 0, 16, 5);
        app = new App { *shell, *tasks, *blocking, nullptr };
        install_app_hooks(*app);
        app->core = Core::load(folder / "app.kobalune.desktop", "0.1.0");
        app->core->state.with_locked([](CoreState& state) { state.settings.api_base_url = "http://127.0.0.1:9"; });

        platform::ShellConfig config;
        config.identifier = "app.kobalune.desktop";
        config.product_name = "Kobalune";
        config.version = "0.1.0";
        platform::ShellHandlers handlers;
        handlers.invoke = [this](platform::PageCall& call) { return invoke_handler(*app, call); };
        // Closing the library window to drop its records must not end the loop.
        handlers.on_run_event = [](platform::RunEvent& event) {
            if (event.kind == platform::RunEvent::Kind::ExitRequested && !event.exit_code)
                event.prevent_exit = true;
        };
        std::promise<void> started;
        handlers.setup = [&started] { started.set_value(); };
        loop = std::thread([this, config, handlers]() mutable { (void)shell->run(std::move(config), std::move(handlers)); });
        started.get_future().wait();
        open_library_window();
    }

    ~Harness()
    {
        shell->request_exit(0);
        loop.join();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    void open_library_window()
    {
        platform::WindowSpec spec;
        spec.label = std::string(LibraryLabel);
        spec.page = "/index.html";
        (void)shell->create_window(spec);
    }

    /// The recorded events grow with every broadcast; a fresh window drops them.
    void reset_library_window()
    {
        (void)shell->close_window(std::string(LibraryLabel));
        shell->wait_idle();
        open_library_window();
    }

    void fill(int count, size_t definition_bytes)
    {
        app->core->state.with_locked([&](CoreState& state) {
            state.displays.clear();
            DisplayInfo display;
            display.id = "D1";
            display.primary = true;
            display.work_area = { 0, 0, 1920, 1040 };
            state.displays.push_back(display);
            state.overlays.clear();
            for (int i = 0; i < count; ++i) {
                OverlayInstance overlay;
                overlay.id = fmt::format("overlay-{}", i);
                overlay.source.asset_id = fmt::format("asset-{}", i);
                overlay.source.slug = "slug";
                overlay.source.name = "Name";
                overlay.source.asset_type = "svg";
                overlay.source.origin = "catalog";
                overlay.source.character = Json { { "states", { { "idle", { { "animation", { { "src", "seed/a.svg" } } } } } } }, { "notes", std::string(definition_bytes, 'x') } };
                overlay.source.width = 200;
                overlay.source.height = 200;
                overlay.display_id = "D1";
                overlay.x = 10.0 * i;
                overlay.y = 10;
                overlay.created_at = "2026-01-01T00:00:00.000Z";
                state.overlays.push_back(std::move(overlay));
            }
        });
    }

    std::filesystem::path folder;
    platform::HeadlessShell* shell { nullptr };
    WorkPool* tasks { nullptr };
    WorkPool* blocking { nullptr };
    App* app { nullptr };
    std::thread loop;
};

Harness& harness()
{
    static Harness* instance = new Harness;
    return *instance;
}

void BM_UpdateToLastStatePayload(benchmark::State& state)
{
    auto& h = harness();
    int overlays = static_cast<int>(state.range(0));
    size_t definition_bytes = static_cast<size_t>(state.range(1));
    h.fill(overlays, definition_bytes);
    h.reset_library_window();
    int64_t x = 0;
    int64_t since_reset = 0;
    size_t last_payload = 0;
    for (auto _ : state) {
        auto args = fmt::format(R"({{"id":"overlay-0","patch":{{"x":{}}}}})", (x++ % 500));
        auto reply = h.shell->page_call(std::string(LibraryLabel), "update_overlay", args);
        auto answer = reply.get();
        if (!answer.ok) {
            state.SkipWithError(("update_overlay was rejected: " + answer.payload).c_str());
            break;
        }
        // The reply comes first; the state event is posted to the main loop
        // by the same body, so an idle loop means the page has it.
        h.shell->wait_idle();
        if (++since_reset == 16) {
            state.PauseTiming();
            auto events = h.shell->events(std::string(LibraryLabel));
            if (!events.empty())
                last_payload = events.back().payload.size();
            h.reset_library_window();
            since_reset = 0;
            state.ResumeTiming();
        }
    }
    auto events = h.shell->events(std::string(LibraryLabel));
    if (!events.empty())
        last_payload = events.back().payload.size();
    state.counters["payload_bytes"] = static_cast<double>(last_payload);
}

BENCHMARK(BM_UpdateToLastStatePayload)
    ->ArgNames({ "overlays", "definition_bytes" })
    ->ArgsProduct({ { 1, 10, 50 }, { 1024, 100 * 1024 } })
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
} // namespace kobalune

BENCHMARK_MAIN();
