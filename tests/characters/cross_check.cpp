// Replays the scenarios that tests/characters/trace.ts ran through the stage
// page's runtime on the native one, and compares what the characters did
// tick by tick: places within 1e-6 px, and states, facing, hue, support,
// movement lock, events and state entries exactly. Prints the first
// difference of each scenario that has one and fails.
//
//   characters_cross_check TRACE.json

#include "characters/cast.h"
#include "characters/character_runtime.h"
#include "characters/definition.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;
using namespace kobalune::characters;

// Applied to each of the four rect numbers on its own, so width and height get the same slack as x
// and y. A gap of exactly this size still passes. Hue has its own, tighter limit in difference().
constexpr double PlaceTolerance = 1e-6;

// at() throws when a side is missing, and main() then reports the scenario as one that could not
// be replayed instead of comparing a made-up rectangle.
Rect rect_from(const ordered_json& j)
{
    return { j.at("x").get<double>(), j.at("y").get<double>(), j.at("width").get<double>(), j.at("height").get<double>() };
}

// A JSON null means that there is no cursor. A tick that leaves the key out altogether is another
// case, handled in replay(): the previous cursor stays.
std::optional<Point> cursor_from(const ordered_json& j)
{
    if (j.is_null())
        return std::nullopt;
    return Point { j.at("x").get<double>(), j.at("y").get<double>() };
}

std::optional<double> number_or_null(const ordered_json& j)
{
    if (j.is_null())
        return std::nullopt;
    return j.get<double>();
}

std::vector<WalkPlatform> platforms_from(const ordered_json& j)
{
    std::vector<WalkPlatform> platforms;
    for (const auto& p : j) {
        WalkPlatform platform;
        const auto& id = p.at("id");
        // The id keeps its kind, text or number, because record() writes it back in that kind as
        // "support", where the text "3" and the number 3 are different.
        if (id.is_string())
            platform.id = id.get<std::string>();
        else
            platform.id = id.get<double>();
        platform.x = p.at("x").get<double>();
        platform.y = p.at("y").get<double>();
        platform.width = p.at("width").get<double>();
        platforms.push_back(std::move(platform));
    }
    return platforms;
}

/// The scenario's world, as the script sets it tick by tick.
class ScriptedWorld : public RuntimeEnv {
public:
    double now() override { return m_now; }
    Rect bounds() override { return m_bounds; }
    std::optional<Point> cursor() override { return m_cursor; }
    double user_idle_ms() override { return m_idle_ms; }
    std::optional<double> battery_percent() override { return m_battery; }
    // Hands out the scenario's numbers in order and starts again at the end: with three numbers,
    // the fourth draw has index 3 % 3 = 0. The list must hold at least one number, since its size
    // is the divisor.
    double random() override { return m_random[m_drawn++ % m_random.size()]; }
    std::span<const WalkPlatform> platforms() override { return m_platforms; }

    double m_now { 0 };
    Rect m_bounds;
    std::optional<Point> m_cursor;
    double m_idle_ms { 0 };
    std::optional<double> m_battery;
    std::vector<double> m_random;
    // One counter for all characters of the scenario, so a single extra or missing draw by one of
    // them shifts the numbers that every later draw gets.
    size_t m_drawn { 0 };
    std::vector<WalkPlatform> m_platforms;
};

// A figure without a runtime: only the script moves it, and only ListEnv shows it to the
// characters.
struct Puppet {
    std::string id;
    std::vector<std::string> tags;
    // Far outside and without size until a tick brings a rectangle. The starting record is taken
    // before that.
    Rect rect { -10000, -10000, 0, 0 };
};

// One character and what its callbacks have gathered since the last record(). The callbacks hold
// its address, so it is kept behind a unique_ptr and stays put while the vector of runs grows.
struct Running {
    std::string id;
    std::vector<std::string> tags;
    // Not owned here: the runtime belongs to the cast or to replay()'s own list. It is null while
    // the runtime is being constructed, which is why ListEnv::others() checks it.
    CharacterRuntime* runtime { nullptr };
    ordered_json events = ordered_json::array();
    ordered_json entered = ordered_json::array();
};

/// A character's world in the "list" and "none" modes: the scripted world,
/// and every other character and puppet as a fresh list without slots.
class ListEnv final : public RuntimeEnv {
public:
    // Keeps references to the vectors themselves, not to their elements, so characters added after
    // this one are seen too. The world and both vectors must outlive this object.
    ListEnv(ScriptedWorld& world, const std::vector<std::unique_ptr<Running>>& runs, const std::vector<Puppet>& puppets, std::string id, bool sees_others)
        : m_world(world)
        , m_runs(runs)
        , m_puppets(puppets)
        , m_id(std::move(id))
        , m_sees_others(sees_others)
    {
    }

    double now() override { return m_world.now(); }
    Rect bounds() override { return m_world.bounds(); }
    std::optional<Point> cursor() override { return m_world.cursor(); }
    double user_idle_ms() override { return m_world.user_idle_ms(); }
    std::optional<double> battery_percent() override { return m_world.battery_percent(); }
    double random() override { return m_world.random(); }
    std::span<const WalkPlatform> platforms() override { return m_world.platforms(); }
    bool has_others() override { return m_sees_others; }
    OtherList others() override
    {
        // Rebuilt at each call from the current rectangles, so a character that has already ticked
        // in this round is seen at its new place. The order is fixed: characters as the scenario
        // lists them, then puppets.
        m_list.clear();
        for (const auto& run : m_runs) {
            if (run->id != m_id && run->runtime)
                m_list.push_back({ run->id, run->runtime->rect(), run->tags, std::nullopt });
        }
        for (const Puppet& puppet : m_puppets)
            m_list.push_back({ puppet.id, puppet.rect, puppet.tags, std::nullopt });
        // Pointers are taken only once m_list is complete, since a push_back may move its
        // elements. They hold until the next call, which clears the list.
        m_pointers.clear();
        for (const OtherCharacter& other : m_list)
            m_pointers.push_back(&other);
        return m_pointers;
    }

private:
    ScriptedWorld& m_world;
    const std::vector<std::unique_ptr<Running>>& m_runs;
    const std::vector<Puppet>& m_puppets;
    std::string m_id;
    bool m_sees_others;
    std::vector<OtherCharacter> m_list;
    std::vector<const OtherCharacter*> m_pointers;
};

// Takes the gathered events and entered states out of the run, so it must be called once per
// character and tick; a second call would find both empty. Without a value for changed, null is
// written, as for the start and in "cast" mode.
ordered_json record(Running& run, std::optional<bool> changed)
{
    const CharacterRuntime& rt = *run.runtime;
    const Rect& r = rt.rect();
    ordered_json out;
    out["rect"] = { r.x, r.y, r.width, r.height };
    out["state"] = rt.state();
    out["facing"] = rt.facing();
    out["hue"] = rt.visual().hue ? ordered_json(*rt.visual().hue) : ordered_json(nullptr);
    ordered_json support = nullptr;
    if (const auto& platform = rt.standing_on()) {
        if (const auto* text = std::get_if<std::string>(&platform->id))
            support = *text;
        else
            support = std::get<double>(platform->id);
    }
    out["support"] = support;
    out["exclusive"] = rt.exclusive_movement() ? ordered_json(std::string(behavior_name(*rt.exclusive_movement()))) : ordered_json(nullptr);
    out["changed"] = changed ? ordered_json(*changed) : ordered_json(nullptr);
    out["events"] = std::move(run.events);
    out["entered"] = std::move(run.entered);
    // Moving leaves the JSON value null. Without the reset, a tick in which nothing happens would
    // be recorded as null and would not equal an empty array.
    run.events = ordered_json::array();
    run.entered = ordered_json::array();
    return out;
}

bool same_number(const ordered_json& a, const ordered_json& b, double tolerance)
{
    // Null equals only null, so a missing hue differs from a hue of 0. The test has to come first
    // because get<double>() throws on null.
    if (a.is_null() || b.is_null())
        return a.is_null() && b.is_null();
    return std::abs(a.get<double>() - b.get<double>()) <= tolerance;
}

/// The first field where the native record differs from the page's, or empty.
std::string difference(const ordered_json& page, const ordered_json& native)
{
    for (size_t i = 0; i < 4; ++i) {
        if (!same_number(page["rect"][i], native["rect"][i], PlaceTolerance))
            return "rect";
    }
    for (const char* key : { "state", "facing", "support", "exclusive", "changed", "events", "entered" }) {
        const auto& a = page[key];
        const auto& b = native[key];
        // Numbers are compared as doubles, so a 1 in the trace equals a native 1.0. Everything
        // else uses JSON equality, which for the arrays of events and entered states includes
        // their order.
        bool same = a.is_number() && b.is_number() ? a.get<double>() == b.get<double>() : a == b;
        if (!same)
            return key;
    }
    // Kept out of the exact list above because hue may be null on either side and is allowed a
    // tiny numeric difference.
    if (!same_number(page["hue"], native["hue"], 1e-9))
        return "hue";
    return {};
}

/// What the scenarios reached, so that a trace which stopped reaching a rule fails.
struct Reach {
    // Names of events with at least one trigger fired. Like the other fields, it adds up over all
    // scenarios, so one scenario is enough to cover a rule.
    std::set<std::string> fired;
    std::set<std::string> exclusive;
    bool hue { false };
    bool support { false };
};

/// Replays one scenario; an empty answer when it matches.
std::string replay(const ordered_json& scenario, Reach& reach)
{
    // "cast" puts all characters into one Cast. Any other mode gives each its own ListEnv, which
    // reports others only for "list".
    const std::string mode = scenario.at("mode").get<std::string>();
    ScriptedWorld world;
    const auto& start = scenario.at("start");
    world.m_now = start.at("now").get<double>();
    world.m_bounds = rect_from(start.at("bounds"));
    world.m_cursor = cursor_from(start.at("cursor"));
    world.m_idle_ms = start.at("idleMs").get<double>();
    world.m_battery = number_or_null(start.at("battery"));
    world.m_platforms = platforms_from(start.at("platforms"));
    world.m_random = scenario.at("random").get<std::vector<double>>();

    std::vector<Puppet> puppets;
    for (const auto& p : scenario.at("puppets"))
        puppets.push_back({ p.at("id").get<std::string>(), p.at("tags").get<std::vector<std::string>>() });

    // Locals are destroyed in reverse order, so the runtimes go before the environments they were
    // given, and those before the runs, puppets and world they refer to. Keep the declarations in
    // this order.
    std::vector<std::unique_ptr<Running>> runs;
    std::vector<std::unique_ptr<ListEnv>> envs;
    std::vector<std::unique_ptr<CharacterRuntime>> owned;
    Cast cast(world);
    for (const auto& setup : scenario.at("characters")) {
        auto run = std::make_unique<Running>();
        run->id = setup.at("id").get<std::string>();
        run->tags = setup.at("tags").get<std::vector<std::string>>();
        // The definition is stored as JSON text inside the trace, so it is parsed a second time
        // here.
        auto def = std::make_shared<const CharacterDef>(parse_character_def(ordered_json::parse(setup.at("definition").get<std::string>())));
        RuntimeOptions options { rect_from(setup.at("rect")), setup.at("petMode").get<bool>(), setup.at("speed").get<double>() };
        // Taken before the unique_ptr is moved into the vector. The object itself does not move,
        // so the callbacks below can keep this address.
        Running* running = run.get();
        runs.push_back(std::move(run));
        if (mode == "cast") {
            running->runtime = &cast.add(running->id, def, running->tags, options);
        } else {
            envs.push_back(std::make_unique<ListEnv>(world, runs, puppets, running->id, mode == "list"));
            owned.push_back(std::make_unique<CharacterRuntime>(def, *envs.back(), options));
            running->runtime = owned.back().get();
        }
        // The callbacks are attached after construction, so a state entered inside the constructor
        // is not in the starting record.
        running->runtime->set_on_change([running](const Snapshot& snapshot, const std::string&) { running->entered.push_back(snapshot.state); });
        running->runtime->set_on_event([running](std::string_view name, const OtherCharacter* other, bool fired) {
            running->events.push_back({ std::string(name), other ? ordered_json(other->id) : ordered_json(nullptr), fired });
        });
    }

    const auto& trace = scenario.at("trace");
    const auto& ticks = scenario.at("ticks");
    // Record 0 is the state before the first tick, so 60 ticks need 61 records. This check also
    // keeps trace[t + 1] in range below.
    if (trace.size() != ticks.size() + 1)
        return "the trace has " + std::to_string(trace.size()) + " records for " + std::to_string(ticks.size()) + " ticks";

    auto compare = [&](size_t at, const ordered_json& page, const std::vector<ordered_json>& native, std::optional<bool> cast_changed) -> std::string {
        // The page's record must hold a boolean exactly when the cast gave an answer, and null
        // otherwise. Because that is tested first, get<bool>() is reached only for a boolean.
        if (page.at("changed").is_boolean() != cast_changed.has_value() || (cast_changed && page.at("changed").get<bool>() != *cast_changed))
            return "tick " + std::to_string(at) + ": the cast's answer differs";
        const auto& characters = page.at("characters");
        for (size_t i = 0; i < native.size(); ++i) {
            std::string field = difference(characters[i], native[i]);
            if (!field.empty()) {
                std::ostringstream message;
                message << "tick " << at << " (of " << ticks.size() << "), character " << runs[i]->id << ": " << field << " differs\n"
                        << "  page:   " << characters[i].dump() << "\n"
                        << "  native: " << native[i].dump();
                return message.str();
            }
            // Reached only by records that match, so a rule counts as covered only where both
            // runtimes agree on it. The last element of an event tells whether a trigger fired on
            // it; events without one are compared but not counted.
            for (const auto& event : characters[i]["events"]) {
                if (event[2].get<bool>())
                    reach.fired.insert(event[0].get<std::string>());
            }
            if (characters[i]["exclusive"].is_string())
                reach.exclusive.insert(characters[i]["exclusive"].get<std::string>());
            reach.hue = reach.hue || !characters[i]["hue"].is_null();
            reach.support = reach.support || !characters[i]["support"].is_null();
        }
        return {};
    };

    std::vector<ordered_json> native;
    for (auto& run : runs)
        native.push_back(record(*run, std::nullopt));
    if (auto failure = compare(0, trace[0], native, std::nullopt); !failure.empty())
        return failure;

    for (size_t t = 0; t < ticks.size(); ++t) {
        const auto& tick = ticks[t];
        // The time is given for every tick. The other world values appear only when they change,
        // and an absent key keeps the last value.
        world.m_now = tick.at("now").get<double>();
        if (tick.contains("cursor"))
            world.m_cursor = cursor_from(tick["cursor"]);
        if (tick.contains("idleMs"))
            world.m_idle_ms = tick["idleMs"].get<double>();
        if (tick.contains("battery"))
            world.m_battery = number_or_null(tick["battery"]);
        if (tick.contains("bounds"))
            world.m_bounds = rect_from(tick["bounds"]);
        if (tick.contains("platforms"))
            world.m_platforms = platforms_from(tick["platforms"]);
        if (tick.contains("puppets")) {
            const auto& rects = tick["puppets"];
            // Rectangles belong to puppets by position. A shorter list leaves the remaining
            // puppets where they were, and surplus entries are ignored.
            for (size_t i = 0; i < puppets.size() && i < rects.size(); ++i)
                puppets[i].rect = rect_from(rects[i]);
        }
        if (tick.contains("actions")) {
            // Actions run after the world is updated and before the step, so the events and states
            // they cause land in this tick's record. "who" is an index into the characters, and
            // at() throws if it is out of range.
            for (const auto& action : tick["actions"]) {
                CharacterRuntime& rt = *runs.at(action.at("who").get<size_t>())->runtime;
                // An action with several keys is applied in this fixed order, whatever their order
                // in the JSON, with emit last.
                if (action.contains("setRect")) {
                    const auto& part = action["setRect"];
                    // A side that is not named is passed as nullopt, not as 0.
                    auto side = [&](const char* key) { return part.contains(key) ? std::optional<double>(part[key].get<double>()) : std::nullopt; };
                    rt.set_rect(side("x"), side("y"), side("width"), side("height"));
                }
                if (action.contains("setState"))
                    rt.set_state(action["setState"].get<std::string>());
                if (action.contains("petMode"))
                    rt.set_pet_mode(action["petMode"].get<bool>());
                if (action.contains("speed"))
                    rt.set_speed(action["speed"].get<double>());
                if (action.contains("emit"))
                    rt.emit(action["emit"].get<std::string>());
            }
        }
        double dt = tick.at("dt").get<double>();
        native.clear();
        std::optional<bool> cast_changed;
        if (mode == "cast") {
            // The cast steps all characters together and gives one answer, which compare() checks
            // against the tick's record; the characters' own "changed" stays null.
            cast_changed = cast.step(dt);
            for (auto& run : runs)
                native.push_back(record(*run, std::nullopt));
        } else {
            std::vector<bool> changed;
            // All characters tick before any is recorded, so the records show the end of the whole
            // round. The order of ticking matters: they share the random numbers and see each
            // other's new places.
            for (auto& run : runs)
                changed.push_back(run->runtime->tick(dt));
            for (size_t i = 0; i < runs.size(); ++i)
                native.push_back(record(*runs[i], changed[i]));
        }
        // Stops at the first difference, since later ticks would mostly repeat its consequences.
        if (auto failure = compare(t + 1, trace[t + 1], native, cast_changed); !failure.empty())
            return failure;
    }
    return {};
}

} // namespace

// Exits with 0 when everything matches, 1 for mismatches, unreached rules or a trace without
// scenarios, and 2 when the arguments or the file cannot be used.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: characters_cross_check TRACE.json\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    ordered_json trace;
    try {
        trace = ordered_json::parse(file);
    } catch (const std::exception& error) {
        std::cerr << "the trace is not JSON: " << error.what() << "\n";
        return 2;
    }
    const auto& scenarios = trace.at("scenarios");
    if (scenarios.empty()) {
        std::cerr << "the trace holds no scenario\n";
        return 1;
    }
    Reach reach;
    int failed = 0;
    for (const auto& scenario : scenarios) {
        std::string name = scenario.at("name").get<std::string>();
        std::string failure;
        // An exception counts as a failure of this scenario alone, and the remaining ones are
        // still replayed.
        try {
            failure = replay(scenario, reach);
        } catch (const std::exception& error) {
            failure = std::string("could not replay: ") + error.what();
        }
        if (failure.empty())
            continue;
        ++failed;
        std::cout << "MISMATCH in \"" << name << "\": " << failure << "\n";
    }
    // The scenarios must keep reaching the rules they were written for.
    for (const char* event : { "click", "drag_start", "drag_end", "edge_hit", "landed", "caught", "meet", "tap", "poke" }) {
        // Unreached rules go into the same count as mismatches: one differing scenario and no
        // fired "poke" make 2 failed. A scenario that stops early may also leave its later events
        // unreached.
        if (!reach.fired.contains(event)) {
            std::cout << "no scenario fired a trigger on \"" << event << "\"\n";
            ++failed;
        }
    }
    for (const char* lock : { "chase", "flee" }) {
        if (!reach.exclusive.contains(lock)) {
            std::cout << "no scenario locked the movement to " << lock << "\n";
            ++failed;
        }
    }
    // Both must have been reached, but missing either or both adds just one failure.
    if (!reach.hue || !reach.support) {
        std::cout << "no scenario shifted a hue or stood on a window edge\n";
        ++failed;
    }
    std::cout << scenarios.size() << " scenarios replayed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
