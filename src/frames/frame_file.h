#pragma once

// The file of one complete strip in the frames folder. It starts with a
// fixed header, then the loop's timeline, then the distinct frames' pixels
// compressed as one Brotli stream:
//
//   "KBLFRAME" (8 bytes), format version (u32, 1), width, height (u32),
//   distinct frames (u32), timeline entries (u32), loop length in ms (f64),
//   compressed size (u64), the timeline (u32 each), the compressed pixels.
//
// Numbers are in the machine's byte order, as the pixels are: the folder
// belongs to this machine and is never shared.

#include "base/result.h"
#include "frames/frame_strip.h"

#include <memory>
#include <string>
#include <string_view>

namespace kobalune::frames {

/// The file's bytes for a complete strip.
std::string encode_strip(const FrameStrip& strip);

/// The strip a file holds. Fails, naming what is wrong, for a file that is
/// cut short, damaged, of another version, or larger than a strip can be.
Result<std::shared_ptr<FrameStrip>> decode_strip(std::string_view bytes);

} // namespace kobalune::frames
