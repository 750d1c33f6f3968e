#pragma once

// Walkable window edges. Characters that walk or fall can stand on the top
// edges of other programs' windows. Twice a second the thread
// kobalune-platforms finds the visible stretches of those edges and sends
// each stage that needs them its list, in the stage page's own pixels, when
// the list changed.
//
// The geometry is pure: the desktop's windows go in, the JSON text per stage
// comes out; the loop around it only reads, compares and sends.

#include "state/app.h"
#include "state/core.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kobalune {

/// A window that hides the edges below it, and may carry characters itself.
struct PlatformCandidate {
    platform::NativeWindow handle { 0 };
    int64_t left { 0 };
    int64_t top { 0 };
    int64_t right { 0 };
    int64_t bottom { 0 };
    bool walkable { false };
};

/// The candidate a desktop window makes, or nothing when it neither carries
/// nor hides edges (not on screen, ours, too small, a panel or the desktop,
/// passing every click).
std::optional<PlatformCandidate> collect_platform_window(const platform::DesktopWindow& window, const std::set<platform::NativeWindow>& stage_windows);

/// A visible stretch of a walkable window's top edge, physical pixels.
struct EdgePiece {
    std::string id; ///< the window's number; later pieces of it add ":1", ":2"...
    int64_t left { 0 };
    int64_t right { 0 };
    int64_t top { 0 };

    bool operator==(const EdgePiece&) const = default;
};

/// The edge pieces of the candidates, listed from the topmost window down:
/// each window above that reaches the band around an edge cuts it; stretches
/// shorter than 60 pixels are dropped.
std::vector<EdgePiece> edge_pieces(const std::vector<PlatformCandidate>& candidates);

/// One platform of a stage, in the page's logical pixels.
struct WalkPlatform {
    std::string id;
    double x { 0 };
    double y { 0 };
    double width { 0 };

    bool operator==(const WalkPlatform&) const = default;
};

/// The pieces that lie inside one stage, clipped to it and scaled.
std::vector<WalkPlatform> stage_platforms(const std::vector<EdgePiece>& pieces, const PhysRect& stage, double scale);

/// The kobalune://platforms payload: compact, whole numbers written "240.0".
std::string platforms_json(const std::vector<WalkPlatform>& platforms);

class PlatformsLoop {
public:
    explicit PlatformsLoop(App& app);

    /// One cycle; returns how long to sleep before the next.
    std::chrono::milliseconds cycle();

private:
    App& m_app;
    bool m_debug { false };
};

/// The body of the thread kobalune-platforms.
void platforms_loop(App& app);

} // namespace kobalune
