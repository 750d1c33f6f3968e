/*
 * Lets tests script what a character perceives and record what it does. A test sets the public
 * fields of FakeWorld, and the code under test reads them through the RuntimeEnv overrides; time
 * stands still until advance() is called. HandBody stands between such a world and a single
 * behaviour: it builds a context from its fields for an update or event, and logs the actions the
 * behaviour calls back. Definitions and behaviours are made from JSON through the character
 * parser, so tests use the same form as character files.
 */
#pragma once

// A controllable world for the characters' runtime and behaviours, and a
// hand-made body for driving one behaviour directly.

#include "characters/behaviors.h"
#include "characters/character_runtime.h"
#include "characters/definition.h"
#include "base/json.h"

#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kobalune::characters::testing {

/// A local-time clock time on a fixed day (5 January 2026), in ms since the epoch.
inline double local_time(int hours, int minutes)
{
    std::tm tm {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = hours;
    tm.tm_min = minutes;
    // -1 leaves it to mktime to find out whether daylight saving applies, so the hour holds in
    // whatever zone the test runs.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000;
}

class FakeWorld : public RuntimeEnv {
public:
    /// Noon UTC on 5 January 2026.
    double t { 1767614400000.0 };
    Rect bounds_rect { 0, 0, 1000, 600 };
    std::optional<Point> pointer;
    double idle_ms { 0 };
    std::optional<double> battery;
    std::vector<WalkPlatform> walk_platforms;
    // Separate from the list below: others() returns other_characters even when this is false.
    bool sees_others { true };
    std::vector<OtherCharacter> other_characters;
    /// Draws returned in turn; when empty, 0.5.
    std::deque<double> draws;

    void advance(double ms) { t += ms; }

    double now() override { return t; }
    Rect bounds() override { return bounds_rect; }
    std::optional<Point> cursor() override { return pointer; }
    double user_idle_ms() override { return idle_ms; }
    std::optional<double> battery_percent() override { return battery; }
    double random() override
    {
        if (draws.empty())
            return 0.5;
        double draw = draws.front();
        draws.pop_front();
        return draw;
    }
    std::span<const WalkPlatform> platforms() override { return walk_platforms; }
    bool has_others() override { return sees_others; }
    // The pointers lead into other_characters, so changing that vector makes an earlier list
    // stale. The pointer array is a member so that it outlives the call, and the next call
    // rebuilds it.
    OtherList others() override
    {
        m_pointers.clear();
        for (const auto& other : other_characters)
            m_pointers.push_back(&other);
        return m_pointers;
    }

private:
    std::vector<const OtherCharacter*> m_pointers;
};

inline std::shared_ptr<const CharacterDef> definition(const char* json_text)
{
    return std::make_shared<const CharacterDef>(parse_character_def(OrderedJson::parse(json_text)));
}

inline OtherCharacter other(std::string id, double x, double y = 100, std::vector<std::string> tags = {}, double width = 80, double height = 80)
{
    return { std::move(id), { x, y, width, height }, std::move(tags), std::nullopt };
}

/// What a behaviour acts on, made by hand, and what it did.
class HandBody final : public CharacterActions {
public:
    explicit HandBody(FakeWorld& world, Rect rect = { 100, 100, 80, 80 })
        : world(world)
        , rect(rect)
    {
        state.moves = true;
    }

    // The context points back into this body and its world, so it must not outlive them.
    BehaviorContext context()
    {
        return BehaviorContext {
            .env = world,
            .state_key = state_key,
            .state = &state,
            .speed = speed,
            .rect = rect,
            .dragging = false,
            .facing = facing,
            .support = support,
            .exclusive = exclusive,
            .behavior_types = types,
            .actions = *this,
        };
    }

    // Builds the context anew for the call, so fields changed by the test since the last one take
    // effect.
    void update(Behavior& behavior, double dt)
    {
        BehaviorContext ctx = context();
        behavior.update(ctx, dt);
    }

    void hear(Behavior& behavior, std::string_view event)
    {
        BehaviorContext ctx = context();
        behavior.on_event(ctx, event);
    }

    void fire_event(std::string_view event) override { events.emplace_back(event); }
    void set_hue(double value) override { hue = value; }
    // Changes the key that the next context carries, but leaves the StateDef as it is; a test that
    // needs other state properties sets them itself.
    void switch_state(std::string_view key) override
    {
        states.emplace_back(key);
        state_key = key;
    }

    FakeWorld& world;
    Rect rect;
    std::string state_key { "walk" };
    StateDef state;
    double speed { 100 };
    int facing { 1 };
    std::optional<WalkPlatform> support;
    std::optional<BehaviorType> exclusive;
    std::vector<BehaviorType> types;
    std::vector<std::string> events;
    std::vector<std::string> states;
    std::optional<double> hue;
};

// Wraps one entry into a minimal definition and creates its behaviour. Returns null when the
// parser kept no entry, so a test can check that an entry is turned down.
inline std::unique_ptr<Behavior> make_behavior(const char* json_entry)
{
    auto def = parse_character_def(OrderedJson::parse(std::string(R"({"behaviors":[)") + json_entry + "]}"));
    if (def.behaviors.empty())
        return nullptr;
    return create_behavior(def.behaviors.front());
}

} // namespace kobalune::characters::testing
