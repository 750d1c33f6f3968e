// The characters' native simulation (src/characters/): one tick of N walking
// pets of the seed catalog on a 1600 x 1000 work area, as
// kobalune_stage_sim_jsc steps the page's own script (same pets in the same
// order, same sizes and start, 30 ticks a second).
//
//   kobalune_characters_bench [BENCHMARK FLAGS]

#include "characters/cast.h"
#include "characters/definition.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kobalune;
using namespace kobalune::characters;

/// The pets of bench/desktop_bench.sh's seven-pet rows, in its order.
constexpr const char* SevenPets[] = { "pimu", "reindeer-walk", "santa-cat", "sleepy-cat", "tiny-robot", "waddle-duck", "blue-butterfly" };
constexpr double WorkWidth = 1600;
constexpr double WorkHeight = 1000;
constexpr double OverlaySize = 180;
constexpr double StepMs = 1000.0 / 30;

/// The page's seeded generator, so that the pets start where the script's do.
class Mulberry32 {
public:
    // The seed is the whole state, so equal seeds give equal sequences.
    explicit Mulberry32(uint32_t seed)
        : m_a(seed)
    {
    }
    double operator()()
    {
        // The sum is meant to wrap modulo 2^32, which unsigned arithmetic defines; a signed or
        // wider type would give another sequence.
        m_a += 0x6d2b79f5u;
        uint32_t t = m_a;
        t = (t ^ (t >> 15)) * (t | 1);
        t ^= t + (t ^ (t >> 7)) * (t | 61);
        // Dividing by 2^32 keeps the result in [0, 1): the largest value, 4294967295, still comes
        // out below 1.
        return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
    }

private:
    uint32_t m_a;
};

// The world the pets see: no cursor, no battery, a user who is never idle, and a clock that moves
// only when BM_Tick advances it, so real time has no part in the simulation.
class Stage final : public RuntimeEnv {
public:
    double now() override { return clock; }
    Rect bounds() override { return { 0, 0, WorkWidth, WorkHeight }; }
    std::optional<Point> cursor() override { return std::nullopt; }
    double user_idle_ms() override { return 0; }
    std::optional<double> battery_percent() override { return std::nullopt; }
    double random() override { return generator(); }

    double clock { 0 };
    // The start positions and random() draw from this one sequence, so an extra draw anywhere
    // shifts all later ones.
    Mulberry32 generator { 1 };
};

struct Pet {
    std::string slug;
    std::shared_ptr<const CharacterDef> def;
    std::vector<std::string> tags;
    double width;
    double height;
};

const std::vector<Pet>& seven_pets()
{
    // Built on the first call and kept, so the catalog is read and parsed once, before any timing.
    static const std::vector<Pet> pets = [] {
        std::ifstream file(std::string(KOBALUNE_SOURCE_DIR) + "/seed/catalog.json");
        if (!file)
            throw std::runtime_error("cannot read seed/catalog.json");
        Json catalog = Json::parse(file);
        std::vector<Pet> out;
        // Going through the slugs on the outside gives SevenPets' order, whatever the catalog's
        // own.
        for (const char* slug : SevenPets) {
            for (const Json& entry : catalog.at("entries")) {
                if (entry.value("slug", "") != slug)
                    continue;
                const Json& character = entry.at("character");
                const Json& base = character.at("baseSize");
                double w = base.at("width").get<double>();
                double h = base.at("height").get<double>();
                // The longer side becomes 180 and the other keeps the proportion: a 128 x 96 base
                // gives 180 x 135.
                double width = w >= h ? OverlaySize : OverlaySize * (w / h);
                double height = w >= h ? OverlaySize * (h / w) : OverlaySize;
                auto def = std::make_shared<const CharacterDef>(parse_character_def(character));
                std::vector<std::string> tags = def->tags;
                tags.push_back(slug);
                out.push_back({ slug, def, tags, width, height });
            }
        }
        if (out.size() != std::size(SevenPets))
            throw std::runtime_error("the seed catalog lacks one of the seven pets");
        return out;
    }();
    return pets;
}

void BM_Tick(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    Stage stage;
    Cast cast(stage);
    const auto& pets = seven_pets();
    for (int i = 0; i < count; ++i) {
        // Past seven the pets repeat, so with 50 the first kind appears eight times and the others
        // seven.
        const Pet& pet = pets[static_cast<size_t>(i) % pets.size()];
        // Scaling by the room left over starts the pet wholly inside; x must be drawn before y to
        // keep the sequence.
        double x = stage.random() * (WorkWidth - pet.width);
        double y = stage.random() * (WorkHeight - pet.height);
        cast.add("o" + std::to_string(i), pet.def, pet.tags, { { x, y, pet.width, pet.height }, true, 1 });
    }
    // A few seconds first, so that the pets have landed and are walking.
    for (int i = 0; i < 300; ++i) {
        // The clock moves first, so now() already includes the step being simulated; 300 steps
        // make ten simulated seconds.
        stage.clock += StepMs;
        cast.step(StepMs);
    }
    for (auto _ : state) {
        stage.clock += StepMs;
        benchmark::DoNotOptimize(cast.step(StepMs));
    }
    for (size_t i = 0; i < cast.size(); ++i) {
        const Rect& r = cast.runtime(i).rect();
        // Written as a negation so that a NaN coordinate fails too; the margin of 1e-6 allows for
        // rounding in the sums.
        if (!(r.x >= 0 && r.y >= 0 && r.x + r.width <= WorkWidth + 1e-6 && r.y + r.height <= WorkHeight + 1e-6))
            state.SkipWithError("a pet left the work area");
    }
    state.counters["pets"] = count;
}
// The time reported is one tick of the whole cast, not of one pet.
BENCHMARK(BM_Tick)->Name("Tick")->Arg(1)->Arg(7)->Arg(50);

} // namespace

BENCHMARK_MAIN();
