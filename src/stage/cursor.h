#pragma once

// The cursor thread. Stage windows cover whole work areas, so they pass every
// click through to the windows below except where the user can reach an
// overlay (in edit mode) or the stage's own interface (a break bubble). The
// thread polls the pointer, hit-tests it against the rectangles each stage
// page reported, and switches each window's input region; stages with a pet
// are also told where the pointer is.
//
// One cycle is a function of the readings and the instant it runs at, so
// tests step it without threads or real time.

#include "state/app.h"
#include "state/core.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kobalune {

/// Where the pointer is in one stage.
struct StageHit {
    bool inside { false }; ///< within the window (right and bottom edges outside)
    double x { 0 }; ///< stage logical pixels
    double y { 0 };
    bool over_overlay { false }; ///< on a clickable overlay's rectangle, edges included
    bool over_ui { false }; ///< on the stage's interface, while it is shown
};

StageHit hit_test(const StageRuntime& stage, std::optional<platform::PhysPoint> pointer);

/// Whether the stage should pass clicks through. `released`: the left button
/// is up and no drag runs; until then a clickable stage stays clickable.
bool wanted_click_through(const StageRuntime& stage, const StageHit& hit, bool edit, bool hidden, bool released);

/// The input region of a clickable stage in physical pixels relative to the
/// window: the overlays' rectangles (edit mode) and the interface's.
std::vector<PhysRect> clickable_region(const StageRuntime& stage, bool edit);

/// The cursor payload for a hit: the rounded point when inside, else null.
CursorSent cursor_payload(const StageHit& hit);
/// The payload as JSON text: {"x":..,"y":..} or null.
std::string cursor_payload_text(const CursorSent& payload);

enum class CursorWait {
    Park1s, ///< hidden, or no stage window
    Sleep33ms, ///< edit mode, or a stage shows its interface
    Sleep50ms, ///< a pet stage follows the pointer
    Park300ms,
};

std::chrono::milliseconds wait_duration(CursorWait wait);

/// A drag whose end never arrived (its view went away, the page lost the
/// pointer) is over once the left button has been up this long.
inline constexpr std::chrono::milliseconds StaleDragAfter { 1000 };
/// How often the cycle reads each stage's input region back from the display
/// server, to restore one that something else changed.
inline constexpr std::chrono::milliseconds LiveRegionReadEvery { 1000 };

class CursorLoop {
public:
    explicit CursorLoop(App& app);

    /// One cycle: reads the pointer, decides each stage's state, applies the
    /// changes, sends the cursor events. Returns how to wait before the next.
    CursorWait cycle(SteadyTime now);

private:
    App& m_app;
    bool m_debug { false };
    std::optional<SteadyTime> m_button_up_since;
    std::optional<SteadyTime> m_live_read_at;
};

/// The body of the thread kobalune-cursor: cycles until the program quits.
void cursor_loop(App& app);

} // namespace kobalune
