/*
 * Turns a whole strip into one block of bytes and back, leaving the reading and writing of the
 * file itself to the caller. encode_strip builds the body first, because the header carries its
 * size and the checksum covers both. decode_strip works from the outside in: the header's ranges,
 * then the sizes and checksum, then the tables and frames, before FrameStrip::assemble_packed
 * takes the result. The put calls and the get calls must name the same fields in the same order.
 */
#include "frames/frame_file.h"

#include <array>
#include <cstring>
#include <fmt/format.h>
#include <sodium.h>

namespace kobalune::frames {

namespace {

constexpr char Magic[8] = { 'K', 'B', 'L', 'F', 'R', 'A', 'M', 'E' };
// Raise this whenever the layout or the order of the fields changes, since decode_strip accepts
// this number alone.
constexpr uint32_t Version = 2;
/// No strip is larger: a side of 4096 pixels, a timeline of a day at 60 fps.
constexpr uint32_t MaxSide = 4096;
constexpr uint32_t MaxTimeline = 24 * 3600 * 60;
// Counts unpacked pixels: a frame of 4096x4096 takes 64 MiB, so a strip of that size may have 64
// distinct frames.
constexpr uint64_t MaxPixelBytes = 4ull << 30;
constexpr size_t ChecksumBytes = 16;

// Written and read field by field, never as a whole, so that padding before `loop_ms` does not
// reach the file. With the magic, the fields take 44 bytes there.
struct Header {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t distinct;
    uint32_t timeline;
    double loop_ms;
    uint64_t body;
};

using Checksum = std::array<unsigned char, ChecksumBytes>;

/// The checksum of a file's header (up to the checksum) and of what follows the checksum.
Checksum checksum_of(std::string_view header, std::string_view body)
{
    // A static runs sodium_init once, before the first hash, even when several threads arrive
    // together.
    [[maybe_unused]] static const bool ready = sodium_init() >= 0;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, ChecksumBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(header.data()), header.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    Checksum sum {};
    crypto_generichash_final(&state, sum.data(), sum.size());
    return sum;
}

// Copies the value's raw bytes, so it suits only plain numbers of a fixed width.
template<typename T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A cursor over bytes it does not own. A read that does not fit returns false and moves nothing,
// so `m_at` never passes the end and the subtractions below cannot wrap.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    template<typename T>
    bool get(T& value)
    {
        if (m_bytes.size() - m_at < sizeof value)
            return false;
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool take(size_t size, std::string_view& out)
    {
        // `size` comes from the file, so it is compared with what is left instead of being added
        // to `m_at`.
        if (m_bytes.size() - m_at < size)
            return false;
        out = m_bytes.substr(m_at, size);
        m_at += size;
        return true;
    }
    std::string_view rest() const { return m_bytes.substr(m_at); }

private:
    std::string_view m_bytes;
    size_t m_at { 0 };
};

} // namespace

std::string encode_strip(const FrameStrip& strip)
{
    auto contents = strip.contents();
    std::string body;
    for (uint32_t index : contents.timeline)
        put(body, index);
    // The sizes stand together before the frames, so the reader knows where each frame ends. Five
    // timeline entries and three distinct frames put 32 bytes ahead of the first frame.
    for (auto& packed : contents.packed)
        put(body, static_cast<uint32_t>(packed.size()));
    for (auto& packed : contents.packed)
        body += packed;

    std::string out(Magic, sizeof Magic);
    Header header { Version, static_cast<uint32_t>(strip.width()), static_cast<uint32_t>(strip.height()), static_cast<uint32_t>(contents.packed.size()),
        static_cast<uint32_t>(contents.timeline.size()), strip.loop_ms(), body.size() };
    put(out, header.version);
    put(out, header.width);
    put(out, header.height);
    put(out, header.distinct);
    put(out, header.timeline);
    put(out, header.loop_ms);
    put(out, header.body);
    // Taken while `out` holds just the magic and the fields; the sum cannot cover itself.
    Checksum sum = checksum_of(out, body);
    out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    out += body;
    return out;
}

Result<std::shared_ptr<FrameStrip>> decode_strip(std::string_view bytes)
{
    if (bytes.size() < sizeof Magic || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return Error { "not a frames file" };
    Reader reader(bytes.substr(sizeof Magic));
    Header header {};
    // The version is judged before the other fields are read, because their layout depends on it.
    if (!reader.get(header.version))
        return Error { "the frames file is cut short" };
    if (header.version < Version)
        return Error { fmt::format("the frames file is of an earlier format (version {})", header.version) };
    if (header.version != Version)
        return Error { fmt::format("the frames file has version {}, not {}", header.version, Version) };
    Checksum sum {};
    if (!reader.get(header.width) || !reader.get(header.height) || !reader.get(header.distinct) || !reader.get(header.timeline)
        || !reader.get(header.loop_ms) || !reader.get(header.body))
        return Error { "the frames file is cut short" };
    // Everything read so far, magic included: the same 44 bytes encode_strip hashed. It must be
    // cut before the sum is read.
    std::string_view header_bytes = bytes.substr(0, bytes.size() - reader.rest().size());
    if (!reader.get(sum))
        return Error { "the frames file is cut short" };
    if (header.width == 0 || header.height == 0 || header.width > MaxSide || header.height > MaxSide)
        return Error { fmt::format("the frames file's size {}x{} is out of range", header.width, header.height) };
    if (header.timeline == 0 || header.timeline > MaxTimeline || header.distinct == 0 || header.distinct > header.timeline)
        return Error { "the frames file's frame counts are out of range" };
    // Put as a negation so that NaN is refused too.
    if (!(header.loop_ms >= 0) || header.loop_ms > 24.0 * 3600 * 1000)
        return Error { "the frames file's loop length is out of range" };
    // Widened before multiplying. The limits above keep the next product within 64 bits as well.
    uint64_t frame_bytes = uint64_t(header.width) * header.height * 4;
    if (frame_bytes * header.distinct > MaxPixelBytes)
        return Error { "the frames file is larger than a strip can be" };
    std::string_view body = reader.rest();
    if (body.size() < header.body)
        return Error { "the frames file is cut short" };
    if (body.size() > header.body)
        return Error { "the frames file has bytes past its frames" };
    if (checksum_of(header_bytes, body) != sum)
        return Error { "the frames file is damaged" };

    Reader frames(body);
    std::vector<uint32_t> timeline(header.timeline);
    for (auto& index : timeline) {
        if (!frames.get(index))
            return Error { "the frames file is cut short" };
        // FrameStrip looks frames up by these indexes without checking them again.
        if (index >= header.distinct)
            return Error { "the frames file's timeline points past its frames" };
    }
    std::vector<uint32_t> sizes(header.distinct);
    for (auto& size : sizes) {
        if (!frames.get(size))
            return Error { "the frames file is cut short" };
    }
    std::vector<std::string> packed;
    packed.reserve(header.distinct);
    for (uint32_t size : sizes) {
        std::string_view frame;
        if (!frames.take(size, frame))
            return Error { "the frames file is cut short" };
        // Learns the unpacked size from the packed data itself, so nothing is unpacked here.
        if (!FrameStrip::is_packed_frame_of_size(frame, frame_bytes))
            return Error { "the frames file's frames are damaged" };
        packed.emplace_back(frame);
    }
    // The tables and frames must use up the body exactly.
    if (!frames.rest().empty())
        return Error { "the frames file is damaged" };
    return FrameStrip::assemble_packed(static_cast<int>(header.width), static_cast<int>(header.height), header.loop_ms, std::move(timeline), std::move(packed));
}

} // namespace kobalune::frames
