/*
 * Edits overlays that are already in the shared list. An operation that names an overlay looks it
 * up by id under the state lock, and an unknown id ends the call with an error before anything is
 * tracked or broadcast. Placement records run alongside the list: duplicating starts one,
 * replacing ends one and starts another, and removing ends it. The age of an ended record becomes
 * the duration sent with "character_removed", so a record has to be taken in the same hold of the
 * lock that changes its overlay.
 */
#include "overlays/operations.h"

#include "model/character.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/time.h"
#include "base/uuid.h"
#include "overlays/broadcast.h"
#include "state/displays.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kobalune {

namespace {

// Only a coarse bound on x and y, applied before clamp_into_display fits the overlay to its
// display.
constexpr double PositionLimit = 100000;
constexpr double MinOpacity = 0.1;
constexpr double MaxOpacity = 1;
constexpr double MinSpeed = 0.25;
constexpr double MaxSpeed = 4;
// A duplicate lands up and to the right of its original, so both stay visible.
constexpr double DuplicateOffsetX = 32;
constexpr double DuplicateOffsetY = -24;

const Error OverlayNotFound { "Overlay not found" };

/// A number from a page, kept in [low, high]; NaN and infinities take `fallback`.
double bounded(double value, double low, double high, double fallback)
{
    // This test has to come before the clamp: NaN compares false with both bounds, so std::clamp
    // would hand it back unchanged. Infinities take the fallback too, so with the low end as
    // fallback an infinite size becomes the smallest one, not the largest.
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}

Json duration_props(uint64_t duration_ms)
{
    return Json { { "durationMs", duration_ms } };
}

Json source_props(std::string_view source)
{
    return Json { { "source", std::string(source) } };
}

// Removes the record as it reads it, so one stay on screen is counted once; an id without a record
// gives nullopt, which placement_age_ms turns into 0.
std::optional<Placement> take_placement(CoreState& state, const std::string& id)
{
    auto it = state.placements.find(id);
    if (it == state.placements.end())
        return std::nullopt;
    // Copied before the erase, which invalidates the iterator.
    Placement placement = it->second;
    state.placements.erase(it);
    return placement;
}

} // namespace

uint64_t placement_age_ms(const std::optional<Placement>& placement, SteadyTime now)
{
    // A record that is not older than `now` counts as 0; a negative age cast to unsigned would
    // become a huge number.
    if (!placement || now <= placement->placed_at)
        return 0;
    // The cast truncates, so 2.7 ms gives 2.
    auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - placement->placed_at);
    return static_cast<uint64_t>(age.count());
}

Result<OverlayInstance> update_overlay(App& app, std::string_view id, const OverlayPatch& patch)
{
    auto updated = app.state().state.with_locked([&](CoreState& state) -> Result<OverlayInstance> {
        bool display_known = patch.display_id && find_display(state.displays, *patch.display_id);
        OverlayInstance* overlay = find_overlay(state, id);
        if (!overlay)
            return OverlayNotFound;
        if (patch.x)
            overlay->x = bounded(*patch.x, -PositionLimit, PositionLimit, -PositionLimit);
        if (patch.y)
            overlay->y = bounded(*patch.y, -PositionLimit, PositionLimit, -PositionLimit);
        // Bounded first and rounded after, so the rounding never sees a non-finite number: 150.5
        // is stored as 151.
        if (patch.size)
            overlay->size = round_half_away(bounded(*patch.size, MinOverlaySize, MaxOverlaySize, MinOverlaySize));
        if (patch.opacity)
            overlay->opacity = bounded(*patch.opacity, MinOpacity, MaxOpacity, MinOpacity);
        if (patch.speed)
            overlay->speed = bounded(*patch.speed, MinSpeed, MaxSpeed, MinSpeed);
        if (patch.mirror)
            overlay->mirror = *patch.mirror;
        if (patch.paused)
            overlay->paused = *patch.paused;
        if (patch.click_through)
            overlay->click_through = *patch.click_through;
        if (patch.locked)
            overlay->locked = *patch.locked;
        if (patch.always_on_top)
            overlay->always_on_top = *patch.always_on_top;
        // Pet mode needs something to run: a character without an enabled
        // behaviour keeps it off whatever the page asks.
        if (patch.pet_mode)
            overlay->pet_mode = *patch.pet_mode && behaviors_enabled(overlay->source);
        // x and y keep their values and are read against the new display.
        if (display_known)
            overlay->display_id = *patch.display_id;
        std::string overlay_id = overlay->id;
        // Runs after every field is set, because the fit depends on the new position, size and
        // display together. The overlay is then looked up again, so the caller gets the position
        // as clamped, not as asked.
        clamp_into_display(state, overlay_id);
        return *find_overlay(state, overlay_id);
    });
    if (updated.is_error())
        return updated;
    broadcast(app, true);
    return updated;
}

Result<OverlayInstance> duplicate_overlay(App& app, std::string_view id)
{
    auto duplicate = app.state().state.with_locked([&](CoreState& state) -> Result<OverlayInstance> {
        const OverlayInstance* original = find_overlay(state, id);
        if (!original)
            return OverlayNotFound;
        // A full copy, so size, switches and display carry over from the original. It must be
        // taken before the push_back below, which may reallocate the list and leave `original`
        // dangling.
        OverlayInstance copy = *original;
        copy.id = new_uuid_v4();
        // An original at (100, 100) puts the copy at (132, 76) before clamping.
        copy.x += DuplicateOffsetX;
        copy.y += DuplicateOffsetY;
        copy.created_at = now_rfc3339_utc();
        // Kept apart because the copy is moved into the list, while its id is still needed for the
        // clamp and the placement record.
        std::string copy_id = copy.id;
        state.overlays.push_back(std::move(copy));
        clamp_into_display(state, copy_id);
        state.placements[copy_id] = Placement { std::chrono::steady_clock::now(), false };
        return state.overlays.back();
    });
    if (duplicate.is_error())
        return duplicate;
    app.state().track("character_added", duplicate->source.asset_id, source_props("duplicate"));
    broadcast(app, true);
    return duplicate;
}

Result<OverlayInstance> replace_overlay_source(App& app, std::string_view id, OverlaySource source)
{
    struct Replaced {
        OverlayInstance overlay;
        std::string old_asset_id;
        uint64_t duration_ms { 0 };
    };
    auto replaced = app.state().state.with_locked([&](CoreState& state) -> Result<Replaced> {
        auto flag = state.flags.find("pet_behaviors_enabled");
        // A missing flag counts as allowed; only an explicit false keeps pet mode off.
        bool pets_allowed = flag == state.flags.end() || flag->second;
        OverlayInstance* overlay = find_overlay(state, id);
        if (!overlay)
            return OverlayNotFound;
        Replaced out;
        out.old_asset_id = overlay->source.asset_id;
        // Reads `source` before the next line moves it away. The overlay's earlier pet mode is not
        // consulted, so a replacement can turn it on as well as off.
        overlay->pet_mode = behaviors_enabled(source) && pets_allowed;
        overlay->source = std::move(source);
        std::string overlay_id = overlay->id;
        // The new character's proportions give a new box to keep inside.
        clamp_into_display(state, overlay_id);
        // One reading of the clock ends the old character's stay and starts the new one's, so the
        // two neither overlap nor leave a gap: replaced 5000 ms after it was placed, the old one
        // reports 5000 and the new one counts from 0. The old record must be taken before the new
        // one is written under the same id.
        auto now = std::chrono::steady_clock::now();
        out.duration_ms = placement_age_ms(take_placement(state, overlay_id), now);
        state.placements[overlay_id] = Placement { now, false };
        out.overlay = *find_overlay(state, overlay_id);
        return out;
    });
    if (replaced.is_error())
        return replaced.release_error();
    Core& core = app.state();
    core.track("character_removed", replaced->old_asset_id, duration_props(replaced->duration_ms));
    core.track("character_added", replaced->overlay.source.asset_id, source_props("replace"));
    broadcast(app, true);
    return std::move(replaced->overlay);
}

Result<void> remove_overlay(App& app, std::string_view id)
{
    struct Removed {
        std::string asset_id;
        std::string slug;
        std::string id;
        uint64_t duration_ms { 0 };
    };
    auto removed = app.state().state.with_locked([&](CoreState& state) -> Result<Removed> {
        auto it = std::find_if(state.overlays.begin(), state.overlays.end(), [&](const OverlayInstance& o) { return o.id == id; });
        if (it == state.overlays.end())
            return OverlayNotFound;
        // Moved out before the erase, which destroys the list's element; the id, slug and asset id
        // are still needed afterwards.
        OverlayInstance overlay = std::move(*it);
        state.overlays.erase(it);
        // Must come before the return below, which moves overlay.id away.
        uint64_t duration_ms = placement_age_ms(take_placement(state, overlay.id), std::chrono::steady_clock::now());
        return Removed { std::move(overlay.source.asset_id), std::move(overlay.source.slug), std::move(overlay.id), duration_ms };
    });
    if (removed.is_error())
        return removed.release_error();
    log("overlay removed: {} ({})", removed->slug, removed->id);
    app.state().track("character_removed", removed->asset_id, duration_props(removed->duration_ms));
    broadcast(app, true);
    return {};
}

void remove_all_overlays(App& app)
{
    auto removed = app.state().state.with_locked([](CoreState& state) {
        std::vector<OverlayInstance> overlays = std::exchange(state.overlays, {});
        // Read once, so every overlay's stay ends at the same moment.
        auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<std::string, uint64_t>> noted;
        noted.reserve(overlays.size());
        for (auto& overlay : overlays)
            noted.emplace_back(std::move(overlay.source.asset_id), placement_age_ms(take_placement(state, overlay.id), now));
        // Records of ids no longer in the list go too.
        state.placements.clear();
        return noted;
    });
    // Tracked after the lock is released, one event for each overlay that was in the list; an
    // empty list sends none.
    for (auto& [asset_id, duration_ms] : removed)
        app.state().track("character_removed", asset_id, duration_props(duration_ms));
    broadcast(app, true);
}

} // namespace kobalune
