/*
 * Shows a new user a fixed list of tips, one by one, on the stage that holds their overlay.
 * start_tips runs show_tips on a detached thread, and show_tips takes its sleep function as a
 * parameter, so it can also run without real waits.
 */
#include "stage/tips.h"

#include "model/events.h"
#include "base/json.h"
#include "overlays/broadcast.h"
#include "model/overlay.h"
#include "stage/stage_pages.h"
#include "stage/stage_windows.h"

#include <array>
#include <optional>
#include <thread>

namespace kobalune {

std::span<const Tip> first_run_tips()
{
    using std::chrono::milliseconds;
    // Static storage, because the returned span points into the array. The waits add up: the tips
    // fall due about 1.5, 6 and 10.5 seconds after the start.
    static constexpr std::array<Tip, 3> tips { {
        { milliseconds(1500), "Drag me anywhere.", "Beni istediğin yere sürükle." },
        { milliseconds(4500), "Right-click me for size, speed & more.", "Boyut, hız ve fazlası için bana sağ tıkla." },
        { milliseconds(4500), "Ctrl+Alt+L \u2192 Play Mode: clicks go right through me.", "Ctrl+Alt+L \u2192 Oyun Modu: tıklamalar arkaya geçer." },
    } };
    return tips;
}

void show_tips(App& app, std::string overlay_id, Language language, const SleepFor& sleep)
{
    for (const Tip& tip : first_run_tips()) {
        sleep(tip.wait);
        // Checked after each wait, with the label worked out afresh, so an overlay that changed
        // display or layer meanwhile gets the tip on its present stage. The lock is released
        // before sending.
        auto label = app.state().state.with_locked([&](CoreState& state) -> std::optional<std::string> {
            const OverlayInstance* overlay = find_overlay(state, overlay_id);
            if (!overlay || state.mode != Mode::Edit)
                return std::nullopt;
            return stage_label(state, overlay->display_id, overlay_layer(*overlay));
        });
        if (!label)
            return;
        OrderedJson payload = OrderedJson::object();
        payload["overlayId"] = overlay_id;
        payload["text"] = language == Language::Turkish ? tip.turkish : tip.english;
        emit_to_stage(app, *label, events::Tip, to_compact_text(payload));
    }
}

void start_tips(App& app, std::string overlay_id, Language language)
{
    // The thread holds the application handle, which lives as long as the
    // process; it is never joined.
    std::thread([&app, overlay_id = std::move(overlay_id), language] {
        show_tips(app, overlay_id, language, [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    }).detach();
}

} // namespace kobalune
