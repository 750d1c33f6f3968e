/*
 * Turns bubble poses into one-coloured images and texts into sizes by arithmetic alone. paint and
 * measure share only the failing flag, and neither needs the other to have run first. Images come
 * back in the order of the poses.
 */
#include "platform/headless/headless_bubble_painter.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kobalune::platform {

Result<std::vector<BubbleImage>> HeadlessBubblePainter::paint(const BubbleLook& look, std::span<const BubblePose> poses)
{
    // Counted before the failing check, so a failed paint counts too.
    ++m_painted;
    if (m_failing.load())
        return Error { "the bubble could not be painted" };
    std::vector<BubbleImage> images;
    for (const BubblePose& pose : poses) {
        BubbleImage image;
        double width = look.width * pose.size * look.scale;
        double height = look.height * pose.size * look.scale;
        // A pose shrunk to nothing still gives an image of 1 by 1.
        image.width = std::max(1, static_cast<int>(std::lround(width)));
        image.height = std::max(1, static_cast<int>(std::lround(height)));
        // Scaled about the middle of the arrow's edge, then shifted.
        double origin_y = look.below ? 0 : look.height * look.scale;
        image.x = static_cast<int32_t>(std::lround(look.width * look.scale / 2 - width / 2));
        // The arrow's edge stays put while the box shrinks: unshifted, with height 40, scale 1 and
        // size 0.5, y is 40 - 20 = 20 above and 0 below.
        image.y = static_cast<int32_t>(std::lround(origin_y - origin_y * pose.size + pose.shift * pose.size * look.scale));
        auto value = static_cast<uint32_t>(std::hash<std::string> {}(look.text) ^ std::hash<double> {}(pose.size * 1000 + pose.shift));
        value |= 0xff000000u;
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        for (size_t i = 0; i < image.pixels.size(); i += 4)
            std::copy_n(reinterpret_cast<const uint8_t*>(&value), 4, image.pixels.data() + i);
        images.push_back(std::move(image));
    }
    return images;
}

Result<BubbleSize> HeadlessBubblePainter::measure(const BubbleText& text)
{
    if (m_failing.load())
        return Error { "the bubble could not be measured" };
    constexpr double CharWidth = 7;
    double most = text.kind == BubbleKind::Say ? 220 : 240;
    // Each character, not each byte: continuation bytes are 10xxxxxx.
    auto chars = std::count_if(text.text.begin(), text.text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    double width = static_cast<double>(chars) * CharWidth;
    // 40 characters of Say are 280 px, so two lines and a size of 246 by 50; an empty text gives
    // 26 by 18.
    double lines = std::ceil(width / most);
    return BubbleSize { static_cast<int>(std::lround(std::min(width, most) + 26)), static_cast<int>(lines * 16 + 18) };
}

} // namespace kobalune::platform
