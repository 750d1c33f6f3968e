#pragma once

// Behaviours move a character around its stage. Each one is a small object
// made from a definition entry and driven by the character runtime through a
// fresh context on every call. Time and randomness come from the environment.

#include "characters/definition.h"
#include "characters/world.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kobalune::characters {

enum class BehaviorType {
    RandomWalk,
    Wander,
    MouseFollow,
    ScreenBounce,
    Gravity,
    Chase,
    Flee,
    EdgeSit,
};

/// The name a definition gives the behaviour ("random_walk", ...).
std::string_view behavior_name(BehaviorType type);
std::optional<BehaviorType> behavior_type_named(std::string_view name);

/// What a behaviour may do to its character besides moving it.
class CharacterActions {
public:
    virtual ~CharacterActions() = default;
    /// Fires an event as the character (its triggers, not the behaviours).
    virtual void fire_event(std::string_view event) = 0;
    /// Sets the hue the character is drawn with, in degrees.
    virtual void set_hue(double hue) = 0;
    /// Enters another of the character's states (none that it lacks, nor the one it is in).
    virtual void switch_state(std::string_view key) = 0;
};

/// The context a behaviour is called with: the state, speed and drag flag as
/// they were when it was made, and the character's live rectangle, facing,
/// support and movement lock.
struct BehaviorContext {
    RuntimeEnv& env;
    const std::string& state_key;
    /// Nothing when the character has no such state.
    const StateDef* state;
    /// The state's speed in pixels a second, times the character's.
    double speed;
    Rect& rect;
    bool dragging;
    int& facing;
    std::optional<WalkPlatform>& support;
    /// The behaviour that owns the movement, if any.
    std::optional<BehaviorType>& exclusive;
    std::span<const BehaviorType> behavior_types;
    CharacterActions& actions;

    bool moves() const { return state && state->moves; }
    void move(double dx, double dy)
    {
        rect.x += dx;
        rect.y += dy;
    }
    void set_position(double x, double y)
    {
        rect.x = x;
        rect.y = y;
    }
    bool has_behavior(BehaviorType type) const;
};

class Behavior {
public:
    virtual ~Behavior() = default;
    virtual BehaviorType type() const = 0;
    virtual void update(BehaviorContext& ctx, double dt) = 0;
    virtual void on_event(BehaviorContext&, std::string_view) { }
};

/// The behaviour a definition entry names, or nullptr for a type there is none of.
std::unique_ptr<Behavior> create_behavior(const BehaviorDef& def);

/// Keeps the character's rectangle inside the environment's bounds.
void clamp_to_bounds(BehaviorContext& ctx);

/// The others that may lie within radius of a rectangle (all of them when the world can't narrow it).
OtherList others_near(RuntimeEnv& env, const Rect& rect, double radius);

} // namespace kobalune::characters
