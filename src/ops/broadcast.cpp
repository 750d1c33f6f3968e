#include "ops/broadcast.h"

#include "core/app_state.h"
#include "ops/library_window.h"

namespace kobalune {

void emit_state(App& app)
{
    if (!app.shell.has_window(LibraryLabel))
        return;
    auto snapshot = app.state().state.with_locked([&](CoreState& state) { return build_app_state(state, app.state().app_version(), TokenVisibility::Shown); });
    app.shell.emit_to(std::string(LibraryLabel), "kobalune://state", to_compact_text(snapshot));
}

void broadcast(App& app, bool persist)
{
    Core& core = app.state();
    if (persist)
        core.request_save("overlays");
    core.state.with_locked([&](CoreState& state) {
        core.is_edit = state.mode == "edit";
        core.hidden_or_auto = state.hidden || state.auto_hidden;
    });
    // FIXME: synchronise the stage windows and send each its update, refresh
    // the tray menu and wake the cursor thread, once those exist.
    emit_state(app);
}

} // namespace kobalune
