/*
 * Turns the desktop's windows into the stretches of top edge that characters can stand on, and
 * sends them to the stage pages. Each cycle copies the stage registry, filters the windows into
 * candidates, cuts the hidden parts out of their edges, then clips and scales what is left for
 * each stage. The result is compared as text with the last one stored in the registry, so a page
 * hears only of changes. The candidates' order carries meaning throughout: an earlier one lies
 * above a later one.
 */
#include "stage/platforms.h"

#include "model/events.h"
#include "base/json.h"
#include "base/log.h"
#include "base/numbers.h"

#include <algorithm>
#include <fmt/format.h>

namespace kobalune {

namespace {

// In physical pixels, and applied twice: to what is left of an edge after cutting, and again after
// clipping to a stage.
constexpr int64_t MinPieceLength = 60;
constexpr int64_t MinWalkableWidth = 120;

} // namespace

std::optional<PlatformCandidate> collect_platform_window(const platform::DesktopWindow& window, const std::set<platform::NativeWindow>& stage_windows)
{
    using Kind = platform::DesktopWindowKind;
    if (!window.viewable || window.minimized)
        return std::nullopt;
    if (stage_windows.contains(window.handle) || window.own_process)
        return std::nullopt;
    if (window.on_other_desktop)
        return std::nullopt;
    if (!window.frame)
        return std::nullopt;
    const PhysRect& frame = *window.frame;
    if (frame.w < 40 || frame.h < 20)
        return std::nullopt;
    if (window.kind == Kind::Dock || window.kind == Kind::Desktop)
        return std::nullopt;
    if (window.passes_input)
        return std::nullopt;

    PlatformCandidate candidate;
    candidate.handle = window.handle;
    candidate.left = frame.x;
    candidate.top = frame.y;
    // Widened before adding, so that a frame near the 32-bit limit cannot overflow.
    candidate.right = int64_t(frame.x) + frame.w;
    candidate.bottom = int64_t(frame.y) + frame.h;
    bool tool = window.kind == Kind::Tool || window.skip_taskbar;
    // A window that fails here is still returned, because it hides the edges behind it; the
    // returns above drop a window from both roles.
    candidate.walkable = !tool && window.title_length > 0 && !window.maximized && frame.w >= MinWalkableWidth;
    return candidate;
}

std::vector<EdgePiece> edge_pieces(const std::vector<PlatformCandidate>& candidates)
{
    struct Span {
        int64_t left;
        int64_t right;
    };
    std::vector<EdgePiece> pieces;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const PlatformCandidate& window = candidates[i];
        if (!window.walkable)
            continue;
        int64_t edge = window.top;
        std::vector<Span> spans { { window.left, window.right } };
        // Only the candidates before this one can hide its edge, so a list in another order would
        // cut the wrong windows.
        for (size_t j = 0; j < i && !spans.empty(); ++j) {
            const PlatformCandidate& above = candidates[j];
            // With the edge at 300, a window cuts it if its top is at 302 or higher up and its
            // bottom at 293 or lower down. One that starts at 303 leaves the edge whole.
            if (!(above.top <= edge + 2 && above.bottom > edge - 8))
                continue;
            std::vector<Span> cut;
            for (auto& span : spans) {
                if (above.right <= span.left || above.left >= span.right) {
                    cut.push_back(span);
                    continue;
                }
                // A window inside the span leaves both sides: 200 to 300 cut out of 100 to 500
                // gives 100 to 200 and 300 to 500. One covering the whole span leaves neither.
                if (above.left > span.left)
                    cut.push_back({ span.left, above.left });
                if (above.right < span.right)
                    cut.push_back({ above.right, span.right });
            }
            spans = std::move(cut);
        }
        // Counts only the pieces kept, so a dropped short stretch leaves no gap in the ids: window
        // 7 gives "7", then "7:1".
        int index = 0;
        for (auto& span : spans) {
            if (span.right - span.left < MinPieceLength)
                continue;
            std::string id = index == 0 ? fmt::format("{}", window.handle) : fmt::format("{}:{}", window.handle, index);
            pieces.push_back({ std::move(id), span.left, span.right, edge });
            ++index;
        }
    }
    return pieces;
}

std::vector<WalkPlatform> stage_platforms(const std::vector<EdgePiece>& pieces, const PhysRect& stage, double scale)
{
    double s = scale > 0 ? scale : 1.0;
    std::vector<WalkPlatform> platforms;
    int64_t stage_left = stage.x;
    int64_t stage_right = int64_t(stage.x) + stage.w;
    int64_t stage_top = stage.y;
    int64_t stage_bottom = int64_t(stage.y) + stage.h;
    for (auto& piece : pieces) {
        // An edge exactly on the stage's top or bottom border is left out.
        if (!(stage_top < piece.top && piece.top < stage_bottom))
            continue;
        int64_t start = std::max(piece.left, stage_left);
        int64_t end = std::min(piece.right, stage_right);
        // A piece across two stages is measured in each: 100 to 500 on a stage that starts at 450
        // keeps 50 pixels there and is dropped.
        if (end - start < MinPieceLength)
            continue;
        // At scale 1.5, a piece 100 pixels from the stage's left and 200 wide gets x 67 and width
        // 133.
        platforms.push_back({
            piece.id,
            round_half_away(double(start - stage_left) / s),
            round_half_away(double(piece.top - stage_top) / s),
            round_half_away(double(end - start) / s),
        });
    }
    return platforms;
}

std::string platforms_json(const std::vector<WalkPlatform>& platforms)
{
    std::string out = "[";
    for (size_t i = 0; i < platforms.size(); ++i) {
        const WalkPlatform& p = platforms[i];
        if (i > 0)
            out += ',';
        // Whole numbers as JSON floats, so that equal lists are equal texts.
        out += fmt::format("{{\"id\":{},\"x\":{:.1f},\"y\":{:.1f},\"width\":{:.1f}}}", to_compact_text(Json(p.id)), p.x, p.y, p.width);
    }
    out += ']';
    return out;
}

PlatformsLoop::PlatformsLoop(App& app)
    : m_app(app)
{
    m_debug = is_debug_log_requested();
}

std::chrono::milliseconds PlatformsLoop::cycle()
{
    Core& core = m_app.state();
    bool walking = core.state.with_locked([](CoreState& state) { return state.settings.window_walking; });
    bool hidden = core.hidden_or_auto.load();

    struct StageCopy {
        std::string label;
        platform::NativeWindow handle;
        PhysRect rect;
        double scale;
        bool needs_platforms;
        std::string last_platforms;
    };
    // Copied so that listing the windows and sending to the pages happen outside the lock.
    auto stages = core.stage_registry.with_locked([](auto& registry) {
        std::vector<StageCopy> out;
        for (auto& [label, stage] : registry)
            out.push_back({ label, stage.handle, stage.rect, stage.scale, stage.needs_platforms, stage.last_platforms });
        return out;
    });

    // Looks the label up again, since the stage may have left the registry after the copy was
    // made.
    auto store = [&](const std::string& label, const std::string& text) {
        core.stage_registry.with_locked([&](auto& registry) {
            if (auto it = registry.find(label); it != registry.end())
                it->second.last_platforms = text;
        });
    };

    bool needed = std::any_of(stages.begin(), stages.end(), [](auto& stage) { return stage.needs_platforms; });
    if (hidden || !walking || !needed) {
        for (auto& stage : stages) {
            // Nothing to clear if no list was stored or the last was already empty, so "[]" goes
            // out once and not on each idle cycle.
            if (stage.last_platforms.empty() || stage.last_platforms == "[]")
                continue;
            m_app.shell.emit_to(stage.label, events::Platforms, "[]");
            store(stage.label, "[]");
            if (m_debug)
                log("{}: platforms []", stage.label);
        }
        return std::chrono::milliseconds(1000);
    }

    std::set<platform::NativeWindow> stage_handles;
    for (auto& stage : stages)
        stage_handles.insert(stage.handle);
    std::vector<PlatformCandidate> candidates;
    // Keeps the order in which the shell lists the windows, which edge_pieces takes as topmost
    // first.
    for (auto& window : m_app.shell.desktop_windows()) {
        if (auto candidate = collect_platform_window(window, stage_handles))
            candidates.push_back(*candidate);
    }
    auto pieces = edge_pieces(candidates);

    for (auto& stage : stages) {
        if (!stage.needs_platforms)
            continue;
        std::string text = platforms_json(stage_platforms(pieces, stage.rect, stage.scale));
        if (text == stage.last_platforms)
            continue;
        m_app.shell.emit_to(stage.label, events::Platforms, text);
        store(stage.label, text);
        if (m_debug)
            log("{}: platforms {}", stage.label, text);
    }
    return std::chrono::milliseconds(500);
}

void platforms_loop(App& app)
{
    // Quitting is checked between cycles, so one under way runs to its end.
    PlatformsLoop loop(app);
    // A stage page that has just started wakes the thread, so that a pet
    // falling from the start finds the edges before it reaches the floor.
    while (!app.state().quitting.load())
        app.state().platforms_parker.park(loop.cycle());
}

} // namespace kobalune
