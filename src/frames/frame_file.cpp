#include "frames/frame_file.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <cstring>
#include <fmt/format.h>

namespace kobalune::frames {

namespace {

constexpr char Magic[8] = { 'K', 'B', 'L', 'F', 'R', 'A', 'M', 'E' };
constexpr uint32_t Version = 1;
/// Fast settings: a strip is written once in the background and read often.
constexpr int BrotliQuality = 2;
constexpr int BrotliWindow = 22;
/// No strip is larger: a side of 4096 pixels, a timeline of a day at 60 fps.
constexpr uint32_t MaxSide = 4096;
constexpr uint32_t MaxTimeline = 24 * 3600 * 60;
constexpr uint64_t MaxPixelBytes = 4ull << 30;

struct Header {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t distinct;
    uint32_t timeline;
    double loop_ms;
    uint64_t compressed;
};

template<typename T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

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
    std::string_view rest() const { return m_bytes.substr(m_at); }

private:
    std::string_view m_bytes;
    size_t m_at { 0 };
};

} // namespace

std::string encode_strip(const FrameStrip& strip)
{
    auto contents = strip.contents();
    std::string pixels;
    for (auto* frame : contents.distinct)
        pixels += frame->pixels;
    std::string compressed(BrotliEncoderMaxCompressedSize(pixels.size()), '\0');
    size_t compressed_size = compressed.size();
    if (!BrotliEncoderCompress(BrotliQuality, BrotliWindow, BROTLI_MODE_GENERIC, pixels.size(), reinterpret_cast<const uint8_t*>(pixels.data()),
            &compressed_size, reinterpret_cast<uint8_t*>(compressed.data())))
        compressed_size = 0;
    compressed.resize(compressed_size);

    std::string out(Magic, sizeof Magic);
    Header header { Version, static_cast<uint32_t>(strip.width()), static_cast<uint32_t>(strip.height()),
        static_cast<uint32_t>(contents.distinct.size()), static_cast<uint32_t>(contents.timeline.size()), strip.loop_ms(), compressed.size() };
    put(out, header.version);
    put(out, header.width);
    put(out, header.height);
    put(out, header.distinct);
    put(out, header.timeline);
    put(out, header.loop_ms);
    put(out, header.compressed);
    for (uint32_t index : contents.timeline)
        put(out, index);
    out += compressed;
    return out;
}

Result<std::shared_ptr<FrameStrip>> decode_strip(std::string_view bytes)
{
    if (bytes.size() < sizeof Magic || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return Error { "not a frames file" };
    Reader reader(bytes.substr(sizeof Magic));
    Header header {};
    if (!reader.get(header.version))
        return Error { "the frames file is cut short" };
    if (header.version != Version)
        return Error { fmt::format("the frames file has version {}, not {}", header.version, Version) };
    if (!reader.get(header.width) || !reader.get(header.height) || !reader.get(header.distinct) || !reader.get(header.timeline)
        || !reader.get(header.loop_ms) || !reader.get(header.compressed))
        return Error { "the frames file is cut short" };
    if (header.width == 0 || header.height == 0 || header.width > MaxSide || header.height > MaxSide)
        return Error { fmt::format("the frames file's size {}x{} is out of range", header.width, header.height) };
    if (header.timeline == 0 || header.timeline > MaxTimeline || header.distinct == 0 || header.distinct > header.timeline)
        return Error { "the frames file's frame counts are out of range" };
    if (!(header.loop_ms >= 0) || header.loop_ms > 24.0 * 3600 * 1000)
        return Error { "the frames file's loop length is out of range" };
    uint64_t frame_bytes = uint64_t(header.width) * header.height * 4;
    uint64_t pixel_bytes = frame_bytes * header.distinct;
    if (pixel_bytes > MaxPixelBytes)
        return Error { "the frames file is larger than a strip can be" };
    std::vector<uint32_t> timeline(header.timeline);
    for (auto& index : timeline) {
        if (!reader.get(index))
            return Error { "the frames file is cut short" };
        if (index >= header.distinct)
            return Error { "the frames file's timeline points past its frames" };
    }
    std::string_view compressed = reader.rest();
    if (compressed.size() != header.compressed)
        return Error { "the frames file is cut short" };
    std::string pixels(pixel_bytes, '\0');
    size_t decoded = pixels.size();
    if (BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &decoded, reinterpret_cast<uint8_t*>(pixels.data()))
            != BROTLI_DECODER_RESULT_SUCCESS
        || decoded != pixels.size())
        return Error { "the frames file's pixels are damaged" };

    std::vector<platform::Frame> distinct;
    distinct.reserve(header.distinct);
    for (uint32_t i = 0; i < header.distinct; ++i)
        distinct.push_back({ static_cast<int>(header.width), static_cast<int>(header.height), pixels.substr(i * frame_bytes, frame_bytes) });
    auto strip = FrameStrip::assemble(header.loop_ms, std::move(timeline), std::move(distinct));
    return strip;
}

} // namespace kobalune::frames
