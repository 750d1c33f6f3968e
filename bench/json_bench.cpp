// How long JsonDocument::parse takes on the largest texts the program reads
// from outside: a server reply of the size the flags and release-feed
// clients accept (1 MiB at most), made of nested objects that repeat their
// keys over and over, and an ordinary 1 MiB overlays.json. Both must stay in
// the milliseconds: the reader is linear in the text, repeated keys or not.

#include "base/json.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <string>

namespace kobalune {
namespace {

// 930 KB: 100 chains of objects nested 100 levels deep (within the reader's
// limit), where every object gives one key 14 or 15 times before its child:
// 135,000 repeated keys in all.
std::string repeated_key_reply()
{
    constexpr int Chains = 100;
    constexpr int Depth = 100;
    std::string text = R"({"flags":{"scenes_enabled":true},"chains":[)";
    for (int chain = 0; chain < Chains; ++chain) {
        if (chain)
            text += ',';
        for (int level = 0; level < Depth; ++level) {
            text += '{';
            int repeats = level % 2 ? 14 : 15;
            for (int i = 0; i < repeats; ++i)
                text += R"("k":0,)";
            text += R"("n":)";
        }
        text += "null";
        text.append(Depth, '}');
    }
    text += "]}";
    return text;
}

// An overlays.json of about 1 MiB: overlays like the ones the library adds,
// each with a character of a few states and behaviours, in the store's
// two-space form.
std::string ordinary_store()
{
    OrderedJson overlays = OrderedJson::array();
    size_t size = 0;
    for (int n = 0; size < 1024 * 1024; ++n) {
        OrderedJson character = {
            { "baseSize", { { "width", 128 }, { "height", 96 } } },
            { "states", OrderedJson::object() },
            { "behaviors", OrderedJson::array() },
        };
        for (const char* state : { "idle", "walk", "sleep", "greet" }) {
            OrderedJson frames = OrderedJson::array();
            for (int frame = 0; frame < 6; ++frame)
                frames.push_back({ { "src", fmt::format("builtin://sprites/{}-{}.svg", state, frame) }, { "ms", 120 } });
            character["states"][state] = { { "frames", frames }, { "loop", true } };
        }
        for (const char* behavior : { "wander", "chase", "flee" })
            character["behaviors"].push_back({ { "kind", behavior }, { "enabled", true }, { "weight", 0.5 } });
        OrderedJson overlay = {
            { "id", fmt::format("3f2c9a1e-0000-4000-8000-{:012}", n) },
            { "source", { { "assetId", fmt::format("builtin-{}", n) }, { "slug", "sleepy-cat" }, { "name", "Sleepy cat" }, { "assetType", "character" }, { "origin", "builtin" }, { "character", character }, { "motionPreset", nullptr }, { "thumbnailUrl", nullptr }, { "width", 128 }, { "height", 96 } } },
            { "displayId", "HDMI-1" },
            { "x", 100.5 + n },
            { "y", 200.0 },
            { "size", 180 },
            { "opacity", 1.0 },
            { "speed", 1.0 },
            { "mirror", false },
            { "paused", false },
            { "clickThrough", false },
            { "locked", false },
            { "alwaysOnTop", false },
            { "petMode", true },
            { "createdAt", "2026-12-16T02:00:00.000Z" },
        };
        // In the store each line is indented two levels deeper than here.
        std::string alone = to_store_text(overlay);
        size += alone.size() + 4 * static_cast<size_t>(std::count(alone.begin(), alone.end(), '\n'));
        overlays.push_back(std::move(overlay));
    }
    return to_store_text(OrderedJson { { "mode", "edit" }, { "allPaused", false }, { "overlays", overlays } });
}

void parse_text(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        auto document = JsonDocument::parse(text);
        if (document.is_error()) {
            state.SkipWithError(document.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(document->root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseRepeatedKeyReply(benchmark::State& state)
{
    static const std::string text = repeated_key_reply();
    parse_text(state, text);
}

void BM_ParseOrdinaryStore(benchmark::State& state)
{
    static const std::string text = ordinary_store();
    parse_text(state, text);
}

BENCHMARK(BM_ParseRepeatedKeyReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOrdinaryStore)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kobalune
