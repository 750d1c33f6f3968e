#pragma once

// A character definition as the stage page reads it: its states, triggers
// and behaviours, read once from the JSON the stage receives (an overlay
// source's `character`). Nothing is refused: a key that is absent or of the
// wrong type reads as absent, exactly where the page's runtime would treat
// it so, and a definition that is not an object reads as empty.

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune::characters {

/// A key's value where only a finite number, a text or `false` matters.
struct ParamValue {
    enum class Kind {
        Other,
        Number,
        Text,
        False,
    };
    Kind kind { Kind::Other };
    double number { 0 };
    std::string text;
};

/// A trigger's or behaviour's `params`: empty unless it is an object.
class Params {
public:
    void set(std::string key, ParamValue value);
    /// The value when it is a finite number.
    std::optional<double> number(std::string_view key) const;
    double number_or(std::string_view key, double fallback) const { return number(key).value_or(fallback); }
    /// The value when it is a text.
    std::optional<std::string> text(std::string_view key) const;
    /// Whether the value is exactly `false`.
    bool is_false(std::string_view key) const;

private:
    const ParamValue* find(std::string_view key) const;
    std::vector<std::pair<std::string, ParamValue>> m_entries;
};

/// One entry of a weighted `next`.
struct NextChoice {
    /// Nothing when the entry's state is not a text (it then falls back).
    std::optional<std::string> state;
    /// The weight when it is a finite number, at least 0; otherwise 0.
    double weight { 0 };
};

struct StateDef {
    /// `loop` is exactly false.
    bool loop_false { false };
    /// What `durationMs` holds; it counts only with `loop` false.
    enum class Duration {
        Absent,
        /// A finite number.
        Number,
        /// An array of at least two entries.
        Pair,
        /// Anything else that is present, null included: the state ends at once.
        Other,
    };
    Duration duration { Duration::Absent };
    double duration_ms { 0 };
    /// The pair's first two entries, when they are finite numbers.
    std::optional<double> duration_from;
    std::optional<double> duration_to;
    /// What `next` holds.
    enum class Next {
        /// Absent, null, an empty array or of another type: the starting state.
        Fallback,
        Name,
        Weighted,
    };
    Next next { Next::Fallback };
    std::string next_name;
    std::vector<NextChoice> next_choices;
    /// `moves` is truthy, as JavaScript counts it.
    bool moves { false };
    /// `speedPxPerSec` when it is a finite number.
    std::optional<double> speed_px_per_sec;
};

struct NamedState {
    std::string key;
    StateDef def;
};

struct TriggerDef {
    /// The event name, when `on` is a text.
    std::optional<std::string> on;
    /// The state to enter, when `state` is a text.
    std::optional<std::string> state;
    /// `priority` when finite, else 0.
    double priority { 0 };
    /// Whether `fromStates` is an array, and the texts it holds.
    bool has_from_states { false };
    std::vector<std::string> from_states;
    std::optional<double> cooldown_ms;
    std::optional<double> chance;
    Params params;
};

struct BehaviorDef {
    std::string type;
    Params params;
};

struct CharacterDef {
    /// `facing` is "left".
    bool faces_left { false };
    /// `defaultState` when it is a text.
    std::optional<std::string> default_state;
    /// The states in the order the page's engine lists an object's keys:
    /// keys that are array indexes first, in numeric order, then the others
    /// as the JSON text gives them. A `states` array lists its indexes.
    std::vector<NamedState> states;
    /// A `states` array also owns "length", a state that is not listed.
    bool states_is_array { false };
    /// The entries of `triggers` that are objects, in order.
    std::vector<TriggerDef> triggers;
    /// The entries of `behaviors` that are objects, not switched off
    /// (`enabled` exactly false) and whose `type` is a text, in order.
    std::vector<BehaviorDef> behaviors;
    /// The texts of `tags`.
    std::vector<std::string> tags;
};

/// Reads a definition. A value parsed as Json lists its keys sorted by byte,
/// as the backend holds and sends them; an OrderedJson keeps the text's order.
CharacterDef parse_character_def(const Json& character);
CharacterDef parse_character_def(const OrderedJson& character);

} // namespace kobalune::characters
