/*
 * Copies a character's JSON into a plain CharacterDef that keeps no reference to the JSON. Both
 * public entry points run one set of templates, which descends from the character to its states,
 * triggers and behaviours, and from those to their params. The readers look keys up through a
 * helper that gives a null pointer for an absent one, and the value helpers accept that pointer,
 * so absence and a wrong type mostly end in the same default. Where the two differ, as for a
 * state's duration, the code tests the pointer first.
 */
#include "characters/definition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kobalune::characters {

// A repeated key overwrites the value in place and keeps its first position. Keys therefore stay
// unique, and the search in find() can stop at its first match.
void Params::set(std::string key, ParamValue value)
{
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

const ParamValue* Params::find(std::string_view key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

// Nothing is converted: a text "5" gives no number here, so number_or() falls back, while a stored
// 0 is returned as 0.
std::optional<double> Params::number(std::string_view key) const
{
    const ParamValue* value = find(key);
    if (!value || value->kind != ParamValue::Kind::Number)
        return std::nullopt;
    return value->number;
}

std::optional<std::string> Params::text(std::string_view key) const
{
    const ParamValue* value = find(key);
    if (!value || value->kind != ParamValue::Kind::Text)
        return std::nullopt;
    return value->text;
}

// An absent key, a 0 and an empty text all answer no, so a caller can tell an explicit `false`
// from a setting that was left out.
bool Params::is_false(std::string_view key) const
{
    const ParamValue* value = find(key);
    return value && value->kind == ParamValue::Kind::False;
}

namespace {

// The result points into the object and holds only as long as that JSON stays alive and unchanged.
// A key holding null gives a pointer to the null value, not a null pointer; read_state() relies on
// this to tell a null duration from an absent one.
template<class J>
const J* member(const J& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template<class J>
std::optional<double> finite_number(const J* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    double number = value->template get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

template<class J>
std::optional<std::string> text(const J* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return value->template get<std::string>();
}

template<class J>
bool is_false(const J* value)
{
    return value && value->is_boolean() && !value->template get<bool>();
}

/// The texts among an array's entries.
template<class J>
std::vector<std::string> texts_in(const J& array)
{
    std::vector<std::string> out;
    for (const J& entry : array) {
        if (entry.is_string())
            out.push_back(entry.template get<std::string>());
    }
    return out;
}

/// Truthiness as JavaScript has it.
template<class J>
bool truthy(const J* value)
{
    if (!value || value->is_null())
        return false;
    if (value->is_boolean())
        return value->template get<bool>();
    if (value->is_number()) {
        double number = value->template get<double>();
        return number != 0 && !std::isnan(number);
    }
    // Only the empty text is false: "0" and "false" both count as true.
    if (value->is_string())
        return !value->template get_ref<const typename J::string_t&>().empty();
    // Objects and arrays end here, and are true even when empty.
    return true;
}

template<class J>
Params read_params(const J* value)
{
    Params params;
    if (!value || !value->is_object())
        return params;
    for (auto it = value->begin(); it != value->end(); ++it) {
        ParamValue entry;
        if (auto number = finite_number(&it.value())) {
            entry.kind = ParamValue::Kind::Number;
            entry.number = *number;
        } else if (it.value().is_string()) {
            entry.kind = ParamValue::Kind::Text;
            entry.text = it.value().template get<std::string>();
        } else if (is_false(&it.value())) {
            // `true`, null, arrays and objects match no branch and keep Kind::Other. The key is
            // stored, yet number(), text() and is_false() answer for it as if it were absent.
            entry.kind = ParamValue::Kind::False;
        }
        params.set(it.key(), std::move(entry));
    }
    return params;
}

template<class J>
StateDef read_state(const J& value)
{
    StateDef state;
    if (!value.is_object())
        return state;
    state.loop_false = is_false(member(value, "loop"));
    // The order of the tests decides the kind: 500 is a Number, [500, 900] a Pair, and [500],
    // "500" or null Other. With no such key the kind stays Absent.
    if (const J* duration = member(value, "durationMs")) {
        if (auto number = finite_number(duration)) {
            state.duration = StateDef::Duration::Number;
            state.duration_ms = *number;
        } else if (duration->is_array() && duration->size() >= 2) {
            // A bad entry empties only its own side: [500, "x"] is still a Pair, from 500 to
            // nothing. Entries after the second are ignored.
            state.duration = StateDef::Duration::Pair;
            state.duration_from = finite_number(&(*duration)[0]);
            state.duration_to = finite_number(&(*duration)[1]);
        } else {
            state.duration = StateDef::Duration::Other;
        }
    }
    if (const J* next = member(value, "next")) {
        if (next->is_string()) {
            state.next = StateDef::Next::Name;
            state.next_name = next->template get<std::string>();
        } else if (next->is_array() && !next->empty()) {
            // Each array entry yields one choice, even one that is not an object: it gets no state
            // and weight 0. Positions in next_choices thus match those in the JSON.
            state.next = StateDef::Next::Weighted;
            for (const J& entry : *next) {
                NextChoice choice;
                choice.state = text(member(entry, "state"));
                // A weight of -3 becomes 0, as does a missing one, so no choice can lower the sum
                // of the weights.
                choice.weight = std::max(0.0, finite_number(member(entry, "weight")).value_or(0));
                state.next_choices.push_back(std::move(choice));
            }
        }
    }
    state.moves = truthy(member(value, "moves"));
    state.speed_px_per_sec = finite_number(member(value, "speedPxPerSec"));
    return state;
}

/// Whether a key is an array index ("0" to "4294967294", no leading zero),
/// which the page's engine lists before every other key.
bool is_array_index(std::string_view key, uint64_t& index)
{
    // Ten characters at most keep the value below 10^10, so the sum built below cannot overflow 64
    // bits. `index` is written only on success.
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0'))
        return false;
    uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value >= 4294967295u)
        return false;
    index = value;
    return true;
}

template<class J>
std::vector<NamedState> read_states(const J& states)
{
    std::vector<NamedState> listed;
    if (states.is_array()) {
        // An entry that is not an object still takes its place as a default state, so the keys
        // keep matching the array positions.
        for (size_t i = 0; i < states.size(); ++i)
            listed.push_back({ std::to_string(i), read_state(states[i]) });
        return listed;
    }
    // Index keys are set aside with their numeric value because text order would put "10" before
    // "2". Keys read in the order b, 10, 2, a come out as 2, 10, b, a.
    std::vector<std::pair<uint64_t, NamedState>> indexed;
    for (auto it = states.begin(); it != states.end(); ++it) {
        uint64_t index = 0;
        if (is_array_index(it.key(), index))
            indexed.push_back({ index, { it.key(), read_state(it.value()) } });
        else
            listed.push_back({ it.key(), read_state(it.value()) });
    }
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NamedState> ordered;
    ordered.reserve(indexed.size() + listed.size());
    for (auto& entry : indexed)
        ordered.push_back(std::move(entry.second));
    for (auto& entry : listed)
        ordered.push_back(std::move(entry));
    return ordered;
}

template<class J>
TriggerDef read_trigger(const J& value)
{
    TriggerDef trigger;
    trigger.on = text(member(value, "on"));
    trigger.state = text(member(value, "state"));
    trigger.priority = finite_number(member(value, "priority")).value_or(0);
    // The flag is kept apart from the list because the list alone cannot tell the cases apart: []
    // and [1, 2] both give an empty list with the flag set, while an absent key leaves it unset.
    if (const J* from = member(value, "fromStates"); from && from->is_array()) {
        trigger.has_from_states = true;
        trigger.from_states = texts_in(*from);
    }
    trigger.cooldown_ms = finite_number(member(value, "cooldownMs"));
    trigger.chance = finite_number(member(value, "chance"));
    trigger.params = read_params(member(value, "params"));
    return trigger;
}

template<class J>
CharacterDef read_character(const J& character)
{
    CharacterDef def;
    if (!character.is_object())
        return def;
    // Only the exact text "left" counts; "Left" or any other value leaves the flag false.
    if (auto facing = text(member(character, "facing")))
        def.faces_left = *facing == "left";
    def.default_state = text(member(character, "defaultState"));
    // An array is an object to the page's engine: its entries are states.
    if (const J* states = member(character, "states"); states && (states->is_object() || states->is_array())) {
        def.states = read_states(*states);
        def.states_is_array = states->is_array();
    }
    if (const J* triggers = member(character, "triggers"); triggers && triggers->is_array()) {
        for (const J& entry : *triggers) {
            // An array entry is an object too, but names no event: it never fires.
            if (entry.is_object())
                def.triggers.push_back(read_trigger(entry));
        }
    }
    if (const J* behaviors = member(character, "behaviors"); behaviors && behaviors->is_array()) {
        for (const J& entry : *behaviors) {
            if (!entry.is_object())
                continue;
            // Only a literal `false` drops the behaviour. With `enabled` absent, null or 0 it is
            // kept.
            if (is_false(member(entry, "enabled")))
                continue;
            auto type = text(member(entry, "type"));
            if (!type)
                continue;
            // The type is not compared with any known names here, so an unknown one is kept as
            // written.
            def.behaviors.push_back({ std::move(*type), read_params(member(entry, "params")) });
        }
    }
    if (const J* tags = member(character, "tags"); tags && tags->is_array())
        def.tags = texts_in(*tags);
    return def;
}

} // namespace

CharacterDef parse_character_def(const Json& character)
{
    return read_character(character);
}

// With state keys written b then a, this overload lists b, a, where the one above lists a, b.
CharacterDef parse_character_def(const OrderedJson& character)
{
    return read_character(character);
}

} // namespace kobalune::characters
