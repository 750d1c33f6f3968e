#pragma once

// The file of one complete strip in the frames folder. It starts with a
// fixed header, then the loop's timeline, then each distinct frame packed
// as the frame cache keeps it in memory (FrameStrip::pack_frame), so that
// reading a strip copies its frames and neither unpacks nor packs them:
//
//   "KBLFRAME" (8 bytes), format version (u32, 2), width, height (u32),
//   distinct frames (u32), timeline entries (u32), loop length in ms (f64),
//   the size of what follows the checksum (u64), a checksum of it (16
//   bytes: BLAKE2b), the timeline (u32 each), each frame's packed size (u32
//   each), the packed frames.
//
// Numbers are in the machine's byte order, as the pixels are: the folder
// belongs to this machine and is never shared. A file of an earlier format
// (version 1 held the pixels as one Brotli stream) is refused like a
// damaged one, and the cache bakes the picture again.

#include "base/result.h"
#include "frames/frame_strip.h"

#include <memory>
#include <string>
#include <string_view>

namespace kobalune::frames {

/// The file's bytes for a complete strip.
std::string encode_strip(const FrameStrip& strip);

/// The strip a file holds, packed (FrameStrip::is_packed). Fails, naming
/// what is wrong, for a file that is cut short, damaged, of another
/// version, or larger than a strip can be.
Result<std::shared_ptr<FrameStrip>> decode_strip(std::string_view bytes);

} // namespace kobalune::frames
