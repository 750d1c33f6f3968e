// Draws on the X11 sprite surface, for the end-to-end test of the surface.
//
// sprite_surface_probe FROM_X FROM_Y TO_X TO_Y [--input-on-sprite]
// One moving sprite: a round, soft-edged disc walks from one point to
// another at 30 ticks a second, flipping its facing half-way, then stands
// still until the probe is ended. With --input-on-sprite the surface takes
// clicks where the disc stands at the end; otherwise every click passes
// through it. It prints what the test needs to look at:
//   mode composited|shaped
//   still X Y W H        (where the disc stands at the end, screen pixels)
//
// sprite_surface_probe scene X Y
// Three sprites that overlap, bottom first: the disc at X, Y; a cyan ring
// (a square frame 16 pixels wide, hollow) at X + 48, Y, which changes to a
// green disc and back on every tick for a second, ending as the ring; and
// a green disc at X - 48, Y + 48, which meets the disc's box but not the
// ring's. Then they stand still; it prints "mode ..." and "scene X Y".

#include "platform/sprite_surface.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kobalune;
using namespace kobalune::platform;

namespace {

constexpr int Size = 96;

struct Colour {
    uint32_t r, g, b;
};

/// A frame, premultiplied ARGB32, from each pixel's alpha (0 to 1) and colour.
template<typename Pixel>
std::vector<uint8_t> picture(Pixel pixel)
{
    std::vector<uint8_t> pixels(Size * Size * 4);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            auto [a, c] = pixel(x, y);
            auto pre = [a](uint32_t v) { return static_cast<uint32_t>(std::lround(v * a)); };
            uint32_t argb = (static_cast<uint32_t>(std::lround(a * 255)) << 24) | (pre(c.r) << 16) | (pre(c.g) << 8) | pre(c.b);
            std::memcpy(&pixels[(y * Size + x) * 4], &argb, 4);
        }
    }
    return pixels;
}

/// A disc with a one-pixel soft edge; magenta with a yellow left quarter,
/// so that a mirrored draw shows, unless a colour is given.
std::vector<uint8_t> disc(std::optional<Colour> colour = std::nullopt)
{
    return picture([&](int x, int y) {
        double d = std::hypot(x + 0.5 - Size / 2.0, y + 0.5 - Size / 2.0);
        double a = std::clamp(Size / 2.0 - 2 - d + 0.5, 0.0, 1.0);
        Colour c = colour ? *colour : x < Size / 4 ? Colour { 255, 220, 0 } : Colour { 255, 0, 255 };
        return std::pair { a, c };
    });
}

/// A cyan square frame 16 pixels wide, hollow.
std::vector<uint8_t> ring()
{
    return picture([](int x, int y) {
        bool edge = x < 16 || y < 16 || x >= Size - 16 || y >= Size - 16;
        return std::pair { edge ? 1.0 : 0.0, Colour { 0, 200, 220 } };
    });
}

Result<SpriteFrameId> add(SpriteSurface& surface, const std::vector<uint8_t>& pixels)
{
    return surface.add_frame(Size, Size, Size * 4, pixels);
}

int scene(SpriteSurface& surface, int x, int y)
{
    auto bottom = add(surface, disc());
    auto middle = add(surface, ring());
    auto other = add(surface, disc(Colour { 0, 180, 0 }));
    if (bottom.is_error() || middle.is_error() || other.is_error()) {
        std::fprintf(stderr, "no frame\n");
        return 1;
    }
    const PhysRect origin = surface.rect();
    x -= origin.x;
    y -= origin.y;
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick <= 30; ++tick) {
        SpriteFrameId changing = tick % 2 ? *other : *middle;
        (void)surface.draw({ { 1, *bottom, x, y, 1, false }, { 2, changing, x + 48, y, 1, false }, { 3, *other, x - 48, y + 48, 1, false } });
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
    }
    std::printf("scene %d %d\n", x + origin.x, y + origin.y);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

int main(int argc, char** argv)
{
    bool is_scene = argc == 4 && std::string(argv[1]) == "scene";
    if (argc < 5 && !is_scene) {
        std::fprintf(stderr, "usage: %s FROM_X FROM_Y TO_X TO_Y [--input-on-sprite] | scene X Y\n", argv[0]);
        return 2;
    }
    // The surface covers the screen but for a margin, so that its own
    // origin counts.
    const char* display = std::getenv("DISPLAY");
    auto made = make_x11_sprite_surface(display ? display : "", { "Kobalune Sprites", { 10, 10, 1580, 980 } });
    if (made.is_error()) {
        std::fprintf(stderr, "no surface: %s\n", made.error().message.c_str());
        return 1;
    }
    auto surface = std::move(made).value();
    std::printf("mode %s\n", std::string(to_string(surface->mode())).c_str());
    std::fflush(stdout);
    if (is_scene)
        return scene(*surface, std::atoi(argv[2]), std::atoi(argv[3]));
    int from_x = std::atoi(argv[1]);
    int from_y = std::atoi(argv[2]);
    int to_x = std::atoi(argv[3]);
    int to_y = std::atoi(argv[4]);
    bool input_on_sprite = argc > 5 && std::string(argv[5]) == "--input-on-sprite";
    auto pixels = disc();
    auto frame = surface->add_frame(Size, Size, Size * 4, pixels);
    if (frame.is_error()) {
        std::fprintf(stderr, "no frame: %s\n", frame.error().message.c_str());
        return 1;
    }

    const PhysRect origin = surface->rect();
    const int ticks = 90; // three seconds
    auto next = std::chrono::steady_clock::now();
    SpriteDraw sprite { 1, *frame, 0, 0, 1, false };
    for (int tick = 0; tick <= ticks; ++tick) {
        double t = static_cast<double>(tick) / ticks;
        sprite.x = static_cast<int32_t>(std::lround(from_x + (to_x - from_x) * t)) - origin.x;
        sprite.y = static_cast<int32_t>(std::lround(from_y + (to_y - from_y) * t)) - origin.y;
        sprite.mirrored = tick > ticks / 2;
        (void)surface->draw({ sprite });
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
    }
    if (input_on_sprite)
        (void)surface->set_input_region({ { sprite.x, sprite.y, Size, Size } });
    std::printf("still %d %d %d %d\n", sprite.x + origin.x, sprite.y + origin.y, Size, Size);
    std::fflush(stdout);
    // The same list again draws nothing; the probe waits to be ended.
    for (;;) {
        (void)surface->draw({ sprite });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
