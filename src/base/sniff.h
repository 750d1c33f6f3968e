#pragma once

// What a file is, decided from its first bytes alone: never from its name or
// from what a server says about it. Downloads and imports both trust only this.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kobalune {

/// The content kind of a file: "gif", "png", "apng", "webp", "webm", "mp4",
/// "jpg" or "svg", or nothing for anything else. Pure; any thread.
std::optional<std::string_view> sniff_file_type(std::string_view bytes);

struct PixelSize {
    uint32_t width { 0 };
    uint32_t height { 0 };

    bool operator==(const PixelSize&) const = default;
};

/// The picture size stated in a file's header: a GIF's logical screen, a PNG's
/// IHDR, a WebP's canvas or frame. Videos, JPEG, SVG and unknown content give
/// 0 x 0; a header cut short gives the documented partial values.
PixelSize image_size(std::string_view bytes);

} // namespace kobalune
