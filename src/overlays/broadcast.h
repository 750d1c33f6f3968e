#pragma once

// Publishing a change. Every operation that changes the overlays, the
// switches, the settings or the displays ends with one broadcast, which
// refreshes the flags the worker threads read, asks for the overlays to be
// saved when they changed, and brings every window up to date: each stage
// window gets the overlays it draws, the library window the whole state.
//
// Broadcasts from different threads may overlap and their events may reach a
// page out of order. Every payload therefore carries a revision, raised under
// the state lock each time a payload is built; a page applies a payload only
// when its revision is above the one it applied last.

#include "state/app.h"
#include "state/core.h"
#include "model/layers.h"
#include "model/names.h"
#include "model/overlay.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

/// What one stage window draws.
struct StageUpdate {
    std::vector<OverlayInstance> overlays;
    Mode mode { Mode::Edit };
    bool hidden { false }; ///< the user's switch or the full-screen auto-hide
    bool all_paused { false };
    AppSettings settings;
    uint64_t revision { 0 };
    /// The characters are drawn natively now; the page reports them (see stage_set_sprites).
    bool native_sprites { false };
    /// The greetings' and tips' bubbles are drawn natively too; the page reports them (see stage_set_bubbles).
    bool native_bubbles { false };
    /// The backend runs the characters (StageRuntime::cast_in_backend): the page leaves them still.
    bool cast_in_backend { false };
};

/// The next payload revision for the stage pages. The caller holds the state
/// lock, so revisions follow the order in which the state was read.
uint64_t next_stage_revision();

/// The update for the stage of this display and layer, from the locked state;
/// it takes a fresh revision.
StageUpdate stage_update_payload(const CoreState& state, std::string_view display_id, StageLayer layer);

/// The compact JSON of an update: overlays, mode, hidden, allPaused,
/// settings, revision, nativeSprites, nativeBubbles, castInBackend.
std::string serialize_stage_update(const StageUpdate& update);

/// Sends the library window the current application state, when it exists.
void emit_state(App& app);

/// Wakes the cursor thread so that it looks at the stages again at once.
void wake_cursor_thread(Core& core);

/// Publishes a change: saves the overlays when `persist`, then brings every
/// window up to date. No lock may be held by the caller.
void broadcast(App& app, bool persist);

} // namespace kobalune
