#include "app/housekeeping.h"

#include "model/events.h"
#include "analytics/analytics.h"
#include "analytics/flags.h"
#include "base/log.h"
#include "base/text_buffers.h"
#include "breaks/break_reminder.h"
#include "frames/frame_cache.h"
#include "updates/update.h"
#include "overlays/broadcast.h"
#include "state/displays.h"
#include "stage/stage_pages.h"
#include "stage/stage_sprites.h"
#include "stage/stage_windows.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace kobalune {

OrderedJson to_json(const EnvInfo& env)
{
    OrderedJson out = OrderedJson::object();
    out["idleMs"] = env.idle_ms;
    if (env.battery && std::isfinite(*env.battery))
        out["battery"] = *env.battery;
    else
        out["battery"] = nullptr;
    out["onBattery"] = env.on_battery;
    out["fullscreenApp"] = env.fullscreen_app;
    return out;
}

EnvInfo make_env_info(const platform::PowerStatus& power, bool fullscreen_app, uint64_t idle_ms)
{
    EnvInfo env;
    env.idle_ms = idle_ms;
    env.on_battery = power.ac_online == false;
    if (env.on_battery && power.battery_percent && *power.battery_percent < 101)
        env.battery = power.battery_percent;
    env.fullscreen_app = fullscreen_app;
    return env;
}

bool is_environment_tick(uint64_t n, bool has_stage_windows)
{
    return has_stage_windows && n % 2 == 0;
}

bool is_display_tick(uint64_t n, bool has_stage_windows, bool displays_empty)
{
    return n % 3 == 0 && (has_stage_windows || displays_empty);
}

bool is_upload_tick(uint64_t n)
{
    return n % 30 == 0;
}

bool is_update_check_tick(uint64_t n)
{
    return n == 20 || n % 21'600 == 0;
}

bool is_frames_sweep_tick(uint64_t n)
{
    return n == 600 || n % 86'400 == 0;
}

bool is_break_timer_running(const CoreState& state)
{
    return state.settings.break_buddy.enabled && !state.overlays.empty() && !state.hidden && !state.auto_hidden;
}

BreakTimer advance_break_timer(CoreState& state, uint64_t idle_ms, SteadyTime now)
{
    const BreakBuddy& buddy = state.settings.break_buddy;
    // While nothing could show the reminder the count stands still.
    if (!is_break_timer_running(state))
        return BreakTimer::Stopped;
    if (idle_ms > BreakAbsenceMs) {
        state.active_ms = 0;
        return BreakTimer::Stopped;
    }
    // A minute or more without input neither counts as work nor as a break.
    if (idle_ms < BreakActiveIdleMs)
        state.active_ms += TickMs;
    // A snooze that has run out is left in place; it no longer holds anything.
    if (state.snoozed_until && now < *state.snoozed_until)
        return BreakTimer::Waiting;
    uint64_t interval_min = std::clamp<uint32_t>(buddy.interval_min, 20, 120);
    if (state.active_ms < interval_min * 60'000)
        return BreakTimer::Waiting;
    if (buddy.quiet_when_busy) {
        bool fullscreen = state.last_env && state.last_env->fullscreen_app;
        if (fullscreen || idle_ms > BreakActiveIdleMs)
            return BreakTimer::Waiting;
    }
    return BreakTimer::Due;
}

HousekeepingHooks default_housekeeping_hooks(App& app)
{
    HousekeepingHooks hooks;
    hooks.power_status = [&app] { return app.shell.power_status(); };
    hooks.is_fullscreen_app_in_front = [&app] { return app.shell.is_fullscreen_app_in_front(); };
    hooks.idle_ms = [&app] { return app.shell.idle_ms(); };
    hooks.monitors = [&app] { return app.shell.monitors(); };
    // The network work runs on the task pool; the loop never waits for it.
    hooks.start_upload = [&app] { app.tasks.spawn([core = app.core] { flush_analytics(*core); }); };
    hooks.start_flag_refresh = [&app] { app.tasks.spawn([core = app.core] { fetch_flags(*core); }); };
    hooks.start_update_check = [&app] { app.tasks.spawn([&app] { (void)run_update_check(app); }); };
    hooks.start_frames_sweep = [&app] {
        app.tasks.spawn([folder = app.state().data_dir() / frames::FramesFolderName] {
            // Strips in use are touched by their cache at least hourly, so they are never this old.
            auto gone = frames::remove_unused_frames(folder, std::filesystem::file_time_type::clock::now());
            if (!gone.empty())
                log("deleted {} frames files that nothing used for 30 days", gone.size());
        });
    };
    hooks.show_break_reminder = [&app] { return show_break_reminder(app, false); };
    return hooks;
}

Housekeeping::Housekeeping(App& app, SteadyTime started_at, HousekeepingHooks hooks)
    : m_app(app)
    , m_hooks(std::move(hooks))
    , m_flag_timer(started_at)
{
}

HousekeepingTick Housekeeping::step(SteadyTime now)
{
    Core& core = m_app.state();
    HousekeepingTick tick;
    tick.n = ++m_n;

    bool has_stage_windows = core.stage_registry.with_locked([](auto& registry) { return !registry.empty(); });
    bool displays_empty = core.state.with_locked([](CoreState& state) { return state.displays.empty(); });

    if (is_environment_tick(tick.n, has_stage_windows)) {
        environment_step();
        tick.environment_step = true;
    }

    if (is_display_tick(tick.n, has_stage_windows, displays_empty)) {
        display_step();
        tick.display_step = true;
    }

    if (tick.n % 3 == 0)
        tick.stage_retry = retry_missing_stages();

    tick.characters_used = report_characters_used(now);

    update_stage_pages(m_app, now);

    if (is_upload_tick(tick.n) && m_hooks.start_upload) {
        m_hooks.start_upload();
        tick.upload_started = true;
    }

    if (std::chrono::duration_cast<std::chrono::seconds>(now - m_flag_timer) >= FlagRefreshInterval) {
        m_flag_timer = now;
        if (m_hooks.start_flag_refresh) {
            m_hooks.start_flag_refresh();
            tick.flag_refresh_started = true;
        }
    }

    if (is_frames_sweep_tick(tick.n) && m_hooks.start_frames_sweep) {
        m_hooks.start_frames_sweep();
        tick.frames_sweep_started = true;
    }

    tick.break_timer = break_step(now);

    if (is_update_check_tick(tick.n)) {
        bool auto_update = core.state.with_locked([](CoreState& state) { return state.settings.auto_update; });
        if (auto_update && m_hooks.start_update_check) {
            m_hooks.start_update_check();
            tick.update_check_started = true;
        }
    }
    return tick;
}

bool Housekeeping::retry_missing_stages()
{
    bool missing = m_app.state().state.with_locked([](CoreState& state) { return has_missing_stage(state); });
    if (!missing) {
        m_stage_retry_delay = 0;
        m_stage_retry_at = 0;
        return false;
    }
    if (m_n < m_stage_retry_at)
        return false;
    if (m_stage_retry_delay == 0)
        log("a stage window is missing; trying to create it again");
    // Every third second at first, then less often, up to once a minute.
    m_stage_retry_delay = std::min<uint64_t>(m_stage_retry_delay == 0 ? 3 : m_stage_retry_delay * 2, 60);
    m_stage_retry_at = m_n + m_stage_retry_delay;
    sync_stage_windows(m_app);
    return true;
}

void Housekeeping::environment_step()
{
    Core& core = m_app.state();

    // Other programs (and the toolkit) may take the stage windows' input
    // regions and stacking away; they are put back from what the cursor
    // thread decided last.
    bool hidden = core.hidden_or_auto.load();
    struct Style {
        platform::NativeWindow handle;
        bool is_top;
        bool click_through;
        std::vector<PhysRect> region;
        std::string label;
    };
    auto styles = core.stage_registry.with_locked([](auto& registry) {
        std::vector<Style> out;
        for (auto& [label, stage] : registry)
            out.push_back({ stage.handle, stage.is_top, stage.ignore_cursor_events, stage.input_rects, label });
        return out;
    });
    for (auto& style : styles) {
        if (style.handle == 0)
            continue;
        if (m_app.shell.is_click_through(style.handle) != style.click_through)
            log_if_error(m_app.shell.set_click_through(style.handle, style.click_through, style.region), "restyle stage: click-through");
        if (!hidden && style.is_top) {
            log_if_error(m_app.shell.set_topmost(style.handle), "restyle stage: keep on top");
            if (m_app.sprites)
                m_app.sprites->restack(style.label);
        }
    }

    // The readings are taken with no lock held; they wait on the system.
    auto power = m_hooks.power_status ? m_hooks.power_status() : platform::PowerStatus {};
    bool fullscreen_app = m_hooks.is_fullscreen_app_in_front && m_hooks.is_fullscreen_app_in_front();
    uint64_t idle_ms = m_hooks.idle_ms ? m_hooks.idle_ms() : 0;
    EnvInfo env = make_env_info(power, fullscreen_app, idle_ms);

    auto [changed, auto_hidden, labels] = core.state.with_locked([&](CoreState& state) {
        bool hide = env.fullscreen_app && state.settings.hide_in_fullscreen;
        bool was_hidden = std::exchange(state.auto_hidden, hide);
        state.last_env = env;
        std::vector<std::string> labels;
        labels.reserve(state.stage_windows.size());
        for (auto& [label, stage] : state.stage_windows)
            labels.push_back(label);
        return std::make_tuple(was_hidden != hide, hide, std::move(labels));
    });

    // Every reading goes out, changed or not; a stage that is gone drops it.
    std::string payload = to_compact_text(to_json(env));
    for (auto& label : labels)
        m_app.shell.emit_to(label, events::Env, payload);

    if (changed) {
        log("fullscreen app {} \u2192 overlays {}", env.fullscreen_app, auto_hidden ? "auto-hidden" : "restored");
        broadcast(m_app, false);
    }
}

void Housekeeping::display_step()
{
    Core& core = m_app.state();
    // Read with no lock held: the reading waits on the display server.
    auto monitors = m_hooks.monitors ? m_hooks.monitors() : std::vector<platform::Monitor> {};
    bool changed = core.state.with_locked([&](CoreState& state) { return refresh_displays(state, monitors); });
    if (!changed)
        return;
    log("display layout changed, re-laying out stages");
    // Overlays may have moved to another display or been clamped: save them.
    broadcast(m_app, true);
}

size_t Housekeeping::report_characters_used(SteadyTime now)
{
    Core& core = m_app.state();
    auto asset_ids = core.state.with_locked([&](CoreState& state) {
        std::vector<std::string> overlay_ids;
        for (auto& [overlay_id, placement] : state.placements) {
            if (placement.reported)
                continue;
            // Whole seconds, so an overlay placed 59.9 s ago waits one more pass.
            if (std::chrono::duration_cast<std::chrono::seconds>(now - placement.placed_at) < CharacterUsedAfter)
                continue;
            placement.reported = true;
            overlay_ids.push_back(overlay_id);
        }
        std::vector<std::string> asset_ids;
        for (auto& overlay_id : overlay_ids) {
            auto overlay = std::find_if(state.overlays.begin(), state.overlays.end(), [&](const OverlayInstance& o) { return o.id == overlay_id; });
            if (overlay != state.overlays.end())
                asset_ids.push_back(overlay->source.asset_id);
        }
        return asset_ids;
    });
    for (auto& asset_id : asset_ids)
        core.track("character_used", asset_id);
    return asset_ids.size();
}

BreakTimer Housekeeping::break_step(SteadyTime now)
{
    Core& core = m_app.state();
    // The idle reading asks the display server; skip it while the timer
    // cannot run anyway (the usual case: reminders are off by default).
    bool may_run = core.state.with_locked([](CoreState& state) { return is_break_timer_running(state); });
    if (!may_run) {
        m_break_failure.reset();
        return BreakTimer::Stopped;
    }
    uint64_t idle_ms = m_hooks.idle_ms ? m_hooks.idle_ms() : 0;
    BreakTimer timer = core.state.with_locked([&](CoreState& state) { return advance_break_timer(state, idle_ms, now); });
    if (timer != BreakTimer::Due) {
        m_break_failure.reset();
        return timer;
    }
    if (!m_hooks.show_break_reminder)
        return timer;

    auto shown = m_hooks.show_break_reminder();
    if (!shown.is_error()) {
        m_break_failure.reset();
        return timer;
    }
    // The reminder stays due and is tried again every pass; the reason is
    // worth one line, not one a second.
    if (m_break_failure != shown.error().message) {
        log("break reminder skipped: {}", shown.error().message);
        m_break_failure = shown.error().message;
    }
    return timer;
}

void housekeeping_loop(App& app)
{
    Core& core = app.state();
    Housekeeping housekeeping(app, std::chrono::steady_clock::now(), default_housekeeping_hooks(app));
    while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (core.quitting.load())
            return;
        auto now = std::chrono::steady_clock::now();
        housekeeping.step(now);
        // The payload buffers kept for a burst of changes go once it is over.
        drop_idle_text_buffers(now);
    }
}

} // namespace kobalune
