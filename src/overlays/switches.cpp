#include "overlays/switches.h"

#include "base/log.h"
#include "overlays/broadcast.h"

#include <string>

namespace kobalune {

Result<void> set_mode(App& app, std::string_view mode)
{
    if (mode != "edit" && mode != "play")
        return Error { "mode must be edit or play" };
    Core& core = app.state();
    bool changed = core.state.with_locked([&](CoreState& state) {
        bool differs = state.mode != mode;
        state.mode = std::string(mode);
        return differs;
    });
    // A drag cannot go on in play mode; clearing it even without a change
    // mends a flag that a lost pointer release left behind.
    if (mode == "play")
        core.drag_active.store(false);
    if (changed) {
        core.track("mode_changed", std::nullopt, Json { { "mode", std::string(mode) } });
        log("mode \u2192 {}", mode);
    }
    broadcast(app, true);
    return {};
}

void set_hidden(App& app, bool hidden)
{
    app.state().state.with_locked([&](CoreState& state) { state.hidden = hidden; });
    broadcast(app, false);
}

void toggle_hidden(App& app)
{
    app.state().state.with_locked([](CoreState& state) { state.hidden = !state.hidden; });
    broadcast(app, false);
}

void set_all_paused(App& app, bool paused)
{
    app.state().state.with_locked([&](CoreState& state) { state.all_paused = paused; });
    broadcast(app, true);
}

} // namespace kobalune
