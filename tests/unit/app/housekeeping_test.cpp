/*
 * Drives the program's once-a-second background pass with invented times, so that hours of
 * schedule run without waiting. The fixture builds a program on a headless shell, replaces the
 * hooks for network work, the frames sweep and the break reminder with recorders, and has run()
 * feed consecutive passes to Housekeeping::step. Tests change the shell's readings or the locked
 * core state between passes, then look at the returned tick, the state, the log and the events
 * sent. The schedule predicates, the break timer, the battery fields and the full-screen rules are
 * also tested directly as plain functions, without a running program.
 */
#include "app/housekeeping.h"

#include "state/displays.h"
#include "stage/stage_windows.h"

#include "platform/fullscreen.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

namespace kobalune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RunningShell;

OverlayInstance overlay_with_asset(std::string id, std::string asset_id)
{
    OverlayInstance overlay;
    overlay.id = std::move(id);
    overlay.source.asset_id = std::move(asset_id);
    return overlay;
}

/// A running program around a Housekeeping whose network work and break
/// reminder are counted instead of done. The readings come from the headless
/// shell unless a test replaces them.
class HousekeepingTest : public ::testing::Test {
protected:
    // The real clock is read once; run() and the direct step() calls pass times counted from this
    // start.
    HousekeepingTest()
        : m_start(std::chrono::steady_clock::now())
    {
    }

    App& app() { return m_running.app(); }
    Core& core() { return app().state(); }
    platform::HeadlessShell& shell() { return m_running.shell(); }

    HousekeepingHooks hooks()
    {
        // Starts from the default hooks, so whatever is not replaced below still works on the
        // running app. The replacements record the pass number and start nothing.
        auto hooks = default_housekeeping_hooks(app());
        hooks.start_upload = [this] { uploads.push_back(m_current_tick); };
        hooks.start_flag_refresh = [this] { flag_refreshes.push_back(m_current_tick); };
        hooks.start_update_check = [this] { update_checks.push_back(m_current_tick); };
        hooks.start_frames_sweep = [this] { frames_sweeps.push_back(m_current_tick); };
        hooks.show_break_reminder = [this]() -> Result<void> {
            ++reminder_calls;
            // Prepared results are used up in order, one for each call. Once the queue is empty
            // every call succeeds, so a test that prepares nothing sees reminders that work.
            if (reminder_results.empty())
                return {};
            auto result = reminder_results.front();
            reminder_results.pop_front();
            return result;
        };
        return hooks;
    }

    Housekeeping& housekeeping()
    {
        // Built on first use, which lets a test set up state and shell before Housekeeping exists.
        // Later calls return the same object, so pass numbers run on through a test.
        if (!m_housekeeping)
            m_housekeeping.emplace(app(), m_start, hooks());
        return *m_housekeeping;
    }

    /// Runs passes, one second apart, as the thread would; returns the last.
    HousekeepingTick run(uint64_t passes)
    {
        HousekeepingTick tick;
        for (uint64_t i = 0; i < passes; ++i) {
            // Set before step() because the hooks run inside it and record this value. Numbering
            // goes on from the last pass: run(2) followed by run(1) ends on pass 3.
            m_current_tick = housekeeping().tick_number() + 1;
            tick = housekeeping().step(m_start + std::chrono::seconds(m_current_tick));
        }
        return tick;
    }

    /// Puts an overlay that stays on top on the first display (one is made
    /// up when none is known), which gives it a stage window of its own.
    void add_stage_window()
    {
        // Displays that a test has already set up are kept; the made-up monitor comes in only when
        // the list is empty.
        bool no_display = core().state.with_locked([](CoreState& state) { return state.displays.empty(); });
        if (no_display) {
            const platform::Monitor monitor { "DP-1", true, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 }, 96 };
            // The shell and the core state get the same monitor. If only the state had it, the
            // next display pass would read something else from the shell and take it for a layout
            // change.
            shell().set_monitors({ monitor });
            core().state.with_locked([&](CoreState& state) { refresh_displays(state, { monitor }); });
        }
        // The label is worked out under the same lock that adds the overlay, and kept for the
        // window lookup below and for env_events().
        m_stage_label = core().state.with_locked([&](CoreState& state) {
            OverlayInstance overlay = overlay_with_asset("staged", "asset");
            overlay.display_id = state.displays.front().id;
            overlay.always_on_top = true;
            state.overlays.push_back(overlay);
            return stage_label(state, overlay.display_id, StageLayer::Top);
        });
        sync_stage_windows(app());
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(shell().window(m_stage_label).has_value());
    }

    /// As add_stage_window, when the shell is set to refuse the window.
    void add_stage_window_expecting_failure()
    {
        // The caller has to arm the shell's failures before calling this, as the synchronisation
        // below is the first to create the window. The overlay is not set to stay on top, so the
        // label is asked for the Normal layer.
        const platform::Monitor monitor { "DP-1", true, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 }, 96 };
        shell().set_monitors({ monitor });
        m_stage_label = core().state.with_locked([&](CoreState& state) {
            refresh_displays(state, { monitor });
            OverlayInstance overlay = overlay_with_asset("staged", "asset");
            overlay.display_id = "DP-1";
            state.overlays.push_back(overlay);
            return stage_label(state, overlay.display_id, StageLayer::Normal);
        });
        sync_stage_windows(app());
        ASSERT_FALSE(shell().window(m_stage_label).has_value());
    }

    std::vector<std::string> env_events()
    {
        // Lets the shell settle first, so that an event still on its way is not overlooked. The
        // result holds every env event the stage window has been sent, not just those since the
        // last call.
        shell().wait_idle();
        std::vector<std::string> payloads;
        for (auto& event : shell().events(m_stage_label)) {
            if (event.event == "kobalune://env")
                payloads.push_back(event.payload);
        }
        return payloads;
    }

    std::vector<Json> used_events()
    {
        // Copies the matching events out under the lock. The list keeps growing, so a second call
        // returns the earlier events too.
        return core().analytics_state.with_locked([](AnalyticsState& analytics) {
            std::vector<Json> found;
            for (auto& event : analytics.events) {
                if (event.value("name", "") == "character_used")
                    found.push_back(event);
            }
            return found;
        });
    }

    // These four lists hold the pass numbers on which each hook was called, in order.
    std::vector<uint64_t> uploads;
    std::vector<uint64_t> flag_refreshes;
    std::vector<uint64_t> update_checks;
    std::vector<uint64_t> frames_sweeps;
    int reminder_calls { 0 };
    std::deque<Result<void>> reminder_results;

    RunningShell m_running;
    SteadyTime m_start;
    std::string m_stage_label;
    // Only run() updates this; a test that calls step() itself leaves it as it was.
    uint64_t m_current_tick { 0 };
    // Declared last and so destroyed first, while the app it was built on still exists.
    std::optional<Housekeeping> m_housekeeping;
};

TEST(HousekeepingSchedule, PredicatesPickTheirTicks)
{
    struct Case {
        uint64_t n;
        bool environment; // with stage windows
        bool display; // with stage windows
        bool upload;
        bool update_check;
    };
    // With a stage window the environment is read on even ticks and the displays on multiples of
    // 3. Uploads fall on multiples of 30. The update check comes at 20 and then at multiples of
    // 21,600, so 40 and 60 have none.
    const Case cases[] = {
        { 1, false, false, false, false },
        { 2, true, false, false, false },
        { 3, false, true, false, false },
        { 6, true, true, false, false },
        { 20, true, false, false, true },
        { 30, true, true, true, false },
        { 40, true, false, false, false },
        { 60, true, true, true, false },
        { 21'599, false, false, false, false },
        { 21'600, true, true, true, true },
        { 43'200, true, true, true, true },
    };
    for (auto& c : cases) {
        EXPECT_EQ(is_environment_tick(c.n, true), c.environment) << c.n;
        EXPECT_FALSE(is_environment_tick(c.n, false)) << c.n;
        EXPECT_EQ(is_display_tick(c.n, true, false), c.display) << c.n;
        // Without a stage window the displays are read only while none is known.
        EXPECT_FALSE(is_display_tick(c.n, false, false)) << c.n;
        // The third argument says that no display is known. Then every third tick reads them, with
        // or without a stage.
        EXPECT_EQ(is_display_tick(c.n, false, true), c.n % 3 == 0) << c.n;
        EXPECT_EQ(is_upload_tick(c.n), c.upload) << c.n;
        EXPECT_EQ(is_update_check_tick(c.n), c.update_check) << c.n;
    }
}

TEST_F(HousekeepingTest, PeriodicWorkIsStartedOnSchedule)
{
    // Six hours of one-second passes: 21,600 / 30 gives the 720 uploads.
    run(21'600);
    ASSERT_EQ(uploads.size(), 720u);
    EXPECT_EQ(uploads[0], 30u);
    EXPECT_EQ(uploads[1], 60u);
    EXPECT_EQ(update_checks, (std::vector<uint64_t> { 20, 21'600 }));
    // Only the early sweep falls into these six hours; the next is due at 86,400.
    EXPECT_EQ(frames_sweeps, (std::vector<uint64_t> { 600 }));
    // The loop's first refresh comes an hour after it starts.
    EXPECT_EQ(flag_refreshes, (std::vector<uint64_t> { 3600, 7200, 10'800, 14'400, 18'000, 21'600 }));
}

TEST(HousekeepingSchedule, TheFramesFolderIsSweptTenMinutesInThenDaily)
{
    // 600 is a single early run and not a period, so 1200 has no sweep. Nor does the offset return
    // each day: 87,000 is 600 past the first full day and stays false.
    const std::pair<uint64_t, bool> cases[] = { { 1, false }, { 599, false }, { 600, true }, { 1200, false }, { 86'399, false }, { 86'400, true }, { 87'000, false },
        { 172'800, true } };
    for (auto [n, sweep] : cases)
        EXPECT_EQ(is_frames_sweep_tick(n), sweep) << n;
}

TEST_F(HousekeepingTest, TheSweepDeletesOnlyFramesFilesUnusedForThirtyDays)
{
    namespace fs = std::filesystem;
    fs::path folder = core().data_dir() / "frames";
    fs::create_directories(folder);
    auto now = fs::file_time_type::clock::now();
    // The ages lie one day on either side of the limit. The text file is as old as the two deleted
    // ones, so it shows that the name decides as well as the age.
    const std::pair<const char*, std::chrono::hours> files[] = {
        { "old.frames", std::chrono::hours(31 * 24) },
        { "old.frames.tmp-123", std::chrono::hours(31 * 24) },
        { "recent.frames", std::chrono::hours(29 * 24) },
        { "old-notes.txt", std::chrono::hours(31 * 24) },
    };
    for (auto [name, age] : files) {
        std::ofstream(folder / name) << "x";
        // The temporary stream above is closed by the end of its statement, so no later write can
        // overwrite the time set here.
        fs::last_write_time(folder / name, now - age);
    }
    // Calls the default hook directly, since the fixture's own version only counts.
    default_housekeeping_hooks(app()).start_frames_sweep();
    // The sweep runs on the task pool.
    for (int i = 0; i < 500 && (fs::exists(folder / "old.frames") || fs::exists(folder / "old.frames.tmp-123")); ++i)
        std::this_thread::sleep_for(10ms);
    // The wait ends after about 5 seconds, 500 rounds of 10 ms, so a sweep that does nothing fails
    // here instead of hanging the test.
    EXPECT_FALSE(fs::exists(folder / "old.frames"));
    EXPECT_FALSE(fs::exists(folder / "old.frames.tmp-123"));
    EXPECT_TRUE(fs::exists(folder / "recent.frames"));
    EXPECT_TRUE(fs::exists(folder / "old-notes.txt"));
}

TEST_F(HousekeepingTest, NoUpdateCheckWhileAutoUpdateIsOff)
{
    core().state.with_locked([](CoreState& state) { state.settings.auto_update = false; });
    // The same six hours that bring two checks while the setting is on.
    run(21'600);
    EXPECT_TRUE(update_checks.empty());
}

TEST_F(HousekeepingTest, WithoutStageWindowsOnlyTheDisplaysAreWatched)
{
    // No display known yet: the displays are read every third pass.
    auto tick = run(2);
    // Pass 2 is an even one, so only the lack of a stage window holds the environment step back.
    EXPECT_FALSE(tick.environment_step);
    EXPECT_FALSE(tick.display_step);
    tick = run(1);
    EXPECT_TRUE(tick.display_step);

    // Once a display is known and no stage exists, neither step runs.
    core().state.with_locked([](CoreState& state) {
        DisplayInfo display;
        display.id = "DP-1";
        state.displays.push_back(display);
    });
    // Would hide the overlays if the environment were read. The six passes are 4 to 9, which
    // include even ones and multiples of 3, so both schedules get their chance.
    shell().set_fullscreen_app_in_front(true);
    for (int i = 0; i < 6; ++i) {
        tick = run(1);
        EXPECT_FALSE(tick.environment_step) << tick.n;
        EXPECT_FALSE(tick.display_step) << tick.n;
    }
    core().state.with_locked([](CoreState& state) {
        EXPECT_FALSE(state.auto_hidden);
        // An empty last_env shows that no reading was stored at all, not merely that it had no
        // effect.
        EXPECT_FALSE(state.last_env.has_value());
    });
}

TEST_F(HousekeepingTest, ADisplayChangeIsSavedAndPublished)
{
    LogCapture log;
    auto layout_changes = [&] {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("display layout changed, re-laying out stages") != std::string::npos; });
    };
    // Empties the channel on each call instead of stopping at the first match, so the answer
    // covers just the time since the previous call.
    auto saved_overlays = [&] {
        bool saved = false;
        while (auto name = core().save_channel().try_receive())
            saved = saved || *name == "overlays";
        return saved;
    };
    const platform::Monitor primary { "DP-1", true, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 }, 96 };
    const platform::Monitor secondary { "HDMI-1", false, { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 }, 96 };
    // The secondary monitor is listed first on purpose: the state is expected to put the primary
    // one at the front.
    shell().set_monitors({ secondary, primary });
    core().state.with_locked([](CoreState& state) {
        OverlayInstance overlay = overlay_with_asset("o", "asset");
        overlay.display_id = "HDMI-1";
        overlay.x = 1200;
        overlay.y = 10;
        state.overlays.push_back(overlay);
    });
    // Drops whatever saves are already queued, so that the later answers belong to the display
    // passes.
    saved_overlays();

    // No display known yet: the third pass finds two.
    EXPECT_TRUE(run(3).display_step);
    core().state.with_locked([](CoreState& state) {
        ASSERT_EQ(state.displays.size(), 2u);
        EXPECT_EQ(state.displays[0].id, "DP-1");
        EXPECT_EQ(state.overlays[0].x, 1100); // fitted into the 1280-wide area
    });
    EXPECT_EQ(layout_changes(), 1);
    EXPECT_TRUE(saved_overlays());

    // With a stage on screen the same layout is read again and nothing follows.
    add_stage_window();
    // This is pass 6. The stage window went onto the first display, DP-1, and the two known
    // displays were left alone.
    EXPECT_TRUE(run(3).display_step);
    EXPECT_EQ(layout_changes(), 1);
    EXPECT_FALSE(saved_overlays());

    // The secondary display is unplugged: the next display pass moves the overlay.
    shell().set_monitors({ primary });
    // Passes 7 and 8 do not read the displays, so the overlay still names the unplugged one; pass
    // 9 then moves it.
    run(2);
    core().state.with_locked([](CoreState& state) { EXPECT_EQ(state.overlays[0].display_id, "HDMI-1"); });
    EXPECT_TRUE(run(1).display_step);
    core().state.with_locked([](CoreState& state) {
        EXPECT_EQ(state.displays.size(), 1u);
        EXPECT_EQ(state.overlays[0].display_id, "DP-1");
        // The position carries over unchanged, as 1100 still fits on the wider primary display.
        EXPECT_EQ(state.overlays[0].x, 1100);
        EXPECT_EQ(state.overlays[0].y, 10);
    });
    EXPECT_EQ(layout_changes(), 2);
    EXPECT_TRUE(saved_overlays());
}

TEST_F(HousekeepingTest, FullScreenAppHidesTheOverlaysWhileTheSettingIsOn)
{
    LogCapture log;
    add_stage_window();
    shell().set_fullscreen_app_in_front(true);
    shell().set_idle_ms(1234);

    // Pass 1 is odd, so the full-screen app goes unnoticed and no event is sent until pass 2.
    auto tick = run(1);
    EXPECT_FALSE(tick.environment_step);
    EXPECT_TRUE(env_events().empty());

    tick = run(1);
    EXPECT_TRUE(tick.environment_step);
    core().state.with_locked([](CoreState& state) {
        EXPECT_TRUE(state.auto_hidden);
        ASSERT_TRUE(state.last_env.has_value());
        EXPECT_TRUE(state.last_env->fullscreen_app);
        EXPECT_EQ(state.last_env->idle_ms, 1234u);
    });
    // The separate flag has to follow auto_hidden in both directions; the restore below checks the
    // way back.
    EXPECT_TRUE(core().hidden_or_auto.load());
    EXPECT_TRUE(log.contains("fullscreen app true \u2192 overlays auto-hidden"));
    // Compared as exact text, so the order of the keys and the explicit null for the battery are
    // part of what is tested.
    EXPECT_EQ(env_events(), (std::vector<std::string> { R"({"idleMs":1234,"battery":null,"onBattery":false,"fullscreenApp":true})" }));

    // The user switches the setting off while the game still runs.
    core().state.with_locked([](CoreState& state) { state.settings.hide_in_fullscreen = false; });
    // Passes 3 and 4; the even one sees the changed setting and brings the overlays back although
    // the app is still in front.
    run(2);
    EXPECT_FALSE(core().state.with_locked([](CoreState& state) { return state.auto_hidden; }));
    EXPECT_FALSE(core().hidden_or_auto.load());
    EXPECT_TRUE(log.contains("fullscreen app true \u2192 overlays restored"));

    // Nothing changes: the reading still goes out, the line does not.
    auto lines_before = log.lines().size();
    run(2);
    // One event each from passes 2, 4 and 6, sent whether or not the reading changed.
    EXPECT_EQ(env_events().size(), 3u);
    EXPECT_EQ(log.lines().size(), lines_before);

    // The game ends with the setting on again: nothing to hide, nothing logged.
    core().state.with_locked([](CoreState& state) { state.settings.hide_in_fullscreen = true; });
    // Setting and app both change before pass 8 reads them, so auto_hidden stays false throughout.
    // The log follows changes in hiding, not changes of the app in front.
    shell().set_fullscreen_app_in_front(false);
    run(2);
    EXPECT_FALSE(core().state.with_locked([](CoreState& state) { return state.auto_hidden; }));
    EXPECT_EQ(log.lines().size(), lines_before);
}

TEST(EnvInfo, PowerReadingsBecomeTheBatteryFields)
{
    struct Case {
        const char* name;
        platform::PowerStatus power;
        bool on_battery;
        std::optional<double> battery;
    };
    // A charge is passed on only while the line is known to be off: 80 when plugged in and 50 with
    // the line unknown both give no battery value. A charge of 101 is dropped too, yet on_battery
    // stays true.
    const Case cases[] = {
        { "plugged in", { true, 80.0 }, false, std::nullopt },
        { "on battery", { false, 42.0 }, true, 42.0 },
        { "on battery, charge unknown", { false, std::nullopt }, true, std::nullopt },
        { "line unknown", { std::nullopt, 50.0 }, false, std::nullopt },
        { "charge out of range", { false, 101.0 }, true, std::nullopt },
        { "nothing known", {}, false, std::nullopt },
    };
    for (auto& c : cases) {
        auto env = make_env_info(c.power, false, 0);
        EXPECT_EQ(env.on_battery, c.on_battery) << c.name;
        EXPECT_EQ(env.battery, c.battery) << c.name;
    }

    // A whole number is still written with its fraction, 42.0.
    EXPECT_EQ(to_compact_text(to_json(make_env_info({ false, 42.0 }, true, 7))), R"({"idleMs":7,"battery":42.0,"onBattery":true,"fullscreenApp":true})");
    EnvInfo not_finite;
    // JSON has no form for NaN, so a value set past make_env_info must come out as null.
    not_finite.battery = std::nan("");
    EXPECT_EQ(to_compact_text(to_json(not_finite)), R"({"idleMs":0,"battery":null,"onBattery":false,"fullscreenApp":false})");
}

TEST_F(HousekeepingTest, AnOverlayOnScreenForAMinuteIsReportedOnce)
{
    core().state.with_locked([&](CoreState& state) {
        // The two overlays are placed ten seconds apart, so their minutes end in different passes.
        state.overlays = { overlay_with_asset("a", "seed:kobalune-cat"), overlay_with_asset("b", "local:1") };
        state.placements["a"] = Placement { m_start };
        state.placements["b"] = Placement { m_start + 10s };
        // Removed before its minute was up; its placement outlived it.
        state.placements["gone"] = Placement { m_start };
    });

    // Calls step() with chosen times instead of going through run(): one millisecond short of the
    // minute nothing may be reported.
    EXPECT_EQ(housekeeping().step(m_start + 59s + 999ms).characters_used, 0u);
    EXPECT_TRUE(used_events().empty());

    // Exactly 60 seconds is enough. Overlay b has only 50 by now, and "gone" has its minute but no
    // overlay, so the count is 1.
    EXPECT_EQ(housekeeping().step(m_start + 60s).characters_used, 1u);
    auto events = used_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["assetId"], "seed:kobalune-cat");
    EXPECT_FALSE(events[0].contains("props"));

    // Overlay b was placed at 10 s: at 69 s it has 59 seconds, at 70 s its full minute.
    EXPECT_EQ(housekeeping().step(m_start + 69s).characters_used, 0u);
    EXPECT_EQ(housekeeping().step(m_start + 70s).characters_used, 1u);
    // Both are long past their minute, but a placement already reported is not counted again.
    EXPECT_EQ(housekeeping().step(m_start + 600s).characters_used, 0u);
    events = used_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["assetId"], "local:1");
    core().state.with_locked([](CoreState& state) {
        // Covers whichever placements are still in the map, so it does not settle whether the one
        // without an overlay was dropped or marked.
        for (auto& [id, placement] : state.placements)
            EXPECT_TRUE(placement.reported) << id;
    });
}

/// A state in which the break timer runs: enabled, one overlay, nothing hidden.
CoreState break_state(uint32_t interval_min = 50)
{
    // Whatever is not set here keeps its default: no activity counted, no snooze and no
    // environment reading.
    CoreState state;
    state.settings.break_buddy.enabled = true;
    state.settings.break_buddy.interval_min = interval_min;
    state.overlays.push_back(overlay_with_asset("a", "seed:kobalune-cat"));
    return state;
}

EnvInfo fullscreen_env()
{
    EnvInfo env;
    env.fullscreen_app = true;
    return env;
}

/// How many passes of an active user it takes until the reminder is due.
uint64_t passes_until_due(CoreState& state, SteadyTime now, uint64_t limit = 10'000)
{
    // Each pass reports an idle time of 0 and so adds a second of activity to the caller's state,
    // which stays changed afterwards. A result of 0 means the reminder was not due within the
    // limit.
    for (uint64_t pass = 1; pass <= limit; ++pass) {
        if (advance_break_timer(state, 0, now) == BreakTimer::Due)
            return pass;
    }
    return 0;
}

TEST(BreakTimer, StopsWhileNothingCouldShowTheReminder)
{
    struct Case {
        const char* name;
        void (*change)(CoreState&);
    };
    const Case cases[] = {
        { "switched off", [](CoreState& s) { s.settings.break_buddy.enabled = false; } },
        { "no overlay", [](CoreState& s) { s.overlays.clear(); } },
        { "hidden", [](CoreState& s) { s.hidden = true; } },
        { "auto-hidden", [](CoreState& s) { s.auto_hidden = true; } },
    };
    auto now = std::chrono::steady_clock::now();
    for (auto& c : cases) {
        auto state = break_state();
        // A count that differs from zero, so that both a reset and a further second would show.
        state.active_ms = 5000;
        c.change(state);
        EXPECT_EQ(advance_break_timer(state, 0, now), BreakTimer::Stopped) << c.name;
        // An absence would otherwise reset it; a stopped timer stands still.
        EXPECT_EQ(advance_break_timer(state, 400'000, now), BreakTimer::Stopped) << c.name;
        EXPECT_EQ(state.active_ms, 5000u) << c.name;
    }
}

TEST(BreakTimer, CountsActivityAndStartsAgainAfterAnAbsence)
{
    struct Case {
        uint64_t idle_ms;
        uint64_t active_after;
        BreakTimer timer;
    };
    // Idle below a minute adds 1000 ms. From 60,000 up to and including 300,000 the count stands
    // still, and one millisecond more sets it to zero and gives Stopped.
    const Case cases[] = {
        { 0, 11'000, BreakTimer::Waiting },
        { 59'999, 11'000, BreakTimer::Waiting },
        { 60'000, 10'000, BreakTimer::Waiting },
        { 300'000, 10'000, BreakTimer::Waiting },
        { 300'001, 0, BreakTimer::Stopped },
    };
    auto now = std::chrono::steady_clock::now();
    for (auto& c : cases) {
        auto state = break_state();
        state.active_ms = 10'000;
        EXPECT_EQ(advance_break_timer(state, c.idle_ms, now), c.timer) << c.idle_ms;
        EXPECT_EQ(state.active_ms, c.active_after) << c.idle_ms;
    }
}

TEST(BreakTimer, IsDueAfterTheIntervalOfActivity)
{
    struct Case {
        uint32_t interval_min;
        uint64_t passes;
    };
    // The interval is held to 20..120 minutes whatever the setting says.
    const Case cases[] = { { 50, 3000 }, { 20, 1200 }, { 5, 1200 }, { 120, 7200 }, { 500, 7200 } };
    // The same time is passed on every call: the interval is measured in counted passes, not by
    // the clock.
    auto now = std::chrono::steady_clock::now();
    for (auto& c : cases) {
        // An interval of 50 minutes takes 50 * 60 = 3000 passes of one second. A setting of 5 is
        // raised to 20 and gives 1200; 500 is lowered to 120 and gives 7200.
        auto state = break_state(c.interval_min);
        EXPECT_EQ(passes_until_due(state, now), c.passes) << c.interval_min;
    }

    // An absence of more than five minutes starts the count again.
    auto state = break_state(50);
    // Stops one pass short of the 3000. Without the reset that follows, the next active pass would
    // already be due.
    for (int i = 0; i < 2999; ++i)
        ASSERT_NE(advance_break_timer(state, 0, now), BreakTimer::Due);
    advance_break_timer(state, 300'001, now);
    EXPECT_EQ(passes_until_due(state, now), 3000u);
}

TEST(BreakTimer, WaitsOutASnoozeAndABusyUser)
{
    auto now = std::chrono::steady_clock::now();
    auto due_state = [&] {
        auto state = break_state(50);
        // 3,000,000 ms is the full 50 minutes, so only a snooze or a busy user can still hold the
        // reminder back.
        state.active_ms = 3'000'000;
        return state;
    };

    auto snoozed = due_state();
    // The snooze is over at its end time itself, not just after it. Activity goes on counting
    // meanwhile, hence 3,001,000.
    snoozed.snoozed_until = now + 1s;
    EXPECT_EQ(advance_break_timer(snoozed, 0, now), BreakTimer::Waiting);
    EXPECT_EQ(snoozed.active_ms, 3'001'000u);
    EXPECT_EQ(advance_break_timer(snoozed, 0, now + 1s), BreakTimer::Due);
    // The timer reads the snooze but does not clear it, even once it has run out.
    EXPECT_TRUE(snoozed.snoozed_until.has_value());

    auto busy = due_state();
    // The full-screen app holds the reminder back, and so does an idle time above 60,000 ms, each
    // by itself. Exactly 60,000 is still present enough for the reminder, though it no longer
    // counts as activity.
    busy.last_env = fullscreen_env();
    EXPECT_EQ(advance_break_timer(busy, 0, now), BreakTimer::Waiting);
    EXPECT_EQ(advance_break_timer(busy, 60'001, now), BreakTimer::Waiting);
    busy.last_env->fullscreen_app = false;
    EXPECT_EQ(advance_break_timer(busy, 60'001, now), BreakTimer::Waiting);
    EXPECT_EQ(advance_break_timer(busy, 60'000, now), BreakTimer::Due);

    auto not_quiet = due_state();
    // With the setting off neither reason applies: the app is full-screen and the user has been
    // idle for two minutes, yet the reminder is due.
    not_quiet.settings.break_buddy.quiet_when_busy = false;
    not_quiet.last_env = fullscreen_env();
    EXPECT_EQ(advance_break_timer(not_quiet, 120'000, now), BreakTimer::Due);
}

TEST_F(HousekeepingTest, AReminderThatCannotBeShownIsLoggedOncePerReason)
{
    LogCapture log;
    core().state.with_locked([](CoreState& state) {
        state = break_state(20);
        // 20 minutes in milliseconds, so the reminder is due from the first pass on.
        state.active_ms = 1'200'000;
    });
    // Three equal failures, a different one, then a success, each used by one pass.
    reminder_results = { Error { "no character on screen" }, Error { "no character on screen" }, Error { "no character on screen" }, Error { "stage not ready" }, Result<void> {} };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(run(1).break_timer, BreakTimer::Due);
    EXPECT_EQ(reminder_calls, 5);
    auto count = [&](std::string_view line) {
        auto lines = log.lines();
        // Compares whole lines, so each reason is counted apart from the other.
        return std::count(lines.begin(), lines.end(), std::string(line));
    };
    EXPECT_EQ(count("break reminder skipped: no character on screen"), 1);
    EXPECT_EQ(count("break reminder skipped: stage not ready"), 1);

    // After the reminder came up, the same failure is news again.
    reminder_results = { Error { "no character on screen" } };
    // The recording hook does not reset the activity count, so this sixth pass is due even after
    // the success.
    run(1);
    EXPECT_EQ(count("break reminder skipped: no character on screen"), 2);
}

TEST(FullScreenTest, OnlyAnotherProgramsWindowCoveringItsMonitorCounts)
{
    using platform::ActiveWindow;
    using platform::ScreenRect;
    using platform::WindowKind;
    constexpr uint32_t Own = 4242;
    const std::vector<ScreenRect> monitors { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } };
    struct Case {
        const char* name;
        std::optional<ActiveWindow> window;
        bool fullscreen;
    };
    // Either the full-screen state or a rectangle covering the window's monitor is enough, but our
    // own windows, the desktop and docks never count. An unknown process id is treated as another
    // program's. The window from 1800 to 3200 has 1280 of its pixels across on the second monitor,
    // so that one decides; with a height of 1000 it falls 24 short.
    const Case cases[] = {
        { "no active window", std::nullopt, false },
        { "full-screen state", ActiveWindow { 7, WindowKind::Normal, true, std::nullopt }, true },
        { "covers the first monitor", ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { 0, 0, 1920, 1080 } }, true },
        { "covers the second monitor", ActiveWindow { std::nullopt, WindowKind::Normal, false, ScreenRect { 1920, 0, 1280, 1024 } }, true },
        { "larger than its monitor", ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { -5, -5, 1930, 1090 } }, true },
        { "maximised below a panel", ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { 0, 30, 1920, 1050 } }, false },
        { "one pixel short", ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { 0, 0, 1919, 1080 } }, false },
        { "over both, covering the second", ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { 1800, 0, 1400, 1024 } }, true },
        { "over both, short of the second's bottom", ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { 1800, 0, 1400, 1000 } }, false },
        { "geometry unknown", ActiveWindow { 7, WindowKind::Normal, false, std::nullopt }, false },
        { "our own full-screen window", ActiveWindow { Own, WindowKind::Normal, true, ScreenRect { 0, 0, 1920, 1080 } }, false },
        { "our own covering window", ActiveWindow { Own, WindowKind::Normal, false, ScreenRect { 0, 0, 1920, 1080 } }, false },
        { "the desktop", ActiveWindow { 7, WindowKind::Desktop, false, ScreenRect { 0, 0, 3200, 1080 } }, false },
        { "a full-screen dock", ActiveWindow { 7, WindowKind::Dock, true, ScreenRect { 0, 0, 1920, 1080 } }, false },
    };
    for (auto& c : cases)
        EXPECT_EQ(platform::is_fullscreen_app(c.window, Own, monitors), c.fullscreen) << c.name;

    // Without any monitor only the window manager's word counts.
    EXPECT_FALSE(platform::is_fullscreen_app(ActiveWindow { 7, WindowKind::Normal, false, ScreenRect { 0, 0, 1920, 1080 } }, Own, {}));
    // The state alone decides here, without geometry or a monitor to compare.
    EXPECT_TRUE(platform::is_fullscreen_app(ActiveWindow { 7, WindowKind::Normal, true, std::nullopt }, Own, {}));
}

TEST(FullScreenTest, AWindowBelongsToTheMonitorItOverlapsMostOrIsClosestTo)
{
    using platform::ScreenRect;
    const std::vector<ScreenRect> monitors { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } };
    // From 1800 to 2200 the window has 120 pixels across on the first monitor and 280 on the
    // second. Moved 100 to the left it has 220 and 180, and the answer changes.
    EXPECT_EQ(platform::nearest_monitor({ 1800, 100, 400, 300 }, monitors), monitors[1]);
    EXPECT_EQ(platform::nearest_monitor({ 1700, 100, 400, 300 }, monitors), monitors[0]);
    // No overlap here, so distance decides: x 5000 is nearer to the second monitor, which ends at
    // 3200. The next window lies to the left of and below both and is nearer to the first.
    EXPECT_EQ(platform::nearest_monitor({ 5000, 0, 100, 100 }, monitors), monitors[1]);
    EXPECT_EQ(platform::nearest_monitor({ -500, 2000, 100, 100 }, monitors), monitors[0]);
    // An empty list gives no monitor, so callers have to handle an empty result.
    EXPECT_FALSE(platform::nearest_monitor({ 0, 0, 10, 10 }, {}).has_value());
}

} // namespace
} // namespace kobalune

namespace kobalune {
namespace {

TEST_F(HousekeepingTest, AMissingStageWindowIsTriedAgainWithBackOff)
{
    LogCapture log;
    // The first synchronisation and the first two retries fail.
    for (int i = 0; i < 18; ++i)
        shell().fail_next("create_stage_window");
    // The failures are armed before this call because its own synchronisation is the first to meet
    // them.
    add_stage_window_expecting_failure();
    // Tried again at pass 3, then 3 passes later, then 6 passes later.
    EXPECT_TRUE(run(3).stage_retry);
    // The retry at pass 6 fails as well and doubles the wait. Pass 9 therefore has none, and the
    // one at pass 12 creates the window.
    EXPECT_TRUE(run(3).stage_retry);
    EXPECT_FALSE(shell().window(m_stage_label).has_value());
    EXPECT_FALSE(run(3).stage_retry);
    EXPECT_TRUE(run(3).stage_retry);
    EXPECT_TRUE(shell().window(m_stage_label).has_value());
    auto lines = log.lines();
    // Three tries failed but the line appears once, so the retries do not fill the log.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& line) { return line.find("a stage window is missing") != std::string::npos; }), 1);
    // Once it exists nothing more is tried.
    EXPECT_FALSE(run(3).stage_retry);
}

} // namespace
} // namespace kobalune
