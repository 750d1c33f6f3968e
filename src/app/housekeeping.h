#pragma once

// The once-a-second housekeeping of the running program: what no event
// tells it. It reads the user's environment (idle time, power, a full-screen
// application) and hands it to the stage pages, hides the overlays while a
// full-screen application runs (when the user wants that), notices display
// changes, reports overlays that stayed on screen for a minute, starts the
// periodic upload, flag refresh and update check, sweeps the frames files
// nothing has used for a month, and times the break reminders. Between
// passes the loop frees the payload buffers that a burst of changes left
// (base/text_buffers.h).
//
// A pass is a function of its tick number and the instant it runs at, with
// the readings and the work it hands on injected, so that tests run
// thousands of passes without waiting. Ticks are counted, not timed: each
// pass is a second of sleep followed by its own work.

#include "state/app.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/monitors.h"
#include "platform/power.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kobalune {

/// The kobalune://env payload: {"idleMs","battery","onBattery","fullscreenApp"};
/// battery is null when absent or not finite.
OrderedJson to_json(const EnvInfo& env);

/// The reading that the power status and the other two readings make:
/// onBattery when the line is reported offline, the battery charge only then
/// and only when it is known and below 101.
EnvInfo make_env_info(const platform::PowerStatus& power, bool fullscreen_app, uint64_t idle_ms);

// The schedule, by tick number (1 on the first pass).

/// The environment step: every second pass while stage windows exist.
bool is_environment_tick(uint64_t n, bool has_stage_windows);
/// The display step: every third pass, while stage windows exist or no
/// display is known yet.
bool is_display_tick(uint64_t n, bool has_stage_windows, bool displays_empty);
/// The usage upload: every 30th pass.
bool is_upload_tick(uint64_t n);
/// The update check: the 20th pass, then every 21,600th (about six hours).
bool is_update_check_tick(uint64_t n);
/// The sweep of the frames folder: the 600th pass (ten minutes after the
/// start, once its own work is done), then every 86,400th (about a day).
bool is_frames_sweep_tick(uint64_t n);
/// The flag refresh comes this long after the previous one the loop started
/// (the first an hour after the loop starts; start-up fetches its own).
inline constexpr std::chrono::seconds FlagRefreshInterval { 3600 };
/// An overlay counts as used once it has been on screen this long.
inline constexpr std::chrono::seconds CharacterUsedAfter { 60 };

// The break-reminder timer.

inline constexpr uint64_t BreakAbsenceMs = 300'000; ///< longer away counts as a break
inline constexpr uint64_t BreakActiveIdleMs = 60'000; ///< shorter idle counts as activity
inline constexpr uint64_t TickMs = 1000;

/// Where the timer stands after a pass.
enum class BreakTimer {
    Stopped, ///< switched off, nothing on screen, hidden, or the user was away
    Waiting, ///< counting (snoozed, not long enough yet, or held while busy)
    Due, ///< the reminder is to be shown now
};

/// Whether the timer runs at all: reminders on, an overlay on screen, nothing
/// hidden. While it does not, the count stands still.
bool is_break_timer_running(const CoreState& state);

/// Advances the break timer by one pass: counts a second of activity while
/// the user is active, starts again after an absence of more than five
/// minutes, and says whether the reminder is due (respecting the snooze and
/// quietWhenBusy). Call with the state lock held; `idle_ms` is the current
/// idle reading.
BreakTimer advance_break_timer(CoreState& state, uint64_t idle_ms, SteadyTime now);

/// The readings a pass takes and the work it hands on. The program's come
/// from `default_housekeeping_hooks`; a test puts in its own.
struct HousekeepingHooks {
    std::function<platform::PowerStatus()> power_status;
    std::function<bool()> is_fullscreen_app_in_front;
    std::function<uint64_t()> idle_ms;
    std::function<std::vector<platform::Monitor>()> monitors;
    /// Start work on the task pool and return at once.
    std::function<void()> start_upload;
    std::function<void()> start_flag_refresh;
    std::function<void()> start_update_check;
    /// Deletes the frames files of the data folder unused for 30 days.
    std::function<void()> start_frames_sweep;
    /// Shows a due break reminder (the test mark off); takes its own locks.
    /// On success it has reset the timer itself; an error carries the reason.
    std::function<Result<void>()> show_break_reminder;
};

/// The hooks of the running program: readings from the shell, work on the
/// task pool.
HousekeepingHooks default_housekeeping_hooks(App& app);

/// What one pass did.
struct HousekeepingTick {
    uint64_t n { 0 };
    bool environment_step { false };
    bool display_step { false };
    size_t characters_used { 0 }; ///< placements reported in this pass
    bool upload_started { false };
    bool flag_refresh_started { false };
    BreakTimer break_timer { BreakTimer::Stopped };
    bool update_check_started { false };
    bool frames_sweep_started { false };
    bool stage_retry { false }; ///< a missing stage window was tried again
};

class Housekeeping {
public:
    /// `started_at` sets the flag timer.
    Housekeeping(App& app, SteadyTime started_at, HousekeepingHooks hooks);

    /// One pass, after the second's sleep: the tick number grows by one and
    /// every step due at it runs. Call with no lock held.
    HousekeepingTick step(SteadyTime now);

    uint64_t tick_number() const { return m_n; }

private:
    void environment_step();
    void display_step();
    size_t report_characters_used(SteadyTime now);
    BreakTimer break_step(SteadyTime now);
    bool retry_missing_stages();

    App& m_app;
    HousekeepingHooks m_hooks;
    uint64_t m_n { 0 };
    SteadyTime m_flag_timer;
    /// The last reason a due reminder could not be shown, so that a reason
    /// that repeats every second is logged once.
    std::optional<std::string> m_break_failure;
    /// When a missing stage window is tried again (tick number), and the
    /// wait that doubles after each failed try.
    uint64_t m_stage_retry_at { 0 };
    uint64_t m_stage_retry_delay { 0 };
};

/// The body of the thread kobalune-housekeeping: a pass every second until
/// the program quits (noticed within a second).
void housekeeping_loop(App& app);

} // namespace kobalune
