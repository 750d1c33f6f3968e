#include "base/sniff.h"

#include "base/text.h"

#include <algorithm>

namespace kobalune {

namespace {

// The text test looks no further than this, so a huge file costs no more
// than a small one.
constexpr size_t SvgProbeBytes = 2048;

uint8_t byte_at(std::string_view bytes, size_t offset)
{
    return static_cast<uint8_t>(bytes[offset]);
}

bool has_at(std::string_view bytes, size_t offset, std::string_view expected)
{
    return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

uint32_t big_endian32(std::string_view bytes, size_t offset)
{
    return (uint32_t(byte_at(bytes, offset)) << 24) | (uint32_t(byte_at(bytes, offset + 1)) << 16)
        | (uint32_t(byte_at(bytes, offset + 2)) << 8) | uint32_t(byte_at(bytes, offset + 3));
}

uint32_t little_endian(std::string_view bytes, size_t offset, size_t length)
{
    uint32_t value = 0;
    for (size_t k = 0; k < length; ++k)
        value |= uint32_t(byte_at(bytes, offset + k)) << (8 * k);
    return value;
}

constexpr std::string_view PngSignature { "\x89PNG\r\n\x1a\n", 8 };
constexpr std::string_view EbmlMagic { "\x1a\x45\xdf\xa3", 4 };

// An animated PNG announces itself with an acTL chunk before its first image
// data; one that comes later does not make the picture animated.
std::string_view png_or_apng(std::string_view bytes)
{
    if (bytes.size() < 16)
        return "png";
    // 64-bit, so that a chunk length near 2^32 cannot wrap the offset around.
    uint64_t offset = 8;
    while (offset + 8 <= bytes.size()) {
        auto type = bytes.substr(offset + 4, 4);
        if (type == "acTL")
            return "apng";
        if (type == "IDAT")
            return "png";
        offset += 12 + uint64_t(big_endian32(bytes, offset));
    }
    return "png";
}

// One well-formed UTF-8 scalar at `index`, or nothing where a lossy decoder
// would put U+FFFD.
std::optional<char32_t> valid_scalar_at(std::string_view bytes, size_t& index)
{
    uint8_t lead = byte_at(bytes, index);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return std::nullopt;
    }
    if (index + length > bytes.size())
        return std::nullopt;
    char32_t value = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        uint8_t next = byte_at(bytes, index + k);
        uint8_t min = k == 1 ? low : 0x80;
        uint8_t max = k == 1 ? high : 0xBF;
        if (next < min || next > max)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    index += length;
    return value;
}

// SVG is text, so it may open with byte-order marks and blank lines before its
// first tag. Only those are skipped: a lossy decoder turns any invalid byte
// into U+FFFD, which is neither, and it never swallows an ASCII byte, so the
// tag search can run on the raw bytes.
bool looks_like_svg(std::string_view bytes)
{
    auto probe = bytes.substr(0, std::min(bytes.size(), SvgProbeBytes));
    size_t index = 0;
    while (index < probe.size()) {
        size_t next = index;
        if (valid_scalar_at(probe, next) != U'\uFEFF')
            break;
        index = next;
    }
    while (index < probe.size()) {
        size_t next = index;
        auto scalar = valid_scalar_at(probe, next);
        if (!scalar || !is_unicode_white_space(*scalar))
            break;
        index = next;
    }
    auto rest = probe.substr(index);
    return !rest.empty() && rest.front() == '<' && rest.find("<svg") != std::string_view::npos;
}

PixelSize webp_size(std::string_view bytes)
{
    if (bytes.size() < 16)
        return {};
    auto chunk = bytes.substr(12, 4);
    if (chunk == "VP8X") {
        // The canvas size, stored minus one.
        uint32_t width = bytes.size() >= 27 ? little_endian(bytes, 24, 3) : 0;
        uint32_t height = bytes.size() >= 30 ? little_endian(bytes, 27, 3) : 0;
        return { width + 1, height + 1 };
    }
    if (chunk == "VP8L") {
        // 14 bits each, minus one, after the one-byte signature.
        uint32_t bits = bytes.size() >= 25 ? little_endian(bytes, 21, 4) : 0;
        return { (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1 };
    }
    if (chunk == "VP8 ") {
        // The key frame's size; the top two bits are the scale.
        if (bytes.size() < 28)
            return {};
        uint32_t height = bytes.size() >= 30 ? little_endian(bytes, 28, 2) & 0x3FFF : 0;
        return { little_endian(bytes, 26, 2) & 0x3FFF, height };
    }
    return {};
}

} // namespace

std::optional<std::string_view> sniff_file_type(std::string_view bytes)
{
    if (bytes.size() >= 6 && (has_at(bytes, 0, "GIF87a") || has_at(bytes, 0, "GIF89a")))
        return "gif";
    if (bytes.size() >= 8 && has_at(bytes, 0, PngSignature))
        return png_or_apng(bytes);
    if (bytes.size() >= 12) {
        if (has_at(bytes, 0, EbmlMagic))
            return "webm";
        if (has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP"))
            return "webp";
        // MP4, QuickTime and AVIF all start with an ftyp box; the brand is not read.
        if (has_at(bytes, 4, "ftyp"))
            return "mp4";
    }
    if (bytes.size() >= 4 && has_at(bytes, 0, EbmlMagic))
        return "webm";
    if (bytes.size() >= 3 && has_at(bytes, 0, "\xff\xd8\xff"))
        return "jpg";
    if (looks_like_svg(bytes))
        return "svg";
    return std::nullopt;
}

PixelSize image_size(std::string_view bytes)
{
    auto kind = sniff_file_type(bytes);
    if (!kind)
        return {};
    if (*kind == "gif") {
        if (bytes.size() < 8)
            return {};
        return { little_endian(bytes, 6, 2), bytes.size() >= 10 ? little_endian(bytes, 8, 2) : 0 };
    }
    if (*kind == "png" || *kind == "apng") {
        if (bytes.size() < 20)
            return {};
        return { big_endian32(bytes, 16), bytes.size() >= 24 ? big_endian32(bytes, 20) : 0 };
    }
    if (*kind == "webp")
        return webp_size(bytes);
    return {};
}

} // namespace kobalune
