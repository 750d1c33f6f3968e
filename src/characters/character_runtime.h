#pragma once

// The character runtime: one character definition's states, timers, triggers
// and behaviours. The time and every random draw come from the environment
// it is given. It behaves exactly as the stage page's runtime does
// (web/stage/runtime.ts); the cross-check under tests/characters/ holds the
// two to the same traces.

#include "characters/behaviors.h"
#include "characters/definition.h"
#include "characters/world.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kobalune::characters {

/// What the character looks like besides its picture: the hue it is drawn
/// with, once a behaviour set one.
struct Visual {
    std::optional<double> hue;
};

struct Snapshot {
    std::string state;
    Rect rect;
    int facing { 1 };
    Visual visual;
};

struct RuntimeOptions {
    Rect rect;
    bool pet_mode { false };
    /// Not a finite number: 1.
    double speed { 1 };
};

/// "H:MM" or "HH:MM" as minutes of the day (no range check); nothing otherwise.
std::optional<int> parse_clock_time(std::string_view text);

/// Whether a minute of the day lies in [from, to), wrapping past midnight.
bool in_clock_span(double minute, double from, double to);

/// Whether a trigger name is one the runtime evaluates by itself on each tick.
bool is_continuous_trigger(std::string_view name);

class CharacterRuntime final : private CharacterActions {
public:
    /// Called after the character entered a state (not the first one), with the state before.
    using ChangeListener = std::function<void(const Snapshot&, const std::string& previous)>;
    /// Called for each event fired as the character that is not evaluated
    /// by itself on each tick, and for each meeting: the other met, and
    /// whether a trigger entered a state.
    using EventListener = std::function<void(std::string_view event, const OtherCharacter* other, bool fired)>;

    /// `env` must outlive the runtime (or be replaced with set_environment first).
    CharacterRuntime(std::shared_ptr<const CharacterDef> def, RuntimeEnv& env, const RuntimeOptions& options);
    ~CharacterRuntime() override;
    CharacterRuntime(const CharacterRuntime&) = delete;
    CharacterRuntime& operator=(const CharacterRuntime&) = delete;

    const CharacterDef& def() const { return *m_def; }
    /// The state's key; empty when the definition has no states.
    const std::string& state() const;
    /// The current state's definition; nullptr when it has none.
    const StateDef* state_def() const;
    bool is_animated() const;
    const std::optional<WalkPlatform>& standing_on() const { return m_support; }
    std::optional<BehaviorType> exclusive_movement() const { return m_exclusive; }
    Snapshot snapshot() const;
    const Rect& rect() const { return m_rect; }
    int facing() const { return m_facing; }
    const Visual& visual() const { return m_visual; }
    bool dragging() const { return m_dragging; }
    std::span<const BehaviorType> behavior_types() const { return m_behavior_types; }
    /// When the current state ends by itself, on the environment's clock.
    std::optional<double> state_deadline() const { return m_state_deadline; }

    bool pet_mode() const { return m_pet_mode; }
    void set_pet_mode(bool on) { m_pet_mode = on; }
    double speed() const { return m_speed; }
    void set_speed(double speed) { m_speed = speed; }

    void set_on_change(ChangeListener listener) { m_on_change = std::move(listener); }
    void set_on_event(EventListener listener) { m_on_event = std::move(listener); }

    /// Changes the sides given; the others stay.
    void set_rect(std::optional<double> x, std::optional<double> y, std::optional<double> width = std::nullopt, std::optional<double> height = std::nullopt);
    void set_environment(RuntimeEnv& env) { m_env = &env; }

    /// Enters a state the definition has (again, if it is the current one).
    void set_state(std::string_view key);
    /// An event from outside ("click", "drag_start", "drag_end", ...).
    void emit(std::string_view event);
    /// Advances by dt ms; true when the state, x or y changed.
    bool tick(double dt);

    /// The state a `next` leads to.
    std::string_view pick_next(const StateDef* state);

private:
    struct ClockSpan {
        bool parsed { false };
        std::optional<std::pair<int, int>> span;
    };
    struct NamedTriggers {
        std::string name;
        std::vector<size_t> triggers;
    };

    // CharacterActions, for the behaviours.
    void fire_event(std::string_view event) override;
    void set_hue(double hue) override { m_visual.hue = hue; }
    void switch_state(std::string_view key) override;

    /// The index of a state the definition owns, or nothing.
    std::optional<size_t> find_state(std::string_view key) const;
    const std::string& key_of(std::optional<size_t> index) const;
    const StateDef* def_of(std::optional<size_t> index) const;
    std::optional<size_t> starting_state() const;
    void enter_state(std::string_view key, bool first);
    void enter_index(std::optional<size_t> index, bool first);
    double draw_duration(const StateDef& state);
    bool can_fire(size_t trigger, double now);
    const std::vector<size_t>& triggers_for(std::string_view name);
    template<class Filter>
    void fire(std::string_view name, Filter&& filter, const OtherCharacter* other);
    void evaluate_continuous(double now);
    double local_minute(double now);
    const std::optional<std::pair<int, int>>& clock_span(size_t trigger);
    void evaluate_meet();
    BehaviorContext context();
    void update_behaviors(double dt);
    void behaviors_hear(std::string_view event);

    std::shared_ptr<const CharacterDef> m_def;
    RuntimeEnv* m_env;
    std::vector<std::unique_ptr<Behavior>> m_behaviors;
    std::vector<BehaviorType> m_behavior_types;
    std::optional<size_t> m_state;
    std::optional<double> m_state_deadline;
    std::vector<std::optional<double>> m_cooldowns;
    std::vector<std::optional<double>> m_last_random_check;
    bool m_was_idle { false };
    bool m_was_near { false };
    Rect m_rect;
    int m_facing { 1 };
    Visual m_visual;
    bool m_dragging { false };
    std::optional<WalkPlatform> m_support;
    std::optional<BehaviorType> m_exclusive;
    bool m_pet_mode { false };
    double m_speed { 1 };
    ChangeListener m_on_change;
    EventListener m_on_event;

    bool m_has_continuous { false };
    std::optional<size_t> m_idle_trigger;
    std::optional<size_t> m_near_trigger;
    bool m_has_time_of_day { false };
    std::vector<size_t> m_random_triggers;
    double m_meet_radius { 80 };
    // For each character ever near, the last meeting round (one per tick
    // that looks for meetings) it was near in: one near in the round before
    // has been met already. By slot where the world gives one, so that a
    // crowded tick allocates nothing and looks nothing up by text.
    std::vector<int64_t> m_near_in_slot;
    std::unordered_map<int64_t, int64_t> m_near_in_far_slot;
    std::unordered_map<std::string, int64_t> m_near_in;
    int64_t m_meet_round { 0 };
    std::vector<NamedTriggers> m_by_name;
    std::vector<ClockSpan> m_clock_spans;
    // The local minute of the day last read, and the clock times it holds
    // for: a clock time in [m_minute_from, m_minute_until) is in the same
    // local minute.
    double m_minute_now { 0 };
    double m_minute_from;
    double m_minute_until;
};

} // namespace kobalune::characters
