#pragma once

// A baker without a web engine, for the tests of what lies above it. Its
// frames are deterministic: every pixel of a frame holds one value made
// from the picture's text and the frame's step in its repeat, so frames of
// one step are identical and frames of different steps differ. A picture
// file's frames take the value of the bytes and the frame's number; a
// sequence's frames that of their own picture's bytes, so two equal
// pictures give equal frames. It counts what it was asked to do, and can be
// told to fail.

#include "platform/frame_baker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kobalune::platform {

class HeadlessFrameBaker final : public FrameBaker {
public:
    struct Options {
        /// What every picture reports as its animations.
        std::vector<AnimationPeriod> periods { { 1000, std::nullopt } };
        /// The frames repeat after this many milliseconds (0: they never change).
        double repeat_ms { 1000 };
        /// Frames change every this many milliseconds within the repeat.
        double step_ms { 100 };
        /// Frames per bake call when the spec leaves it to the baker.
        size_t batch { 8 };
        /// What every picture file reports as its frames' delays (one: a still picture).
        std::vector<double> picture_delays { 100, 100, 100 };
    };

    HeadlessFrameBaker();
    explicit HeadlessFrameBaker(Options options);

    /// A text without "<svg" fails to open, as it would in the engine
    /// ("invalid svg"); so do a picture file or a sequence picture of no bytes.
    /// A sequence's frames last 1000 / fps ms each.
    Result<std::unique_ptr<BakeSession>> open(const BakeSpec& spec) override;

    /// The value every pixel of the frame at `t_ms` holds for this text (premultiplied, opaque).
    uint32_t pixel_at(std::string_view svg_text, double t_ms) const;
    /// The value of frame `index` of a picture file, and of a sequence's picture.
    static uint32_t picture_pixel(std::string_view bytes, size_t index);

    /// Pictures opened and frames baked so far.
    size_t opened() const { return m_opened; }
    size_t frames_baked() const { return m_frames_baked; }
    /// The most sessions that were open at one time (an engine's session holds a web view).
    size_t most_open() const;
    /// Makes every open fail with this message (empty: open works again).
    void fail_opens(std::string message);
    /// Makes every bake call fail after this many more frames (none: never).
    void fail_bakes_after(std::optional<size_t> frames);
    /// While held, a bake of frames after a loop's first waits (the first
    /// frame of each picture still comes at once).
    void hold_later_frames(bool held);

private:
    friend class HeadlessBakeSession;
    Result<void> count_bake(size_t frames);
    void wait_unheld();

    Options m_options;
    std::atomic<size_t> m_opened { 0 };
    std::atomic<size_t> m_frames_baked { 0 };
    mutable std::mutex m_mutex;
    std::string m_open_failure;
    std::optional<size_t> m_bakes_left;
    size_t m_open_now { 0 };
    size_t m_most_open { 0 };
    bool m_held { false };
    std::condition_variable m_unheld;
};

} // namespace kobalune::platform
