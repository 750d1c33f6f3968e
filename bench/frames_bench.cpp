// The cost of baking a picture into frames, and of a strip's file.
//
//   tests/frames/run.sh build/bench/kobalune_frames_bench [PICTURE.svg] [benchmark flags]
//
// Baking runs in WebKitGTK on the display the runner starts: one frame a
// snapshot ("single"), or a whole atlas of copies a snapshot ("atlas"). The
// time per frame is the reciprocal of items_per_second. PICTURE defaults
// to the seed folder's cat-walk.svg. "BakeGif" bakes the frames of a small
// GIF (tests/fixtures/frames/walker.gif), decoded by the stage's decoder,
// one frame a snapshot; "OpenGif" is what opening it costs (the page loads
// and decodes every frame once to read the delays). "ReadPixels" is one
// packed frame given back, "PackPixels" packing a whole strip.

#include "app/context.h"
#include "frames/frame_file.h"
#include "frames/loop.h"
#include "platform/frame_baker.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace kobalune;

platform::FrameBaker* g_baker = nullptr;
std::string g_picture;
std::string g_gif;
constexpr int Size = 180;

void bake(benchmark::State& state, size_t batch)
{
    auto session = g_baker->open({ g_picture, Size, Size, batch });
    if (session.is_error()) {
        state.SkipWithError(session.error().message.c_str());
        return;
    }
    size_t cells = (*session)->batch_size();
    auto plan = frames::plan_loop((*session)->periods(), 30, 100000);
    std::vector<double> times(cells);
    size_t next = 0, frames = 0;
    for (auto _ : state) {
        for (auto& t : times)
            t = 33.333 * static_cast<double>(next++);
        auto baked = (*session)->bake(times);
        if (baked.is_error()) {
            state.SkipWithError(baked.error().message.c_str());
            return;
        }
        frames += baked->size();
        benchmark::DoNotOptimize(baked->data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["frames_a_snapshot"] = static_cast<double>(cells);
    state.counters["loop_frames"] = static_cast<double>(plan.frames);
}

void BM_BakeSingle(benchmark::State& state) { bake(state, 1); }
void BM_BakeAtlas(benchmark::State& state) { bake(state, static_cast<size_t>(state.range(0))); }
// The work is the web process's: the time that counts is the wall clock's.
BENCHMARK(BM_BakeSingle)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_BakeAtlas)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(25)->UseRealTime();
BENCHMARK(BM_BakeAtlas)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_BakeGif(benchmark::State& state)
{
    auto session = g_baker->open({ .art = g_gif, .width = Size, .height = Size, .media_type = "image/gif" });
    if (session.is_error()) {
        state.SkipWithError(session.error().message.c_str());
        return;
    }
    const auto& delays = (*session)->frame_delays();
    size_t next = 0;
    for (auto _ : state) {
        double t = frames::frame_middle_ms(delays, next++ % delays.size());
        auto baked = (*session)->bake({ &t, 1 });
        if (baked.is_error()) {
            state.SkipWithError(baked.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(baked->data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["gif_frames"] = static_cast<double>(delays.size());
}
BENCHMARK(BM_BakeGif)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_OpenGif(benchmark::State& state)
{
    for (auto _ : state) {
        auto session = g_baker->open({ .art = g_gif, .width = Size, .height = Size, .media_type = "image/gif" });
        if (session.is_error()) {
            state.SkipWithError(session.error().message.c_str());
            return;
        }
    }
}
BENCHMARK(BM_OpenGif)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

/// A strip like cat-walk's at 180 px: 432 frames, 63 of them distinct.
std::shared_ptr<frames::FrameStrip> sample_strip()
{
    auto strip = std::make_shared<frames::FrameStrip>(Size, Size, 14400, 432);
    for (size_t i = 0; i < 432; ++i) {
        std::string pixels(Size * Size * 4, '\0');
        size_t look = i % 63;
        // A disc that moves with the look, soft-edged, over transparency.
        for (int y = 0; y < Size; ++y) {
            for (int x = 0; x < Size; ++x) {
                double dx = x - 60.0 - look, dy = y - 90.0;
                double a = std::clamp(50.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
                auto alpha = static_cast<unsigned char>(a * 255);
                unsigned char pixel[4] = { static_cast<unsigned char>(alpha / 3), static_cast<unsigned char>(alpha / 2), alpha, alpha };
                std::memcpy(pixels.data() + (y * Size + x) * 4, pixel, 4);
            }
        }
        strip->append({ Size, Size, std::move(pixels) });
    }
    return strip;
}

void BM_EncodeStrip(benchmark::State& state)
{
    auto strip = sample_strip();
    size_t bytes = 0;
    for (auto _ : state)
        bytes = frames::encode_strip(*strip).size();
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["pixel_bytes"] = static_cast<double>(strip->bytes());
}
BENCHMARK(BM_EncodeStrip)->Unit(benchmark::kMillisecond);

void BM_DecodeStrip(benchmark::State& state)
{
    std::string file = frames::encode_strip(*sample_strip());
    for (auto _ : state) {
        auto strip = frames::decode_strip(file);
        benchmark::DoNotOptimize(strip);
    }
}
BENCHMARK(BM_DecodeStrip)->Unit(benchmark::kMillisecond);

/// A packed strip's frames given back one after another, as the stage's
/// uploads take them: the time per item is one frame's.
void BM_ReadPixels(benchmark::State& state)
{
    auto strip = sample_strip();
    strip->pack_pixels();
    std::vector<uint8_t> out(Size * Size * 4);
    size_t i = 0;
    for (auto _ : state) {
        bool read = strip->read_pixels(strip->frame(i++ % strip->frame_count()), out);
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPixels)->Unit(benchmark::kMicrosecond);

/// Packing a whole strip once it is complete.
void BM_PackPixels(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto strip = sample_strip();
        state.ResumeTiming();
        strip->pack_pixels();
    }
}
BENCHMARK(BM_PackPixels)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::string path = std::string(KOBALUNE_SOURCE_DIR) + "/seed/cat-walk.svg";
    if (argc > 1 && std::string_view(argv[1]).ends_with(".svg")) {
        path = argv[1];
        --argc;
        ++argv;
        argv[0] = argv[-1];
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    g_picture = text.str();
    std::ifstream gif(std::string(KOBALUNE_SOURCE_DIR) + "/tests/fixtures/frames/walker.gif", std::ios::binary);
    std::stringstream gif_bytes;
    gif_bytes << gif.rdbuf();
    g_gif = gif_bytes.str();
    benchmark::Initialize(&argc, argv);
    auto config = build_generated_context();
    if (config.is_error()) {
        std::fprintf(stderr, "%s\n", config.error().message.c_str());
        return 1;
    }
    auto status = platform::run_beside_gtk_loop([&](const auto& post) {
        auto baker = platform::make_gtk_frame_baker({ config->content_security_policy, config->read_app_file, post });
        g_baker = baker.get();
        benchmark::RunSpecifiedBenchmarks();
        g_baker = nullptr;
        return 0;
    });
    benchmark::Shutdown();
    return status.is_error() ? 1 : *status;
}
