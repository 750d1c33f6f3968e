/*
 * Decides when a stage's page is loaded or dropped, and keeps events for a page that is not ready
 * yet. A stage's record in the registry holds the wanted page state, changed under the registry
 * lock; the shell is told afterwards by a task posted to the main loop, which compares the record
 * with what is loaded. `update_stage_pages` moves the record as needs come and go, `emit_to_stage`
 * can ask for a load itself, and `on_stage_page_ready` completes a load by releasing the held
 * events.
 */
#include "stage/stage_pages.h"

#include "base/log.h"
#include "model/events.h"
#include "overlays/broadcast.h"

#include <fmt/format.h>
#include <utility>
#include <vector>

namespace kobalune {

namespace {

/// Brings the shell's view of a stage in line with what its record asks
/// for. Main thread: the requests of every thread end here one after the
/// other, and each reads the record as it is by then.
void apply_stage_page(App& app, const std::string& label)
{
    // Only the page state is copied out, so the lock is not held during the shell calls below.
    auto wanted = app.state().stage_registry.with_locked([&](auto& registry) -> std::optional<StagePageState> {
        auto it = registry.find(label);
        if (it == registry.end())
            return std::nullopt;
        return it->second.page;
    });
    if (!wanted || !app.shell.has_window(label))
        return;
    bool loaded = app.shell.is_page_loaded(label);
    // Loading and Ready both mean the page should be there. If an unload and a load are queued
    // together, both tasks see the final state, and one that finds the shell already matching it
    // does nothing.
    if (*wanted == StagePageState::Unloaded && loaded)
        log_if_error(app.shell.unload_page(label), fmt::format("unload the page of stage {}", label));
    else if (*wanted != StagePageState::Unloaded && !loaded)
        log_if_error(app.shell.load_page(label), fmt::format("load the page of stage {}", label));
}

void post_apply_stage_page(App& app, const std::string& label)
{
    // The label is captured by value because the caller's string may be gone when the task runs;
    // `app` is a reference and must outlive it.
    app.shell.post([&app, label] { apply_stage_page(app, label); });
}

} // namespace

// The first need found wins, so the order decides only which reason is logged. The reasons are
// literals and stay valid after the registry lock is released.
std::optional<std::string_view> stage_page_need(const StageRuntime& stage, Mode mode, SteadyTime now)
{
    if (mode == Mode::Edit)
        return "edit mode";
    if (!stage.cast_in_backend)
        return "its characters run in the page";
    if (stage.has_ui)
        return "its interface shows";
    // Held events count as a need however long loading takes, so a page is not unloaded with
    // events still waiting for it.
    if (!stage.held_events.empty() || (stage.page_busy_until && now < *stage.page_busy_until))
        return "a text it shows";
    return std::nullopt;
}

void update_stage_pages(App& app, SteadyTime now)
{
    Core& core = app.state();
    Mode mode = core.state.with_locked([](CoreState& state) { return state.mode; });
    struct Change {
        std::string label;
        bool load { false };
        std::string_view reason;
    };
    std::vector<Change> changes;
    core.stage_registry.with_locked([&](std::map<std::string, StageRuntime>& registry) {
        for (auto& [label, stage] : registry) {
            auto need = stage_page_need(stage, mode, now);
            if (need) {
                stage.page_idle_since.reset();
                if (stage.page == StagePageState::Unloaded) {
                    stage.page = StagePageState::Loading;
                    stage.mode_toast_on_ready = mode == Mode::Edit;
                    changes.push_back({ label, true, *need });
                }
                continue;
            }
            if (stage.page == StagePageState::Unloaded)
                continue;
            // The first pass without a need only starts the clock. With a linger L, an event at 0
            // keeps the page busy until L; a pass at L or later sets the idle start, and unloading
            // comes at least L after that, so no sooner than 2L.
            if (!stage.page_idle_since) {
                stage.page_idle_since = now;
                continue;
            }
            if (now - *stage.page_idle_since < StagePageLinger)
                continue;
            // What the page reported goes with it: the window takes no clicks
            // until a new page says where it does.
            stage.page = StagePageState::Unloaded;
            stage.page_idle_since.reset();
            stage.page_busy_until.reset();
            stage.hit_rects.clear();
            stage.has_ui = false;
            changes.push_back({ label, false, {} });
        }
    });
    for (auto& change : changes) {
        if (change.load)
            log("stage {}: page loaded again ({})", change.label, change.reason);
        else
            log("stage {}: page unloaded (nothing for it to do)", change.label);
        post_apply_stage_page(app, change.label);
    }
    if (!changes.empty())
        wake_cursor_thread(core);
}

void emit_to_stage(App& app, const std::string& label, std::string event, std::string payload_json)
{
    // State pushes neither load a page, nor are held, nor count as activity; otherwise each one
    // would put off unloading.
    if (events::is_state_push(event)) {
        app.shell.emit_to(label, std::move(event), std::move(payload_json));
        return;
    }
    auto now = std::chrono::steady_clock::now();
    enum class Route { Send, Held, Load };
    Route route = app.state().stage_registry.with_locked([&](std::map<std::string, StageRuntime>& registry) {
        auto it = registry.find(label);
        if (it == registry.end())
            return Route::Send;
        StageRuntime& stage = it->second;
        stage.page_idle_since.reset();
        stage.page_busy_until = now + StagePageLinger;
        if (stage.page == StagePageState::Ready)
            return Route::Send;
        // At the limit the oldest event gives way, so the newest are kept in their order.
        if (stage.held_events.size() >= MaxHeldStageEvents)
            stage.held_events.erase(stage.held_events.begin());
        // `event` is copied because the load message below still names it; the payload can be
        // moved, since only the Send route uses it again.
        stage.held_events.push_back({ event, std::move(payload_json) });
        if (stage.page == StagePageState::Loading)
            return Route::Held;
        stage.page = StagePageState::Loading;
        return Route::Load;
    });
    if (route == Route::Send) {
        app.shell.emit_to(label, std::move(event), std::move(payload_json));
        return;
    }
    if (route == Route::Load) {
        log("stage {}: page loaded again (for {})", label, event);
        post_apply_stage_page(app, label);
    }
}

void on_stage_page_ready(App& app, const std::string& label)
{
    auto now = std::chrono::steady_clock::now();
    auto held = app.state().stage_registry.with_locked([&](std::map<std::string, StageRuntime>& registry) {
        std::vector<HeldStageEvent> out;
        auto it = registry.find(label);
        // A ready report arriving after the record went back to Unloaded is ignored, so it cannot
        // undo that decision.
        if (it == registry.end() || it->second.page == StagePageState::Unloaded)
            return out;
        StageRuntime& stage = it->second;
        stage.page = StagePageState::Ready;
        out = std::exchange(stage.held_events, {});
        // The busy time starts afresh here, since loading may have used up the one set when the
        // event was held.
        if (!out.empty())
            stage.page_busy_until = now + StagePageLinger;
        return out;
    });
    for (auto& event : held)
        app.shell.emit_to(label, std::move(event.event), std::move(event.payload_json));
}

} // namespace kobalune
