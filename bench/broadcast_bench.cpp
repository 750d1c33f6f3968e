// How long a change takes to reach the library page: from the page's
// update_overlay call to the last kobalune://state event it receives, with
// 1, 10 and 50 overlays whose character definitions are 1 KB or 100 KB.
// Each definition's text is written once and shared by every payload after
// it, so what remains is copying it into each payload. As the desktop shell
// does, the harness gives each payload's buffer back once it has arrived
// (outside the timing), for the next payload to be written into.

#include "app/hooks.h"
#include "state/app.h"
#include "commands/router.h"
#include "library_window/library_window.h"
#include "platform/headless/headless_shell.h"
#include "base/pools.h"
#include "base/text_buffers.h"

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
        platform::WindowSpec spec;
        spec.label = std::string(LibraryLabel);
        spec.page = "/index.html";
        (void)shell->create_window(spec);
    }

    ~Harness()
    {
        shell->request_exit(0);
        loop.join();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    /// Lets go of every payload the pages have received and gives the size of
    /// the library's last one. The desktop shell gives each payload's buffer
    /// back once the page has it; the headless one records them all, which
    /// would put every new payload on fresh pages and measure the records.
    size_t drop_payloads()
    {
        auto labels = app->core->state.with_locked([](CoreState& state) {
            std::vector<std::string> out { std::string(LibraryLabel) };
            for (auto& [label, window] : state.stage_windows)
                out.push_back(label);
            return out;
        });
        size_t last = 0;
        for (auto& label : labels) {
            auto events = shell->take_events(label);
            if (label == LibraryLabel && !events.empty())
                last = events.back().payload.size();
            for (auto& event : events)
                give_back_text_buffer(std::move(event.payload));
        }
        return last;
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

/// Changes overlay-0's x as the library page's slider does, and waits until
/// every page has the payload.
bool change(Harness& h, benchmark::State& state, int64_t x)
{
    auto args = fmt::format(R"({{"id":"overlay-0","patch":{{"x":{}}}}})", x % 500);
    auto answer = h.shell->page_call(std::string(LibraryLabel), "update_overlay", args).get();
    if (!answer.ok) {
        state.SkipWithError(("update_overlay was rejected: " + answer.payload).c_str());
        return false;
    }
    // The reply comes first; the state event is posted to the main loop
    // by the same body, so an idle loop means the page has it.
    h.shell->wait_idle();
    return true;
}

void BM_UpdateToLastStatePayload(benchmark::State& state)
{
    auto& h = harness();
    int overlays = static_cast<int>(state.range(0));
    size_t definition_bytes = static_cast<size_t>(state.range(1));
    h.fill(overlays, definition_bytes);
    // The first change after the fill writes each new character's text, which
    // happens once in a character's life; the slider's changes come after it.
    int64_t x = 0;
    if (!change(h, state, x++))
        return;
    size_t last_payload = h.drop_payloads();
    for (auto _ : state) {
        if (!change(h, state, x++))
            break;
        state.PauseTiming();
        last_payload = h.drop_payloads();
        state.ResumeTiming();
    }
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
