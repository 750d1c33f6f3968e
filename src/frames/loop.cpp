#include "frames/loop.h"

#include <cmath>
#include <numeric>

namespace kobalune::frames {

std::optional<uint64_t> loop_length_ms(const std::vector<platform::AnimationPeriod>& periods, uint64_t limit_ms)
{
    uint64_t loop = 0;
    for (auto& period : periods) {
        if (!(period.period_ms >= 0.5) || !std::isfinite(period.period_ms))
            continue;
        if (period.period_ms > static_cast<double>(limit_ms))
            return std::nullopt;
        auto ms = static_cast<uint64_t>(std::llround(period.period_ms));
        if (loop == 0) {
            loop = ms;
            continue;
        }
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
    return static_cast<double>(*plan.loop_ms) * static_cast<double>(index) / static_cast<double>(plan.frames);
}

} // namespace kobalune::frames
