#pragma once

// The shapes the shaped sprite surface cuts its window to: sets of pixels
// held as rectangles in bands (the SHAPE extension's YXBanded order, which
// the X server takes as it stands): top to bottom, each band a run of rows
// with the same spans, its rectangles left to right and apart, no two
// bands one above the other with the same spans.

#include "platform/monitors.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kobalune::platform {

using BandedShape = std::vector<PhysRect>;

/// The pixels of a frame whose alpha is at least one half (premultiplied
/// ARGB32 words, rows packed, `width` x `height`), in the frame's own
/// pixels. `mirrored` reads each row from its end.
BandedShape opaque_shape(std::span<const uint32_t> argb, int width, int height, bool mirrored);

/// A shape with its top left at `x`, `y`.
struct PlacedShape {
    const BandedShape* shape { nullptr };
    int32_t x { 0 };
    int32_t y { 0 };
};

/// Every pixel of the shapes placed that lies in `bounds`.
BandedShape union_of_shapes(const std::vector<PlacedShape>& shapes, const PhysRect& bounds);

} // namespace kobalune::platform
