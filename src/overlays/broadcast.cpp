#include "overlays/broadcast.h"

#include "model/events.h"
#include "state/app_state.h"
#include "model/windows.h"

#include <atomic>
#include <utility>

namespace kobalune {

namespace {

// One counter for the whole process: revisions only need to grow, and a
// second Core (in tests) sharing it still sees them grow.
constinit std::atomic<uint64_t> s_stage_revision { 0 };

} // namespace

uint64_t next_stage_revision()
{
    return s_stage_revision.fetch_add(1, std::memory_order_relaxed) + 1;
}

StageUpdate stage_update_payload(const CoreState& state, std::string_view display_id, StageLayer layer)
{
    StageUpdate update;
    update.overlays = stage_overlays(state.overlays, display_id, layer);
    update.mode = state.mode;
    update.hidden = state.hidden || state.auto_hidden;
    update.all_paused = state.all_paused;
    update.settings = state.settings;
    update.revision = next_stage_revision();
    update.native_sprites = state.native_sprites == platform::SpriteSurfaceMode::Composited
        || (state.native_sprites == platform::SpriteSurfaceMode::Shaped && state.mode == Mode::Play);
    // Shaped, the stage's window is cut to what the page draws, bubbles included: they stay with the page.
    update.native_bubbles = state.native_sprites == platform::SpriteSurfaceMode::Composited;
    return update;
}

std::string serialize_stage_update(const StageUpdate& update)
{
    // The characters are most of the payload and rarely change: each is
    // written from the text its source keeps, not again for every payload.
    OrderedJson out = OrderedJson::object();
    out["overlays"] = to_json(update.overlays, CharacterJson::Placeholder);
    out["mode"] = mode_name(update.mode);
    out["hidden"] = update.hidden;
    out["allPaused"] = update.all_paused;
    out["settings"] = to_json(update.settings);
    out["revision"] = update.revision;
    out["nativeSprites"] = update.native_sprites;
    out["nativeBubbles"] = update.native_bubbles;
    out["castInBackend"] = update.cast_in_backend;
    WrittenValues characters;
    add_character_texts(out.at("overlays"), update.overlays, characters);
    return to_compact_text(out, characters);
}

void emit_state(App& app)
{
    if (!app.shell.has_window(LibraryLabel))
        return;
    // Copying the overlays shares their characters; the text is written
    // after the lock is released.
    auto [snapshot, overlays] = app.state().state.with_locked([&](CoreState& state) {
        return std::pair { build_app_state(state, app.state().app_version(), TokenVisibility::Shown, CharacterJson::Placeholder), state.overlays };
    });
    WrittenValues characters;
    add_character_texts(snapshot.at("overlays"), overlays, characters);
    app.shell.emit_to(std::string(LibraryLabel), events::State, to_compact_text(snapshot, characters));
}

void wake_cursor_thread(Core& core)
{
    core.cursor_parker.unpark();
}

void broadcast(App& app, bool persist)
{
    Core& core = app.state();
    core.state.with_locked([&](CoreState& state) {
        core.is_edit.exchange(state.mode == Mode::Edit);
        core.hidden_or_auto.exchange(state.hidden || state.auto_hidden);
    });
    if (persist)
        core.request_save("overlays");

    if (app.hooks.on_sync_stage_windows)
        app.hooks.on_sync_stage_windows(app);

    // Every stage payload is built in one hold of the lock and sent after it.
    auto updates = core.state.with_locked([&](CoreState& state) {
        std::vector<std::pair<std::string, StageUpdate>> out;
        out.reserve(state.stage_windows.size());
        for (auto& [label, window] : state.stage_windows)
            out.emplace_back(label, stage_update_payload(state, window.display_id, window.layer));
        core.stage_registry.with_locked([&](auto& registry) {
            for (auto& [label, update] : out) {
                auto it = registry.find(label);
                update.cast_in_backend = it != registry.end() && it->second.cast_in_backend;
            }
        });
        return out;
    });
    for (auto& [label, update] : updates)
        app.shell.emit_to(label, events::StageUpdate, serialize_stage_update(update));

    emit_state(app);
    if (app.hooks.on_refresh_tray)
        app.hooks.on_refresh_tray(app);
    wake_cursor_thread(core);
}

} // namespace kobalune
