// Prints when each picture's frames repeat, as the web engine reads its
// animations: the periods, their least common multiple, and whether the
// loop fits the frame cache's budget.
//
//   tests/frames/run.sh build/kobalune_frame_loops [--distinct] PICTURE.svg...
//
// --distinct also bakes every loop that fits (at 180 px) and counts its
// distinct frames, which are what the cache stores, with the size of its file.

#include "app/context.h"
#include "frames/frame_cache.h"
#include "frames/frame_file.h"
#include "frames/frame_strip.h"
#include "frames/loop.h"
#include "platform/frame_baker.h"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kobalune;

namespace {

// A path that cannot be opened yields an empty string, not an error, so the caller passes empty
// text on to the baker.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Width and height in pixels, shared by the baking session and the strip so that the appended
// frames match the strip's dimensions.
constexpr int Size = 180;

} // namespace

// Exits with 2 when no picture is named and 1 when the context or the GTK loop reports an error. A
// picture that fails to open only gets a "failed" row and leaves the exit code alone.
int main(int argc, char** argv)
{
    bool distinct = false;
    std::vector<std::filesystem::path> pictures;
    // The option may stand anywhere among the paths; every other argument is taken as a picture.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--distinct")
            distinct = true;
        else
            pictures.emplace_back(argv[i]);
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: %s [--distinct] PICTURE.svg...\n", argv[0]);
        return 2;
    }
    auto config = build_generated_context();
    if (config.is_error()) {
        std::fprintf(stderr, "%s\n", config.error().message.c_str());
        return 1;
    }
    frames::FrameCacheOptions budget;
    auto status = platform::run_beside_gtk_loop([&](const auto& post) {
        auto baker = platform::make_gtk_frame_baker({ config->content_security_policy, config->read_app_file, post });
        int fitting = 0;
        std::printf("%-22s %9s %7s %16s  %s\n", "picture", "loop s", "frames", "distinct", "periods ms");
        for (auto& path : pictures) {
            auto session = baker->open({ read_text(path), Size, Size, 0 });
            if (session.is_error()) {
                std::printf("%-22s failed: %s\n", path.filename().c_str(), session.error().message.c_str());
                continue;
            }
            auto& periods = (*session)->periods();
            // The plan is held to the frame budget, while the length below gets a huge limit, so a
            // loop that is over budget can still show its seconds beside "too many".
            auto plan = frames::plan_loop(periods, budget.frames_per_second, budget.max_animation_frames());
            auto loop = frames::loop_length_ms(periods, UINT64_MAX / 2);
            std::string list;
            // Periods of 1500 and 400 ms, the second with an end, read "1500 400 (ends)".
            for (auto& period : periods)
                list += fmt::format("{}{:g}{}", list.empty() ? "" : " ", period.period_ms, period.end_ms ? " (ends)" : "");
            std::string distinct_text = "-";
            // A still picture counts as fitting too, with or without --distinct.
            if (plan.kind == frames::LoopPlan::Kind::Repeats || plan.kind == frames::LoopPlan::Kind::Still) {
                ++fitting;
                if (distinct) {
                    frames::FrameStrip strip(Size, Size, plan.loop_ms ? static_cast<double>(*plan.loop_ms) : 0, plan.frames);
                    // Each bake asks for a single time, so the result's front is the whole answer
                    // and can be moved into the strip.
                    for (size_t i = 0; i < plan.frames; ++i) {
                        double t = frames::frame_time_ms(plan, i);
                        auto frame = (*session)->bake({ &t, 1 });
                        if (frame.is_error())
                            break;
                        strip.append(std::move(frame->front()));
                    }
                    // Whole KiB, rounded down: a 2047-byte file shows as 1 and one under 1024
                    // bytes as 0.
                    distinct_text = fmt::format("{} ({} KiB)", strip.distinct_count(), frames::encode_strip(strip).size() / 1024);
                }
            }
            std::string loop_text = loop ? fmt::format("{:.1f}", static_cast<double>(*loop) / 1000) : "never";
            std::string frames_text = plan.kind == frames::LoopPlan::Kind::Repeats || plan.kind == frames::LoopPlan::Kind::Still
                ? std::to_string(plan.frames)
                : "too many";
            std::printf("%-22s %9s %7s %16s  %s\n", path.filename().c_str(), loop_text.c_str(), frames_text.c_str(), distinct_text.c_str(), list.c_str());
            // Baking can be slow, so each row is pushed out at once even when the output is piped.
            std::fflush(stdout);
        }
        // The total includes pictures that failed to open, which never count as fitting.
        std::printf("%d of %zu pictures fit %zu frames at %g fps (%.1f s)\n", fitting, pictures.size(), budget.max_animation_frames(),
            budget.frames_per_second, budget.max_loop_ms / 1000);
        return 0;
    });
    if (status.is_error()) {
        std::fprintf(stderr, "%s\n", status.error().message.c_str());
        return 1;
    }
    return *status;
}
