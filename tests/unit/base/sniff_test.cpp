// Content sniffing and header sizes, on files built byte by byte here: each
// builder writes the real layout of its format, so the cases read like the
// files a user or a server hands over.

#include "base/sniff.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace kobalune {
namespace {

// Low byte first. Bits above 16 are masked away, so le24 and le32 can pass a wider value as it is.
// 320 is 0x0140 and comes out as 40 01.
std::string le16(uint32_t value)
{
    return { static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF) };
}

std::string le24(uint32_t value)
{
    return le16(value) + static_cast<char>((value >> 16) & 0xFF);
}

std::string le32(uint32_t value)
{
    return le16(value) + le16(value >> 16);
}

// High byte first, the order PNG and ISO boxes use. The first shift needs no mask, since it leaves
// only eight bits.
std::string be32(uint32_t value)
{
    return { static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF) };
}

// The CRC-32 that PNG uses, worked bit by bit without a table. Both the all-ones start and the
// final inversion belong to it.
uint32_t crc32(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Each round drops the lowest bit and, if it was 1, mixes in the polynomial: 0 - 1 wraps
        // to all ones and lets the constant through, 0 - 0 masks it out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// An empty chunk such as IEND therefore takes 12 bytes: a zero length, the type and a CRC.
std::string png_chunk(std::string_view type, std::string_view data)
{
    std::string body = std::string(type) + std::string(data);
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
}

const std::string PngSignature { "\x89PNG\r\n\x1a\n", 8 };

// Where png() puts the acTL chunk. The cases below expect "apng" only when it comes before the
// image data.
enum class Animation {
    None,
    ActlFirst,
    ActlAfterData,
};

// A 1-bit greyscale PNG with real chunk framing (lengths, types, CRCs); the
// image data is a placeholder, since only the chunk layout is read here.
std::string png(uint32_t width, uint32_t height, Animation animation = Animation::None)
{
    // Signature, chunk length and chunk type take the first 16 bytes, so the width fills bytes 16
    // to 19 of the file and the height 20 to 23; the size cases cut by these offsets. The count of
    // 5 keeps the zero bytes, at which a plain literal would end.
    std::string ihdr = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
    std::string actl = png_chunk("acTL", be32(2) + be32(0));
    std::string idat = png_chunk("IDAT", std::string("\x78\x01\x01\x02\x00\xfd\xff\x00\x00\x00\x00\x00\x00", 13));
    // The tEXt chunk after IHDR makes a reader step over a chunk it has no use for before it meets
    // acTL or IDAT.
    std::string file = PngSignature + png_chunk("IHDR", ihdr) + png_chunk("tEXt", std::string("Comment\0made here", 17));
    if (animation == Animation::ActlFirst)
        file += actl;
    file += idat;
    if (animation == Animation::ActlAfterData)
        file += actl;
    return file + png_chunk("IEND", "");
}

// The width fills bytes 6 and 7 and the height bytes 8 and 9, so a file cut to 9 bytes has a whole
// width but only half a height.
std::string gif(uint32_t width, uint32_t height)
{
    // Header, logical screen, a two-colour table, one 1 x 1 image, trailer.
    return "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9)
        + std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
}

// The outer size counts everything after itself, "WEBP" included; the inner one counts the chunk's
// data alone. That data starts at byte 20 of the file.
std::string riff_webp(std::string_view chunk_type, const std::string& chunk)
{
    std::string payload = "WEBP" + std::string(chunk_type) + le32(static_cast<uint32_t>(chunk.size())) + chunk;
    return "RIFF" + le32(static_cast<uint32_t>(payload.size())) + payload;
}

// Lossy: frame tag, start code, then 14-bit sides whose top two bits scale.
std::string webp_lossy(uint32_t width, uint32_t height, uint32_t scale_bits = 0)
{
    // Six bytes of tag and start code put the width at bytes 26 and 27, the height at 28 and 29.
    // Scale bits of 3 turn a width of 320 (0x0140) into 0xC140, so a reader must mask the top two
    // bits.
    return riff_webp("VP8 ", std::string("\x30\x01\x00\x9d\x01\x2a", 6) + le16(width | (scale_bits << 14)) + le16(height) + std::string(8, '\0'));
}

std::string webp_lossless(uint32_t width, uint32_t height)
{
    // Each side is stored less one in 14 bits, so sides must lie from 1 to 16384; a zero would
    // wrap and spill into the other fields. 100 x 50 packs as 99 and 49, the height starting at
    // bit 14.
    uint32_t bits = (width - 1) | ((height - 1) << 14) | (1u << 28);
    return riff_webp("VP8L", "\x2f" + le32(bits) + std::string(6, '\0'));
}

std::string webp_extended(uint32_t width, uint32_t height)
{
    // Flags and reserved bytes take bytes 20 to 23, then each side less one takes three: the width
    // bytes 24 to 26, the height 27 to 29.
    return riff_webp("VP8X", std::string("\x10\x00\x00\x00", 4) + le24(width - 1) + le24(height - 1));
}

std::string webm()
{
    // EBML header announcing the "webm" doc type.
    return std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\x82\x84webm", 22);
}

std::string iso_media(std::string_view brand)
{
    // The box size of 24 holds only for a brand of four characters, which is why the QuickTime one
    // is padded with spaces.
    return be32(24) + "ftyp" + std::string(brand) + be32(0x200) + std::string(brand) + "mp41";
}

std::string jpeg()
{
    // Start marker, a JFIF segment and end marker, with no frame header and so no picture size to
    // read.
    return std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22);
}

const std::string Bom { "\xef\xbb\xbf" };
const std::string SvgDocument = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>\n";

TEST(Sniff, RecognisesEveryKindAndRefusesNearMisses)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    // Many rows sit right at a limit. "<", 2043 spaces and "<svg" make exactly 2048 bytes and
    // still count; one space more cuts the tag. 15 bytes of PNG end one short of the first chunk's
    // type. A chunk length of 0xFFFFFFFF could wrap a 32-bit offset back into the file, and the
    // acTL behind it must not count.
    const Case cases[] = {
        { "GIF89a", gif(203, 135), "gif" },
        { "GIF87a", "GIF87a" + gif(1, 1).substr(6), "gif" },
        { "GIF signature alone", "GIF89a", "gif" },
        { "GIF88a is no GIF", "GIF88a" + gif(1, 1).substr(6), std::nullopt },
        { "PNG", png(4, 3), "png" },
        { "APNG: acTL before the image data", png(4, 3, Animation::ActlFirst), "apng" },
        { "acTL after the image data", png(4, 3, Animation::ActlAfterData), "png" },
        { "PNG signature alone", PngSignature, "png" },
        { "PNG of 15 bytes", PngSignature + std::string(7, '\0'), "png" },
        { "PNG whose first chunk claims 4 GiB", PngSignature + be32(0xFFFFFFFF) + "tEXt" + std::string(20, 'x') + png_chunk("acTL", be32(2) + be32(0)), "png" },
        { "PNG signature cut to 7 bytes", PngSignature.substr(0, 7), std::nullopt },
        { "WebP lossy", webp_lossy(320, 240), "webp" },
        { "WebP lossless", webp_lossless(100, 50), "webp" },
        { "WebP extended", webp_extended(1000, 700), "webp" },
        { "WebP of 11 bytes", std::string("RIFF\x04\x00\x00\x00WEB", 11), std::nullopt },
        { "RIFF of another kind", "RIFF" + le32(4) + "WAVEfmt ", std::nullopt },
        { "WebM", webm(), "webm" },
        { "EBML magic alone", std::string("\x1a\x45\xdf\xa3", 4), "webm" },
        { "EBML magic cut to 3 bytes", std::string("\x1a\x45\xdf", 3), std::nullopt },
        { "MP4", iso_media("isom"), "mp4" },
        { "QuickTime movie", iso_media("qt  "), "mp4" },
        { "AVIF picture", iso_media("avif"), "mp4" },
        { "ftyp in an 11-byte file", be32(24) + "ftypiso", std::nullopt },
        { "JPEG", jpeg(), "jpg" },
        { "JPEG marker alone", std::string("\xff\xd8\xff", 3), "jpg" },
        { "two JPEG bytes", std::string("\xff\xd8", 2), std::nullopt },
        { "SVG", SvgDocument, "svg" },
        { "SVG after a BOM, blank lines and spaces", Bom + "\n\n  \t" + SvgDocument, "svg" },
        { "SVG after several BOMs", Bom + Bom + SvgDocument, "svg" },
        { "SVG after Unicode spaces", "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8" + SvgDocument, "svg" },
        { "a BOM after white space is text", " " + Bom + SvgDocument, std::nullopt },
        { "an invalid byte before the tag", "\xff" + SvgDocument, std::nullopt },
        { "a lone continuation byte is no white space", "\x85" + SvgDocument, std::nullopt },
        { "svg element anywhere after a tag", "<!DOCTYPE html><p>text</p><svg/>", "svg" },
        { "capital SVG", "<SVG xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt },
        { "text before the first tag", "hello <svg/>", std::nullopt },
        { "svg tag beyond 2048 bytes", "<!--" + std::string(2048, '-') + "--><svg/>", std::nullopt },
        { "svg tag ending at byte 2048", "<" + std::string(2043, ' ') + "<svg", "svg" },
        { "svg tag cut by byte 2048", "<" + std::string(2044, ' ') + "<svg", std::nullopt },
        { "white space only", " \n\t ", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sniff_file_type(c.bytes), c.kind);
    }
}

TEST(Sniff, ImageSizeFromEachHeader)
{
    struct Case {
        const char* what;
        std::string bytes;
        PixelSize size;
    };
    // A side whose bytes are cut off reads as 0, but as 1 in lossless and extended WebP, which
    // store sides less one. The ALPH row is filled with 0x7f so that a reader which took those
    // bytes for sides would show it.
    const Case cases[] = {
        { "GIF", gif(203, 135), { 203, 135 } },
        { "GIF cut to 9 bytes", gif(203, 135).substr(0, 9), { 203, 0 } },
        { "GIF cut to 7 bytes", gif(203, 135).substr(0, 7), { 0, 0 } },
        { "PNG", png(640, 480), { 640, 480 } },
        { "APNG", png(64, 32, Animation::ActlFirst), { 64, 32 } },
        { "PNG wider than 16 bits", png(70000, 3), { 70000, 3 } },
        { "PNG cut to 23 bytes", png(640, 480).substr(0, 23), { 640, 0 } },
        { "PNG cut to 19 bytes", png(640, 480).substr(0, 19), { 0, 0 } },
        { "WebP lossy", webp_lossy(320, 240), { 320, 240 } },
        { "WebP lossy with scale bits", webp_lossy(320, 240, 3), { 320, 240 } },
        { "WebP lossy cut to 29 bytes", webp_lossy(320, 240).substr(0, 29), { 320, 0 } },
        { "WebP lossy cut to 27 bytes", webp_lossy(320, 240).substr(0, 27), { 0, 0 } },
        { "WebP lossless", webp_lossless(100, 50), { 100, 50 } },
        { "WebP lossless at the 14-bit limit", webp_lossless(16384, 16384), { 16384, 16384 } },
        { "WebP lossless cut to 24 bytes", webp_lossless(100, 50).substr(0, 24), { 1, 1 } },
        { "WebP extended", webp_extended(1000, 700), { 1000, 700 } },
        { "WebP extended beyond 16 bits", webp_extended(100000, 2), { 100000, 2 } },
        { "WebP extended cut to 29 bytes", webp_extended(1000, 700).substr(0, 29), { 1000, 1 } },
        { "WebP extended cut to 26 bytes", webp_extended(1000, 700).substr(0, 26), { 1, 1 } },
        { "WebP of another chunk", riff_webp("ALPH", std::string(16, '\x7f')), { 0, 0 } },
        { "WebP of 14 bytes", webp_lossy(320, 240).substr(0, 14), { 0, 0 } },
        { "WebM", webm(), { 0, 0 } },
        { "MP4", iso_media("isom"), { 0, 0 } },
        { "JPEG", jpeg(), { 0, 0 } },
        { "SVG", SvgDocument, { 0, 0 } },
        { "unknown", "plain text", { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto size = image_size(c.bytes);
        EXPECT_EQ(size.width, c.size.width);
        EXPECT_EQ(size.height, c.size.height);
    }
}

} // namespace
} // namespace kobalune
