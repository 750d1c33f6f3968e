#pragma once

// The frames of one state of a picture at one size: the loop's timeline,
// each entry pointing at one of the distinct frames, which are stored once.
// A strip fills as it is baked, first frame first; a reader on another
// thread sees every frame baked so far.

#include "platform/frame_baker.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kobalune::frames {

class FrameStrip {
public:
    /// A strip of `frame_count` evenly spaced frames over `loop_ms` (0 for a
    /// still picture). A picture whose frames have delays of their own has
    /// an entry for each step of their common divisor, the frame repeated.
    FrameStrip(int width, int height, double loop_ms, size_t frame_count);

    int width() const { return m_width; }
    int height() const { return m_height; }
    double loop_ms() const { return m_loop_ms; }
    /// The frames of the whole loop, repeated ones counted each time.
    size_t frame_count() const { return m_frame_count; }

    /// Frame `index` of the loop, or null while it is not baked yet. The
    /// frame stays valid as long as the strip.
    const platform::Frame* frame(size_t index) const;
    /// The frame to show `t_ms` after the state began (the loop repeating);
    /// while that one is not baked, the last one baked before it. Null only
    /// before the first frame is there.
    const platform::Frame* frame_at(double t_ms) const;

    size_t baked_count() const;
    bool is_complete() const { return baked_count() == m_frame_count; }
    /// The frames stored, each distinct frame once.
    size_t distinct_count() const;
    /// Bytes of pixels held.
    size_t bytes() const;

    /// The strip's file is in the frames folder: written once complete, or read from it.
    void mark_stored();
    /// Lets go of the pixels of a complete, stored strip (its frames keep
    /// their size, and the timeline stays), for a holder that has them
    /// elsewhere, such as uploaded to the display. Whoever needs the pixels
    /// again reads the strip from its file. False, and nothing changes,
    /// when the strip is not complete or not stored. Const: what the strip
    /// shows stays the same, only where its pixels are changes.
    bool release_pixels() const;
    /// Whether the frames still hold their pixels (as they are, or packed).
    bool has_pixels() const;

    /// Packs the pixels of a complete strip: each distinct frame compressed
    /// on its own (zstd at its fastest), so that it takes about an eighth of
    /// the memory and one frame comes back in well under a millisecond. The
    /// frames' own `pixels` are empty from then on (they keep their size);
    /// read_pixels gives them. False, and nothing changes, when the strip is
    /// not complete or is packed or let go already.
    bool pack_pixels() const;
    bool is_packed() const;
    /// Writes the pixels of one of this strip's frames, `width * height * 4`
    /// bytes with the rows packed, to `out`, whether packed or not. False
    /// when `out` is of another size, the frame is not the strip's, or the
    /// strip let go of its pixels.
    bool read_pixels(const platform::Frame* frame, std::span<uint8_t> out) const;

    /// Adds the next frame of the loop, `repeat` times in a row (a frame that
    /// shows for several of the timeline's steps); a frame equal to an
    /// earlier one is stored once.
    void append(platform::Frame frame, size_t repeat = 1);

    /// Gives a packed strip its pixels back as they are, for a holder that
    /// reads the frames' own `pixels`. False, and nothing changes, when the
    /// strip is not packed or a frame does not unpack to its size.
    bool unpack_pixels() const;

    /// One frame's pixels packed as pack_pixels packs them.
    static std::string pack_frame(std::string_view pixels);
    /// Whether packed bytes unpack to `bytes` bytes, from their header alone.
    static bool is_packed_frame_of_size(std::string_view packed, size_t bytes);

    /// A complete strip from a timeline and the distinct frames it points at
    /// (all of one size, every index within them).
    static std::shared_ptr<FrameStrip> assemble(double loop_ms, std::vector<uint32_t> timeline, std::vector<platform::Frame> distinct);
    /// A complete packed strip from a timeline and the distinct frames it
    /// points at, each packed by pack_frame to `width * height * 4` bytes.
    static std::shared_ptr<FrameStrip> assemble_packed(int width, int height, double loop_ms, std::vector<uint32_t> timeline, std::vector<std::string> packed);

    /// The timeline and each distinct frame packed (by pack_frame, now if
    /// the strip is not packed), for writing the strip to a file.
    struct Contents {
        std::vector<uint32_t> timeline;
        std::vector<std::string> packed;
    };
    Contents contents() const;

private:
    int m_width;
    int m_height;
    double m_loop_ms;
    size_t m_frame_count;
    mutable std::mutex m_mutex;
    mutable std::vector<std::unique_ptr<platform::Frame>> m_distinct;
    std::vector<uint32_t> m_timeline;
    mutable std::unordered_multimap<uint64_t, uint32_t> m_by_hash;
    /// Each distinct frame's compressed pixels, once packed.
    mutable std::vector<std::string> m_packed;
    mutable std::unordered_map<const platform::Frame*, uint32_t> m_index;
    mutable size_t m_bytes { 0 };
    bool m_stored { false };
    mutable bool m_released { false };
};

} // namespace kobalune::frames
