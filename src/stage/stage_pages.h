#pragma once

// A stage window's page exists only while it has something to do. In edit
// mode, while the page runs the characters, and while it shows a text (the
// break reminder's bubble, a tip, the mode's toast), the window has its web
// view; otherwise the view, and with it its web process, goes after a short
// linger, and the window stays, empty, with the characters drawn natively
// below it. When the page is needed again a new view loads it, and it asks
// for its stage as after a crash.
//
// The stage's record (StageRuntime: `page`, `held_events`) says which the
// page should be; the shell is brought in line on the main loop, so that
// requests from several threads end in the last one's state.

#include "state/app.h"
#include "state/core.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kobalune {

/// How long a page with nothing left to do is kept: the toast shown on
/// entering play mode (about 2 s) plays out first.
inline constexpr std::chrono::seconds StagePageLinger { 5 };

/// At most this many events wait for a page; the oldest go first.
inline constexpr size_t MaxHeldStageEvents = 32;

/// Why a stage's page is needed now ("edit mode", "its characters run in
/// the page", "its interface shows", "a text it shows"), or nothing when it
/// has nothing to do.
std::optional<std::string_view> stage_page_need(const StageRuntime& stage, Mode mode, SteadyTime now);

/// Unloads the pages that had nothing to do for StagePageLinger and loads
/// those that are needed again. Called after every synchronisation of the
/// stage windows and by the housekeeping loop; no lock held.
void update_stage_pages(App& app, SteadyTime now);

/// Sends a stage's page an event. A state push (events::is_state_push) goes
/// out as it is and is dropped while the page is unloaded. Any other event
/// shows something: it is sent at once to a page that asked for its stage,
/// and otherwise held until it has, loading the page if it was unloaded.
void emit_to_stage(App& app, const std::string& label, std::string event, std::string payload_json);

/// The stage's page asked for its stage (`stage_ready`): the events held for
/// it go out.
void on_stage_page_ready(App& app, const std::string& label);

} // namespace kobalune
