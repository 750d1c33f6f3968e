#pragma once

// A bubble painter without fonts, for the tests: each pose is a box of the
// posed size about the same origin as the real painter's, every pixel the
// same opaque value made from the text and the pose. A text is measured as
// if each character were 7 px wide and lines of 16 px broke anywhere. It counts its
// paintings and can be told to fail.

#include "platform/bubble_painter.h"

#include <atomic>

namespace kobalune::platform {

class HeadlessBubblePainter final : public BubblePainter {
public:
    Result<std::vector<BubbleImage>> paint(const BubbleLook& look, std::span<const BubblePose> poses) override;
    Result<BubbleSize> measure(const BubbleText& text) override;

    /// How many bubbles were painted (calls of paint).
    size_t painted() const { return m_painted.load(); }
    /// Makes every paint and measure fail from now on, or not.
    void set_failing(bool failing) { m_failing.store(failing); }

private:
    std::atomic<size_t> m_painted { 0 };
    std::atomic<bool> m_failing { false };
};

} // namespace kobalune::platform
