/*
 * Works out how many frames a repeating picture needs and when each is shown, for two kinds of
 * input. For animations with periods, plan_loop turns the common loop from loop_length_ms into a
 * frame count, and frame_time_ms reads times back from that plan. For frames with their own
 * delays, plan_frame_timeline finds a shared step through common_step and counts the steps each
 * frame covers. No state is kept between calls.
 */
#include "frames/loop.h"

#include <cmath>
#include <numeric>

namespace kobalune::frames {

std::optional<uint64_t> loop_length_ms(const std::vector<platform::AnimationPeriod>& periods, uint64_t limit_ms)
{
    uint64_t loop = 0;
    for (auto& period : periods) {
        // A shorter period would round to 0 ms and make the division by step below divide by zero.
        // The negated test also catches NaN.
        if (!(period.period_ms >= 0.5) || !std::isfinite(period.period_ms))
            continue;
        if (period.period_ms > static_cast<double>(limit_ms))
            return std::nullopt;
        auto ms = static_cast<uint64_t>(std::llround(period.period_ms));
        if (loop == 0) {
            loop = ms;
            continue;
        }
        // Only the factors the loop lacks are multiplied in: 400 and 600 share 200, so step is 3
        // and the loop becomes 1200.
        uint64_t step = ms / std::gcd(loop, ms);
        // loop * step > limit, without overflowing.
        if (loop > limit_ms / step)
            return std::nullopt;
        loop *= step;
    }
    return loop;
}

LoopPlan plan_loop(const std::vector<platform::AnimationPeriod>& periods, double frames_per_second, size_t max_frames)
{
    for (auto& period : periods) {
        if (period.end_ms)
            return { LoopPlan::Kind::Ends, std::nullopt, 0 };
    }
    double fps = frames_per_second > 0 ? frames_per_second : 30;
    // The half frame covers loops that still round down to the budget: 600 frames at 30 fps allow
    // 20016 ms.
    auto limit = static_cast<uint64_t>(std::floor((static_cast<double>(max_frames) + 0.5) * 1000 / fps));
    // How far to look for a loop that does not fit, to report it: a day.
    constexpr uint64_t Reach = 24ull * 3600 * 1000;
    auto loop = loop_length_ms(periods, std::max(limit, Reach));
    if (loop && *loop == 0)
        return { LoopPlan::Kind::Still, std::nullopt, 1 };
    if (!loop)
        return { LoopPlan::Kind::TooLong, std::nullopt, 0 };
    auto frames = static_cast<size_t>(std::max<long long>(1, std::llround(static_cast<double>(*loop) * fps / 1000)));
    if (frames > max_frames)
        return { LoopPlan::Kind::TooLong, loop, 0 };
    return { LoopPlan::Kind::Repeats, loop, frames };
}

double frame_time_ms(const LoopPlan& plan, size_t index)
{
    if (plan.kind != LoopPlan::Kind::Repeats || !plan.loop_ms || plan.frames == 0)
        return 0;
    // Spacing comes from the rounded frame count, not the frame rate: 1010 ms at 30 fps gives 30
    // frames about 33.67 ms apart.
    return static_cast<double>(*plan.loop_ms) * static_cast<double>(index) / static_cast<double>(plan.frames);
}

namespace {

/// Two delays count as one step apart when they differ by less than this.
constexpr double DelayTolerance = 0.01;

/// The greatest common divisor of two durations, to within the tolerance.
double common_step(double a, double b)
{
    while (b > DelayTolerance) {
        double rest = std::fmod(a, b);
        // The remainder can land just under b when a is nearly a multiple: 66.66 and 33.333 leave
        // 33.327, which counts as 0, so the step is 33.333.
        if (b - rest <= DelayTolerance)
            rest = 0;
        a = b;
        b = rest;
    }
    return a;
}

} // namespace

double frame_middle_ms(const std::vector<double>& delays_ms, size_t index)
{
    double start = std::accumulate(delays_ms.begin(), delays_ms.begin() + static_cast<std::ptrdiff_t>(std::min(index, delays_ms.size())), 0.0);
    return index < delays_ms.size() ? start + delays_ms[index] / 2 : start;
}

FrameTimeline plan_frame_timeline(const std::vector<double>& delays_ms, double max_loop_ms, size_t max_frames)
{
    if (delays_ms.size() <= 1)
        return { FrameTimeline::Kind::Still, 0, { 1 } };
    FrameTimeline timeline;
    for (double delay : delays_ms) {
        if (!(delay > 0) || !std::isfinite(delay))
            return { FrameTimeline::Kind::Unreadable, 0, {} };
        timeline.loop_ms += delay;
    }
    if (delays_ms.size() > max_frames)
        return { FrameTimeline::Kind::TooMany, timeline.loop_ms, {} };
    if (timeline.loop_ms > max_loop_ms)
        return { FrameTimeline::Kind::TooLong, timeline.loop_ms, {} };
    double step = delays_ms.front();
    for (double delay : delays_ms)
        step = common_step(std::max(step, delay), std::min(step, delay));
    if (step < 1)
        step = 1;
    // The loop holds a whole number of steps; each frame ends on the step nearest its end.
    double entries = std::max(1.0, std::round(timeline.loop_ms / step));
    timeline.kind = FrameTimeline::Kind::Repeats;
    double end = 0;
    size_t placed = 0;
    for (double delay : delays_ms) {
        end += delay;
        // Taken from the running end, so rounding errors do not add up. Delays 100, 50 and 150
        // give 6 entries of 50 ms; the ends reach 2, 3 and 6, so the spans are 2, 1 and 3.
        auto reach = static_cast<size_t>(std::llround(end / timeline.loop_ms * entries));
        // A frame shorter than the step still shows once.
        size_t span = std::max<size_t>(1, reach > placed ? reach - placed : 0);
        timeline.spans.push_back(span);
        placed += span;
    }
    return timeline;
}

} // namespace kobalune::frames
