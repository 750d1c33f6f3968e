#pragma once

// The application handle that every handler, task and thread holds: the
// shell, the two work pools and the shared Core. It is made once in main and
// lives until the process ends.

#include "state/core.h"
#include "platform/platform.h"
#include "base/pools.h"

#include <functional>
#include <memory>
#include <string>

namespace kobalune {

struct App;
class StageSprites;
class StageCast;

/// What the layers above install at start-up for the layers below them,
/// which may not include them. Each hook may be empty (a test that builds a
/// bare App); the caller then skips that step.
struct AppHooks {
    /// Brings the set of stage windows in line with the overlays (the stage
    /// layer's sync_stage_windows), called by broadcast.
    std::function<void(App&)> on_sync_stage_windows;
    /// Rebuilds the tray menu from the state (the menus' refresh_tray), called
    /// by broadcast.
    std::function<void(App&)> on_refresh_tray;
    /// The first overlay a new user put on screen: shows it the first-run
    /// tips (the stage layer's start_tips), called by add_overlay.
    std::function<void(App&, std::string overlay_id, Language language)> on_first_overlay;
};

struct App {
    platform::Shell& shell;
    WorkPool& tasks;    ///< command tasks and network work
    WorkPool& blocking; ///< the blocking bodies
    /// Set by setup before any thread starts or any page can call.
    std::shared_ptr<Core> core;
    /// Installed by install_app_hooks before any thread starts.
    AppHooks hooks {};
    /// The characters drawn natively, where this desktop can (set by setup
    /// before any page can call); null: every stage page draws its own.
    std::shared_ptr<StageSprites> sprites {};
    /// Runs the characters of the stages its pages need not run (set by
    /// setup with the sprites); null: every stage page runs its own.
    std::shared_ptr<StageCast> cast {};

    Core& state() const { return *core; }
};

} // namespace kobalune
