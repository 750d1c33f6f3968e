/*
 * Keeps a loop as its distinct frames, each held once, and a timeline of indexes into them. A
 * strip grows through append or is built whole by assemble or assemble_packed. Once complete, its
 * pixels can move between plain and packed, or be released for good. The Frame objects stay at
 * their addresses throughout, so a pointer from frame or frame_at still names its frame to
 * read_pixels. One mutex guards the timeline, the frames and the form they are in.
 */
#include "frames/frame_strip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sodium.h>
#include <zstd.h>

namespace kobalune::frames {

namespace {

// Only narrows the search for an equal frame: append compares the pixels too, so two pictures with
// one hash stay apart.
uint64_t hash_pixels(const std::string& pixels)
{
    uint64_t hash = 0;
    crypto_generichash(reinterpret_cast<unsigned char*>(&hash), sizeof hash, reinterpret_cast<const unsigned char*>(pixels.data()), pixels.size(), nullptr, 0);
    return hash;
}

/// zstd's fastest level: a strip is packed once, and a frame comes back at
/// about the same speed whatever the level.
constexpr int PackLevel = 1;

/// Each thread's decompression context, made once. One made for every frame
/// is a block of 94 KiB allocated, set up and freed on each upload: a frame
/// took 27 us to read that way (43 us with the backend's allocator, which maps
/// such a block on its own), 12-15 us with the context kept.
ZSTD_DCtx* thread_decompressor()
{
    thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    return context.get();
}

/// Each thread's compression context and the buffer it packs into, of the
/// largest size a frame takes; each packed frame is copied out at its own size.
ZSTD_CCtx* thread_compressor()
{
    thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    return context.get();
}

} // namespace

// An empty result means failure, and cannot be mistaken for a packed frame, since even empty input
// packs to a few header bytes.
std::string FrameStrip::pack_frame(std::string_view pixels)
{
    ZSTD_CCtx* context = thread_compressor();
    if (!context)
        return {};
    // Reused by the thread's next call, hence the copy returned below.
    thread_local std::string scratch;
    scratch.resize(ZSTD_compressBound(pixels.size()));
    size_t size = ZSTD_compressCCtx(context, scratch.data(), scratch.size(), pixels.data(), pixels.size(), PackLevel);
    // Compressing into a buffer of the bound's size fails only for want of memory.
    if (ZSTD_isError(size))
        return {};
    return std::string(scratch.data(), size);
}

// The first test reads the unpacked size from the header; the second makes sure that one zstd
// frame fills the whole string, with nothing after it. The error values of both are huge numbers,
// so they match no real size.
bool FrameStrip::is_packed_frame_of_size(std::string_view packed, size_t bytes)
{
    return ZSTD_getFrameContentSize(packed.data(), packed.size()) == bytes && ZSTD_findFrameCompressedSize(packed.data(), packed.size()) == packed.size();
}

// A count of zero becomes one, so that `m_frame_count - 1` in frame_at cannot wrap.
FrameStrip::FrameStrip(int width, int height, double loop_ms, size_t frame_count)
    : m_width(width)
    , m_height(height)
    , m_loop_ms(loop_ms)
    , m_frame_count(frame_count == 0 ? 1 : frame_count)
{
}

// Null for an entry not baked yet. The pointer outlives the lock because each frame has its own
// allocation, which does not move when `m_distinct` grows.
const platform::Frame* FrameStrip::frame(size_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_timeline.size())
        return nullptr;
    return m_distinct[m_timeline[index]].get();
}

// Maps any time, negative ones too, onto the loop. With 15 frames in 1000 ms, 1100 ms gives phase
// 100 and index 1 (1.5 cut down), and -100 ms gives phase 900 and index 13. A loop of no length,
// or a time that is not finite, shows the first frame.
const platform::Frame* FrameStrip::frame_at(double t_ms) const
{
    size_t index = 0;
    if (m_loop_ms > 0 && std::isfinite(t_ms)) {
        double phase = std::fmod(t_ms, m_loop_ms);
        if (phase < 0)
            phase += m_loop_ms;
        index = static_cast<size_t>(phase * static_cast<double>(m_frame_count) / m_loop_ms);
        // A tiny negative time plus the loop length can round to the full length, which would give
        // an index one past the end.
        index = std::min(index, m_frame_count - 1);
    }
    std::lock_guard lock(m_mutex);
    if (m_timeline.empty())
        return nullptr;
    // While the strip is still baking, times past the baked part show the latest frame.
    index = std::min(index, m_timeline.size() - 1);
    return m_distinct[m_timeline[index]].get();
}

size_t FrameStrip::baked_count() const
{
    std::lock_guard lock(m_mutex);
    return m_timeline.size();
}

size_t FrameStrip::distinct_count() const
{
    std::lock_guard lock(m_mutex);
    return m_distinct.size();
}

size_t FrameStrip::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void FrameStrip::mark_stored()
{
    std::lock_guard lock(m_mutex);
    m_stored = true;
}

// Drops the pixels only when the strip is complete and marked as stored. The timeline and the
// Frame objects stay, but read_pixels refuses from then on.
bool FrameStrip::release_pixels() const
{
    std::lock_guard lock(m_mutex);
    if (!m_stored || m_timeline.size() != m_frame_count)
        return false;
    // Swapping with a temporary frees the memory, which clear() need not do.
    for (auto& frame : m_distinct)
        std::string().swap(frame->pixels);
    m_by_hash.clear();
    std::vector<std::string>().swap(m_packed);
    m_bytes = 0;
    m_released = true;
    return true;
}

// Refuses a strip still being baked, because append compares new frames with plain pixels. Every
// frame is packed before any is changed, so a failure leaves the strip as it was; until then both
// forms are in memory.
bool FrameStrip::pack_pixels() const
{
    std::lock_guard lock(m_mutex);
    if (m_released || !m_packed.empty() || m_timeline.size() != m_frame_count)
        return false;
    std::vector<std::string> packed;
    packed.reserve(m_distinct.size());
    size_t bytes = 0;
    for (auto& frame : m_distinct) {
        std::string out = pack_frame(frame->pixels);
        if (out.empty())
            return false;
        bytes += out.size();
        packed.push_back(std::move(out));
    }
    m_packed = std::move(packed);
    // The frame's address becomes the key by which read_pixels finds its packed bytes.
    for (uint32_t i = 0; i < m_distinct.size(); ++i) {
        m_index.emplace(m_distinct[i].get(), i);
        std::string().swap(m_distinct[i]->pixels);
    }
    m_by_hash.clear();
    m_bytes = bytes;
    return true;
}

// The reverse of pack_pixels, and likewise all or nothing: the packed bytes go only after every
// frame has come back at its full size.
bool FrameStrip::unpack_pixels() const
{
    std::lock_guard lock(m_mutex);
    if (m_packed.empty())
        return false;
    size_t frame_bytes = static_cast<size_t>(m_width) * m_height * 4;
    std::vector<std::string> pixels(m_distinct.size());
    for (size_t i = 0; i < m_distinct.size(); ++i) {
        pixels[i].resize(frame_bytes);
        size_t size = ZSTD_decompress(pixels[i].data(), frame_bytes, m_packed[i].data(), m_packed[i].size());
        if (ZSTD_isError(size) || size != frame_bytes)
            return false;
    }
    // Counted afresh, since the old total was of packed sizes.
    m_bytes = 0;
    for (size_t i = 0; i < m_distinct.size(); ++i) {
        m_distinct[i]->pixels = std::move(pixels[i]);
        m_by_hash.emplace(hash_pixels(m_distinct[i]->pixels), static_cast<uint32_t>(i));
        m_bytes += m_distinct[i]->bytes();
    }
    std::vector<std::string>().swap(m_packed);
    m_index.clear();
    return true;
}

bool FrameStrip::is_packed() const
{
    std::lock_guard lock(m_mutex);
    return !m_packed.empty();
}

// Copies one frame out, whichever form the strip is in; `out` must be exactly width x height x 4
// bytes. If unpacking fails midway, `out` may already be partly overwritten.
bool FrameStrip::read_pixels(const platform::Frame* frame, std::span<uint8_t> out) const
{
    if (!frame || out.size() != static_cast<size_t>(m_width) * m_height * 4)
        return false;
    std::lock_guard lock(m_mutex);
    if (m_released)
        return false;
    if (m_packed.empty()) {
        // Compares addresses before the pointer is followed, so a frame of another strip is
        // refused without being read.
        auto it = std::find_if(m_distinct.begin(), m_distinct.end(), [&](auto& each) { return each.get() == frame; });
        if (it == m_distinct.end() || frame->pixels.size() != out.size())
            return false;
        std::memcpy(out.data(), frame->pixels.data(), out.size());
        return true;
    }
    auto index = m_index.find(frame);
    if (index == m_index.end())
        return false;
    const std::string& packed = m_packed[index->second];
    ZSTD_DCtx* decompressor = thread_decompressor();
    if (!decompressor)
        return false;
    // Stays under the lock, because unpack_pixels or release_pixels would free the packed bytes
    // being read.
    size_t size = ZSTD_decompressDCtx(decompressor, out.data(), out.size(), packed.data(), packed.size());
    return !ZSTD_isError(size) && size == out.size();
}

bool FrameStrip::has_pixels() const
{
    std::lock_guard lock(m_mutex);
    return !m_released;
}

void FrameStrip::append(platform::Frame frame, size_t repeat)
{
    // Hashed before locking, so that readers do not wait for it.
    uint64_t hash = hash_pixels(frame.pixels);
    std::lock_guard lock(m_mutex);
    if (m_timeline.size() >= m_frame_count || repeat == 0)
        return;
    // Cut to the room left: with 8 of 10 entries filled, a repeat of 5 adds 2.
    repeat = std::min(repeat, m_frame_count - m_timeline.size());
    auto [first, last] = m_by_hash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const platform::Frame& stored = *m_distinct[it->second];
        if (stored == frame) {
            m_timeline.insert(m_timeline.end(), repeat, it->second);
            return;
        }
    }
    auto index = static_cast<uint32_t>(m_distinct.size());
    // Must come before the move, which takes the pixels away.
    m_bytes += frame.bytes();
    m_distinct.push_back(std::make_unique<platform::Frame>(std::move(frame)));
    m_by_hash.emplace(hash, index);
    m_timeline.insert(m_timeline.end(), repeat, index);
}

// The size comes from the first frame, 0x0 when there is none. The indexes are taken as given, so
// the caller must keep them below the number of frames.
std::shared_ptr<FrameStrip> FrameStrip::assemble(double loop_ms, std::vector<uint32_t> timeline, std::vector<platform::Frame> distinct)
{
    int width = distinct.empty() ? 0 : distinct.front().width;
    int height = distinct.empty() ? 0 : distinct.front().height;
    auto strip = std::make_shared<FrameStrip>(width, height, loop_ms, timeline.size());
    for (uint32_t i = 0; i < distinct.size(); ++i) {
        strip->m_by_hash.emplace(hash_pixels(distinct[i].pixels), i);
        strip->m_bytes += distinct[i].bytes();
        strip->m_distinct.push_back(std::make_unique<platform::Frame>(std::move(distinct[i])));
    }
    strip->m_timeline = std::move(timeline);
    return strip;
}

std::shared_ptr<FrameStrip> FrameStrip::assemble_packed(int width, int height, double loop_ms, std::vector<uint32_t> timeline, std::vector<std::string> packed)
{
    auto strip = std::make_shared<FrameStrip>(width, height, loop_ms, timeline.size());
    for (uint32_t i = 0; i < packed.size(); ++i) {
        strip->m_bytes += packed[i].size();
        // A frame without pixels, whose address stands for the packed bytes at the same index.
        strip->m_distinct.push_back(std::make_unique<platform::Frame>(platform::Frame { width, height, {} }));
        strip->m_index.emplace(strip->m_distinct.back().get(), i);
    }
    strip->m_packed = std::move(packed);
    strip->m_timeline = std::move(timeline);
    return strip;
}

// A copy of the strip with its frames packed, in the order of `m_distinct`, so the timeline's
// indexes fit them.
FrameStrip::Contents FrameStrip::contents() const
{
    Contents contents;
    std::vector<std::string> unpacked;
    {
        std::lock_guard lock(m_mutex);
        contents.timeline = m_timeline;
        if (!m_packed.empty()) {
            contents.packed = m_packed;
        } else {
            for (auto& frame : m_distinct)
                unpacked.push_back(frame->pixels);
        }
    }
    // Packed outside the lock: the drawing thread may read the strip meanwhile.
    for (auto& pixels : unpacked)
        contents.packed.push_back(pack_frame(pixels));
    return contents;
}

} // namespace kobalune::frames
