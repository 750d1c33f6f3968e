#include "stage/stage_bubbles.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kobalune {

namespace {

/// A CSS cubic-bezier() easing at `x` (0 to 1).
double cubic_bezier(double x1, double y1, double x2, double y2, double x)
{
    auto at = [](double a, double b, double t) { return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t; };
    // x(t) rises with t for the easings CSS allows (x1, x2 in 0..1): bisect.
    double low = 0;
    double high = 1;
    double t = x;
    for (int i = 0; i < 60; ++i) {
        t = (low + high) / 2;
        if (at(x1, x2, t) < x)
            low = t;
        else
            high = t;
    }
    return at(y1, y2, t);
}

/// The page's pop: cubic-bezier(.2, 1.4, .4, 1) from scale(.6) translateY(8px), opacity 0.
platform::BubblePose pop_pose(double t, double& opacity)
{
    double p = cubic_bezier(.2, 1.4, .4, 1, t);
    opacity = std::clamp(p, 0.0, 1.0);
    return { .6 + .4 * p, 8 * (1 - p) };
}

/// The page's fade: ease-in to scale(.85) translateY(4px), opacity 0.
platform::BubblePose out_pose(double t, double& opacity)
{
    double p = cubic_bezier(.42, 0, 1, 1, t);
    opacity = 1 - p;
    return { 1 - .15 * p, 4 * p };
}

struct Steps {
    std::array<platform::BubblePose, BubblePopSteps + BubbleOutSteps - 1> poses;
    std::array<double, BubblePopSteps + BubbleOutSteps - 1> opacity;
};

/// Each step shows the animation where that step ends (as CSS steps(n,
/// jump-start) does): the pop's last step is the bubble at rest, the fade's
/// last shows nothing and is left out.
const Steps& steps()
{
    static const Steps made = [] {
        Steps s;
        size_t i = 0;
        for (int step = 1; step <= BubblePopSteps; ++step, ++i)
            s.poses[i] = pop_pose(static_cast<double>(step) / BubblePopSteps, s.opacity[i]);
        s.poses[BubblePopSteps - 1] = {};
        s.opacity[BubblePopSteps - 1] = 1;
        for (int step = 1; step < BubbleOutSteps; ++step, ++i)
            s.poses[i] = out_pose(static_cast<double>(step) / BubbleOutSteps, s.opacity[i]);
        return s;
    }();
    return made;
}

constexpr size_t RestPose = BubblePopSteps - 1;

/// How many of the bounds `from + k * step` (k from 1 to count - 1) lie at or before `now_ms`.
size_t steps_passed(double from, double step, int count, double now_ms)
{
    size_t passed = 0;
    for (int k = 1; k < count; ++k) {
        if (from + k * step <= now_ms)
            passed = k;
    }
    return passed;
}

} // namespace

std::span<const platform::BubblePose> bubble_poses()
{
    return steps().poses;
}

std::optional<BubbleShown> bubble_shown_at(const BubbleReport& bubble, double now_ms)
{
    double since = now_ms - bubble.start_ms;
    double out = std::max(bubble.out_ms, bubble.start_ms);
    if (since < 0 || now_ms >= out + BubbleOutMs)
        return std::nullopt;
    // The steps' bounds are reckoned as bubble_change_after reckons them, so
    // that a draw at the time it gave shows the next step.
    size_t pose = RestPose;
    if (now_ms >= out) {
        size_t step = steps_passed(out, BubbleOutMs / BubbleOutSteps, BubbleOutSteps, now_ms);
        if (step >= BubbleOutSteps - 1)
            return std::nullopt;
        pose = RestPose + 1 + step;
    } else {
        pose = steps_passed(bubble.start_ms, BubblePopMs / BubblePopSteps, BubblePopSteps, now_ms);
    }
    return BubbleShown { pose, steps().opacity[pose] };
}

std::optional<double> bubble_change_after(const BubbleReport& bubble, double now_ms)
{
    double out = std::max(bubble.out_ms, bubble.start_ms);
    double end = out + BubbleOutMs;
    if (now_ms >= end)
        return std::nullopt;
    if (now_ms < bubble.start_ms)
        return bubble.start_ms;
    // The bounds of the steps, in turn; the first after now.
    double pop_step = BubblePopMs / BubblePopSteps;
    for (int step = 1; step < BubblePopSteps; ++step) {
        double at = bubble.start_ms + step * pop_step;
        if (at >= out)
            break;
        if (at > now_ms)
            return at;
    }
    if (now_ms < out)
        return out;
    double out_step = BubbleOutMs / BubbleOutSteps;
    for (int step = 1; step < BubbleOutSteps; ++step) {
        double at = out + step * out_step;
        if (at > now_ms)
            return at;
    }
    return std::nullopt;
}

std::string collapse_white_space(std::string_view text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::shared_ptr<const std::vector<platform::BubbleImage>> StageBubbles::painting_for(const BubbleReport& report, double scale) const
{
    for (auto& bubble : m_bubbles) {
        const BubbleReport& held = bubble.painted.report;
        if (bubble.painted.scale == scale && held.text == report.text && held.width == report.width && held.height == report.height && held.below == report.below)
            return bubble.painted.images;
    }
    return nullptr;
}

void StageBubbles::set(std::vector<PaintedBubble> bubbles)
{
    std::vector<Bubble> next;
    for (auto& painted : bubbles) {
        // The same bubble reported again keeps its frames and its place on the surface.
        auto same = std::find_if(m_bubbles.begin(), m_bubbles.end(), [&](const Bubble& held) {
            return held.key != 0 && held.painted.report == painted.report && held.painted.images == painted.images;
        });
        if (same != m_bubbles.end()) {
            next.push_back(std::move(*same));
            same->key = 0;
            continue;
        }
        size_t poses = painted.images ? painted.images->size() : 0;
        next.push_back({ std::move(painted), m_next_key++, std::vector<platform::SpriteFrameId>(poses, 0) });
    }
    for (auto& gone : m_bubbles) {
        if (gone.key == 0)
            continue;
        for (auto frame : gone.frames) {
            if (frame != 0)
                m_stale.push_back(frame);
        }
    }
    m_bubbles = std::move(next);
}

std::optional<double> StageBubbles::draw(platform::SpriteSurface& surface, double scale, double now_ms, std::vector<platform::SpriteDraw>& draws)
{
    for (auto frame : m_stale)
        surface.remove_frame(frame);
    m_stale.clear();
    std::optional<double> due;
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        Bubble& bubble = *it;
        auto next = bubble_change_after(bubble.painted.report, now_ms);
        auto shown = bubble_shown_at(bubble.painted.report, now_ms);
        if (!next && !shown) {
            // Gone for good: its frames leave the surface.
            for (auto frame : bubble.frames) {
                if (frame != 0)
                    surface.remove_frame(frame);
            }
            it = m_bubbles.erase(it);
            continue;
        }
        ++it;
        if (next)
            due = due ? std::min(*due, *next) : *next;
        if (!shown || shown->pose >= bubble.frames.size())
            continue;
        const platform::BubbleImage& image = (*bubble.painted.images)[shown->pose];
        auto& frame = bubble.frames[shown->pose];
        if (frame == 0) {
            auto added = surface.add_frame(image.width, image.height, image.width * 4, image.pixels);
            if (added.is_error())
                continue;
            frame = *added;
        }
        // Bubbles keys of their own, above the characters' (counted up from 1).
        uint64_t key = (uint64_t { 1 } << 63) | bubble.key;
        const BubbleReport& r = bubble.painted.report;
        draws.push_back({ key, frame, static_cast<int32_t>(std::lround(r.x * scale)) + image.x, static_cast<int32_t>(std::lround(r.y * scale)) + image.y,
            shown->opacity, false });
    }
    return due;
}

void StageBubbles::surface_gone()
{
    m_stale.clear();
    for (auto& bubble : m_bubbles)
        std::fill(bubble.frames.begin(), bubble.frames.end(), 0);
}

} // namespace kobalune
