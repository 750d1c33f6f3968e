#pragma once

// When a picture's frames repeat. Each animation repeats after its own
// period; the whole picture looks the same again only after the least
// common multiple of them all, which can run to hours for a few periods
// that share no factor. A loop is baked only when it fits the frame budget.

#include "platform/frame_baker.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kobalune::frames {

/// The least common multiple of the periods, in whole milliseconds (each
/// period rounded to the nearest one), or nothing when it exceeds
/// `limit_ms`. No periods at all: 0.
std::optional<uint64_t> loop_length_ms(const std::vector<platform::AnimationPeriod>& periods, uint64_t limit_ms);

struct LoopPlan {
    enum class Kind {
        /// Nothing moves: one frame.
        Still,
        /// The frames repeat after `loop_ms`: `frames` of them, evenly spaced.
        Repeats,
        /// An animation ends after a while, so the picture never repeats.
        Ends,
        /// The loop needs more frames than the budget allows.
        TooLong,
    };
    Kind kind { Kind::Still };
    /// The loop's length (Repeats), or the shortest loop found (TooLong; nothing when past any reach).
    std::optional<uint64_t> loop_ms;
    size_t frames { 1 };
};

/// How to bake a picture with these animations at `frames_per_second`,
/// keeping to at most `max_frames` frames. The frames are spread evenly over
/// the loop, so that the last runs into the first without a seam.
LoopPlan plan_loop(const std::vector<platform::AnimationPeriod>& periods, double frames_per_second, size_t max_frames);

/// The time of frame `index` of a plan, in milliseconds.
double frame_time_ms(const LoopPlan& plan, size_t index);

/// How a picture whose frames show for delays of their own (a GIF, an
/// animated PNG or WebP, a frame sequence) fits a strip, whose timeline is
/// evenly spaced: the spacing is the delays' greatest common divisor
/// (found to a hundredth of a millisecond, so that 100/3 ms counts as
/// such), and each frame covers as many entries of the timeline as its
/// delay holds. Delays that share no divisor of a millisecond or more are
/// laid on a grid of whole milliseconds, each frame's end rounded to it.
struct FrameTimeline {
    enum class Kind {
        /// One frame: a still picture.
        Still,
        /// The frames repeat after `loop_ms`.
        Repeats,
        /// The loop lasts longer than allowed.
        TooLong,
        /// More frames than a loop may hold.
        TooMany,
        /// A delay that is not a positive number of milliseconds.
        Unreadable,
    };
    Kind kind { Kind::Still };
    /// The sum of the delays.
    double loop_ms { 0 };
    /// The timeline entries each frame covers, in order (one for a still picture).
    std::vector<size_t> spans;
};

FrameTimeline plan_frame_timeline(const std::vector<double>& delays_ms, double max_loop_ms, size_t max_frames);

/// A time inside frame `index` of a loop of these delays, its middle: where it is surely shown.
double frame_middle_ms(const std::vector<double>& delays_ms, size_t index);

} // namespace kobalune::frames
