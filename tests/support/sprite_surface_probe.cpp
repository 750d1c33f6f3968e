// Draws one moving sprite on the X11 sprite surface, for the end-to-end test
// of the surface: a round, soft-edged disc walks from one point to another
// at 30 ticks a second, flipping its facing half-way, then stands still
// until the probe is ended. It prints what the test needs to look at:
//   mode composited|shaped
//   still X Y W H        (where the disc stands at the end, screen pixels)
//
// sprite_surface_probe FROM_X FROM_Y TO_X TO_Y [--input-on-sprite]
// With --input-on-sprite the surface takes clicks where the disc stands at
// the end; otherwise every click passes through it.

#include "platform/sprite_surface.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kobalune;
using namespace kobalune::platform;

namespace {

constexpr int Size = 96;

/// A magenta disc with a one-pixel soft edge and a yellow left half, so that
/// a mirrored draw shows: premultiplied ARGB32.
std::vector<uint8_t> disc()
{
    std::vector<uint8_t> pixels(Size * Size * 4);
    double r = Size / 2.0 - 2;
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            double d = std::hypot(x + 0.5 - Size / 2.0, y + 0.5 - Size / 2.0);
            double a = std::clamp(r - d + 0.5, 0.0, 1.0);
            uint32_t red = 255;
            uint32_t green = x < Size / 4 ? 220 : 0;
            uint32_t blue = x < Size / 4 ? 0 : 255;
            auto pre = [a](uint32_t c) { return static_cast<uint32_t>(std::lround(c * a)); };
            uint32_t argb = (static_cast<uint32_t>(std::lround(a * 255)) << 24) | (pre(red) << 16) | (pre(green) << 8) | pre(blue);
            std::memcpy(&pixels[(y * Size + x) * 4], &argb, 4);
        }
    }
    return pixels;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FROM_X FROM_Y TO_X TO_Y [--input-on-sprite]\n", argv[0]);
        return 2;
    }
    int from_x = std::atoi(argv[1]);
    int from_y = std::atoi(argv[2]);
    int to_x = std::atoi(argv[3]);
    int to_y = std::atoi(argv[4]);
    bool input_on_sprite = argc > 5 && std::string(argv[5]) == "--input-on-sprite";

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
