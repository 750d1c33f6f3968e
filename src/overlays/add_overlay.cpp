#include "overlays/add_overlay.h"

#include "model/character.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/time.h"
#include "base/uuid.h"
#include "overlays/broadcast.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kobalune {

namespace {

/// Distance of the starting spot from the work area's edges.
constexpr double Margin = 24;
/// Moves in all before the search settles for an occupied spot.
constexpr int MoveLimit = 60;

struct SearchStart {
    Point spot;
    double direction { -1 };
};

SearchStart search_start(const std::string& name, double W, double H, BoxSize box)
{
    double right = W - box.width - Margin;
    double bottom = H - box.height - Margin;
    if (name == "center")
        return { { (W - box.width) / 2, (H - box.height) / 2 }, +1 };
    if (name == "top-left")
        return { { Margin, Margin }, +1 };
    if (name == "top-right")
        return { { right, Margin }, -1 };
    if (name == "bottom-left")
        return { { Margin, bottom }, +1 };
    return { { right, bottom }, -1 };
}

/// Another overlay of the display stands within half of the new box of the
/// spot; only the new overlay's box counts.
bool is_occupied(const std::vector<OverlayInstance>& overlays, const std::string& display_id, Point spot, BoxSize box)
{
    return std::any_of(overlays.begin(), overlays.end(), [&](const OverlayInstance& other) {
        return other.display_id == display_id
            && std::abs(other.x - spot.x) < box.width / 2
            && std::abs(other.y - spot.y) < box.height / 2;
    });
}

} // namespace

double new_overlay_size(std::optional<double> wanted)
{
    double value = wanted.value_or(DefaultOverlaySize);
    if (!std::isfinite(value))
        return MinOverlaySize;
    return round_half_away(std::min(std::max(value, MinOverlaySize), MaxOverlaySize));
}

bool new_overlay_pet_mode(const OverlaySource& source, std::optional<bool> wanted, const std::map<std::string, bool>& flags)
{
    if (!behaviors_enabled(source))
        return false;
    if (wanted)
        return *wanted;
    auto flag = flags.find("pet_behaviors_enabled");
    return flag == flags.end() ? true : flag->second;
}

const DisplayInfo* choose_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& display_id, std::optional<PhysPoint> pointer)
{
    if (display_id) {
        if (auto* display = find_display(displays, *display_id))
            return display;
    }
    if (pointer) {
        if (auto* display = display_at(displays, *pointer))
            return display;
    }
    auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& display) { return display.primary; });
    if (primary != displays.end())
        return &*primary;
    return displays.empty() ? nullptr : &displays.front();
}

Point find_spot(const std::vector<OverlayInstance>& overlays, const DisplayInfo& display, BoxSize box, const std::optional<PositionInput>& position)
{
    if (position) {
        if (auto* point = std::get_if<Point>(&*position))
            return *point;
    }
    double W = display.work_area.width;
    double H = display.work_area.height;
    const std::string no_name;
    const std::string& name = position ? std::get<std::string>(*position) : no_name;
    SearchStart start = search_start(name, W, H, box);
    double column_step = start.direction * (0.8 * box.width + 12);
    double row_step = 0.8 * box.height + 12;

    // Every row tests its first spot even when it lies outside the work area;
    // each row either ends the search or makes at least one move, so the move
    // limit also bounds the number of rows, whatever the box's numbers are.
    int moves = 0;
    Point spot = start.spot;
    while (true) {
        spot.x = start.spot.x;
        while (true) {
            if (!is_occupied(overlays, display.id, spot, box))
                return spot;
            if (moves == MoveLimit)
                return spot;
            ++moves;
            spot.x += column_step;
            if (spot.x < 0 || spot.x + box.width > W)
                break;
        }
        // Rows always go upwards: a search that starts at the top row ends
        // with that row, and the new overlay then stands on the starting spot.
        spot.y -= row_step;
        if (spot.y < 0)
            return start.spot;
    }
}

Result<OverlayInstance> add_overlay(App& app, AddOverlayInput input)
{
    Core& core = app.state();

    // The desktop is asked before the lock is taken, so that no lock waits on
    // the display server; the monitors are only needed while the list is empty.
    std::optional<PhysPoint> pointer = cursor_pos(app.shell);
    bool needs_displays = core.state.with_locked([](CoreState& state) { return state.displays.empty(); });
    std::vector<platform::Monitor> monitors;
    if (needs_displays)
        monitors = app.shell.monitors();

    struct Added {
        OverlayInstance overlay;
        std::string display_id;
    };
    auto added = core.state.with_locked([&](CoreState& state) -> Result<Added> {
        if (state.displays.empty())
            refresh_displays(state, monitors);
        const DisplayInfo* display = choose_display(state.displays, input.display_id, pointer);
        if (!display)
            return Error { "No display found" };

        OverlayInstance overlay;
        overlay.id = new_uuid_v4();
        overlay.pet_mode = new_overlay_pet_mode(input.source, input.pet_mode, state.flags);
        overlay.size = new_overlay_size(input.size);
        BoxSize box = overlay_box(overlay.size, base_size(input.source));
        Point spot = find_spot(state.overlays, *display, box, input.position);
        overlay.source = std::move(input.source);
        overlay.display_id = display->id;
        overlay.x = spot.x;
        overlay.y = spot.y;
        overlay.opacity = 1;
        overlay.speed = 1;
        overlay.mirror = false;
        overlay.paused = false;
        overlay.click_through = false;
        overlay.locked = false;
        overlay.always_on_top = true;
        overlay.created_at = now_rfc3339_utc();

        std::string id = overlay.id;
        std::string display_id = display->id;
        state.overlays.push_back(std::move(overlay));
        clamp_into_display(state, id);
        state.placements[id] = Placement { std::chrono::steady_clock::now(), false };
        return Added { *find_overlay(state, id), std::move(display_id) };
    });
    if (added.is_error())
        return added.release_error();
    OverlayInstance result = std::move(added.value().overlay);

    core.track("character_added", result.source.asset_id, Json { { "source", input.via.value_or("library") } });
    log("overlay added: {} ({}) on {}", result.source.slug, result.id, added.value().display_id);
    broadcast(app, true);

    // The language is fixed now: a locale changed meanwhile does not change
    // the remaining tips.
    auto tips_language = core.state.with_locked([](CoreState& state) -> std::optional<bool> {
        if (state.tips_shown || (state.settings.onboarding_done && !state.first_run))
            return std::nullopt;
        state.tips_shown = true;
        return state.settings.locale != "en";
    });
    if (tips_language) {
        core.request_save("install");
        if (app.hooks.on_first_overlay)
            app.hooks.on_first_overlay(app, result.id, *tips_language);
    }
    return result;
}

} // namespace kobalune
