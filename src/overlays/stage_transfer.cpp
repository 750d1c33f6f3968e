/*
 * Moves a dropped overlay to the display under the pointer. The decision and the edit happen in
 * one hold of the state lock, which yields only an outcome; logging, clearing the drag flag and
 * broadcasting follow after the release.
 */
#include "overlays/stage_transfer.h"

#include "model/character.h"
#include "base/log.h"
#include "overlays/broadcast.h"
#include "state/displays.h"
#include "model/overlay.h"

namespace kobalune {

Result<void> stage_transfer(App& app, const std::string& overlay_id)
{
    Core& core = app.state();
    enum class Outcome {
        Unchanged, ///< no pointer or no display under it
        NotFound,
        SameDisplay,
        Moved,
    };
    // The pointer is read before the lock: it asks the display server.
    auto pointer = cursor_pos(app.shell);
    Outcome outcome = core.state.with_locked([&](CoreState& state) {
        if (!pointer)
            return Outcome::Unchanged;
        const DisplayInfo* target = display_at(state.displays, *pointer);
        if (!target)
            return Outcome::Unchanged;
        OverlayInstance* overlay = find_overlay(state, overlay_id);
        if (!overlay)
            return Outcome::NotFound;
        if (overlay->display_id == target->id)
            return Outcome::SameDisplay;

        // The size is the longer side, and the shorter one follows the base proportions: size 180
        // with a 200 by 100 base gives 180 by 90.
        NaturalSize base = base_size(overlay->source);
        double width = overlay->size;
        double height = overlay->size;
        // size × (bh / bw): the ratio first, so a huge base size cannot overflow.
        if (base.width >= base.height)
            height = overlay->size * (base.height / base.width);
        else
            width = overlay->size * (base.width / base.height);
        double scale = target->scale_factor > 0 ? target->scale_factor : 1.0;
        overlay->display_id = target->id;
        // Physical pixels from the work area's corner become logical units, then half the box is
        // taken off to centre it: pointer x 2920, work area at 1920, scale 2 and width 180 give
        // 1000 / 2 - 90 = 410.
        overlay->x = double(pointer->x - target->work_rect.x) / scale - width / 2;
        overlay->y = double(pointer->y - target->work_rect.y) / scale - height / 2;
        clamp_into_display(state, overlay_id);
        return Outcome::Moved;
    });

    switch (outcome) {
    case Outcome::Unchanged:
        return {};
    case Outcome::NotFound:
        return Error { "Overlay not found" };
    case Outcome::Moved:
        log("overlay {} transferred to another display", overlay_id);
        break;
    // The position stays as stored, yet the drag still ends and the state is published.
    case Outcome::SameDisplay:
        break;
    }
    core.drag_active.store(false);
    broadcast(app, true);
    return {};
}

} // namespace kobalune
