// The native sprite surface drawing the seven benchmark pets, with nothing
// else of the program: each pet's picture (a PNG rendered from its seed SVG)
// becomes 24 distinct frames (a small bob and sway each, baked once), and
// the pets walk along the bottom of the screen 2 px a tick at 30 ticks a
// second, turning (mirrored) at the edges, the frame moving on every tick.
// bench/desktop_bench.sh sprites measures it with the X server and the
// compositor.
//
//   kobalune_sprite_bench [--seconds N] PNG...
// Prints "ready <mode> frames <n> bytes <b>" once every frame is uploaded.

#include "platform/sprite_surface.h"

#include <cairo.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace kobalune;
using namespace kobalune::platform;

namespace {

constexpr int FramesPerPet = 24;
constexpr int Step = 2;
constexpr auto Tick = std::chrono::microseconds(1'000'000 / 30);

struct Pet {
    std::vector<SpriteFrameId> frames;
    int width { 0 };
    int height { 0 };
    int x { 0 };
    int y { 0 };
    int direction { 1 };
};

} // namespace

int main(int argc, char** argv)
{
    double seconds = 0;
    std::vector<std::string> pngs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else
            pngs.push_back(arg);
    }
    if (pngs.empty()) {
        std::fprintf(stderr, "usage: %s [--seconds N] PNG...\n", argv[0]);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    // The surface covers the screen; the sizes come from the first monitor
    // the way the stage's would (here: the whole virtual screen).
    int screen_w = 1600;
    int screen_h = 1000;
    if (const char* size = std::getenv("SPRITE_BENCH_SCREEN"))
        std::sscanf(size, "%dx%d", &screen_w, &screen_h);
    auto made = make_x11_sprite_surface(display ? display : "", { "Kobalune Sprites", { 0, 0, screen_w, screen_h } });
    if (made.is_error()) {
        std::fprintf(stderr, "no surface: %s\n", made.error().message.c_str());
        return 1;
    }
    auto surface = std::move(made).value();

    std::vector<Pet> pets;
    uint64_t bytes = 0;
    for (size_t p = 0; p < pngs.size(); ++p) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(pngs[p].c_str());
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "cannot read %s\n", pngs[p].c_str());
            return 1;
        }
        Pet pet;
        pet.width = cairo_image_surface_get_width(picture);
        pet.height = cairo_image_surface_get_height(picture);
        for (int f = 0; f < FramesPerPet; ++f) {
            cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pet.width, pet.height);
            cairo_t* cr = cairo_create(frame);
            double phase = 2 * M_PI * f / FramesPerPet;
            cairo_translate(cr, pet.width / 2.0, pet.height);
            cairo_rotate(cr, 0.05 * std::sin(phase));
            cairo_translate(cr, -pet.width / 2.0, -pet.height - 4 * std::fabs(std::sin(phase)));
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(frame);
            int stride = cairo_image_surface_get_stride(frame);
            std::span<const uint8_t> pixels(cairo_image_surface_get_data(frame), static_cast<size_t>(stride) * pet.height);
            auto id = surface->add_frame(pet.width, pet.height, stride, pixels);
            cairo_surface_destroy(frame);
            if (id.is_error()) {
                std::fprintf(stderr, "no frame: %s\n", id.error().message.c_str());
                return 1;
            }
            pet.frames.push_back(*id);
            bytes += static_cast<uint64_t>(pet.width) * pet.height * 4;
        }
        cairo_surface_destroy(picture);
        pet.x = static_cast<int>(60 + p * (screen_w - 300) / pngs.size());
        pet.y = screen_h - pet.height - 60 - static_cast<int>(p % 3) * 40;
        pet.direction = p % 2 ? -1 : 1;
        pets.push_back(std::move(pet));
    }
    std::printf("ready %s frames %zu bytes %llu\n", std::string(to_string(surface->mode())).c_str(), surface->frame_count(), static_cast<unsigned long long>(bytes));
    std::fflush(stdout);

    auto start = std::chrono::steady_clock::now();
    auto next = start;
    std::vector<SpriteDraw> sprites(pets.size());
    for (uint64_t tick = 0;; ++tick) {
        for (size_t p = 0; p < pets.size(); ++p) {
            Pet& pet = pets[p];
            pet.x += pet.direction * Step;
            if (pet.x < 0 || pet.x + pet.width > screen_w) {
                pet.direction = -pet.direction;
                pet.x += 2 * pet.direction * Step;
            }
            sprites[p] = { p + 1, pet.frames[(tick + p * 5) % FramesPerPet], pet.x, pet.y, 1, pet.direction < 0 };
        }
        (void)surface->draw(sprites);
        next += Tick;
        std::this_thread::sleep_until(next);
        if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds))
            break;
    }
    return 0;
}
