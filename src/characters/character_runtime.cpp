/*
 * Runs one character as a state machine over its definition: states end at a deadline, triggers
 * switch them, and behaviours move the rectangle. A tick first ends an expired state, then checks
 * the continuous triggers and the meetings, and last updates the behaviours. Outside events come
 * in through emit(), which tells the behaviours first and then the triggers. Whatever the cause, a
 * state change goes through enter_index(), which sets the deadline, tells the behaviours and then
 * calls the change callback. States are handled as indexes into the definition, with no index
 * meaning no state.
 */
#include "characters/character_runtime.h"

#include "characters/js_math.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace kobalune::characters {

namespace {

// Two things hang on this list: whether a tick runs evaluate_continuous() at all, and which names
// fire() keeps from the event callback. Of these, "meet" is evaluated apart and is still reported.
constexpr std::string_view ContinuousTriggers[] = {
    "idle", "active", "mouse_near", "mouse_far", "time_of_day", "battery_low", "random", "meet"
};

const std::string& empty_key()
{
    static const std::string key;
    return key;
}

const std::string& length_key()
{
    static const std::string key = "length";
    return key;
}

const StateDef& empty_state()
{
    static const StateDef state;
    return state;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// The largest clock time a date can hold, in ms either side of the epoch.
constexpr double MaxTimeMs = 8.64e15;

} // namespace

// Takes one or two digits, a colon and exactly two digits, and returns minutes since midnight:
// "7:05" gives 7 * 60 + 5 = 425, while "7:5" and "007:05" give nothing.
std::optional<int> parse_clock_time(std::string_view text)
{
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != colon && !is_digit(text[i]))
            return std::nullopt;
    }
    int hours = 0;
    for (size_t i = 0; i < colon; ++i)
        hours = hours * 10 + (text[i] - '0');
    int minutes = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
    return hours * 60 + minutes;
}

// The start is included and the end is not. A span whose start is later than its end wraps past
// midnight: from 1320 to 360 holds minute 1380 but not 400. Equal ends hold nothing, and a NaN
// minute is in no span because each comparison with it fails.
bool in_clock_span(double minute, double from, double to)
{
    return from <= to ? minute >= from && minute < to : minute >= from || minute < to;
}

bool is_continuous_trigger(std::string_view name)
{
    return std::find(std::begin(ContinuousTriggers), std::end(ContinuousTriggers), name) != std::end(ContinuousTriggers);
}

// A missing definition becomes an empty one, so m_def is never null, and a speed that isn't finite
// becomes 1. The minute cache starts as an impossible range, which makes the first local_minute()
// call compute it.
CharacterRuntime::CharacterRuntime(std::shared_ptr<const CharacterDef> def, RuntimeEnv& env, const RuntimeOptions& options)
    : m_def(def ? std::move(def) : std::make_shared<const CharacterDef>())
    , m_env(&env)
    , m_rect(options.rect)
    , m_pet_mode(options.pet_mode)
    , m_speed(std::isfinite(options.speed) ? options.speed : 1)
    , m_minute_from(std::numeric_limits<double>::infinity())
    , m_minute_until(-std::numeric_limits<double>::infinity())
{
    m_facing = m_def->faces_left ? -1 : 1;
    const auto& triggers = m_def->triggers;
    m_cooldowns.resize(triggers.size());
    m_last_random_check.resize(triggers.size());
    m_clock_spans.resize(triggers.size());
    bool any_meet = false;
    for (size_t i = 0; i < triggers.size(); ++i) {
        const TriggerDef& t = triggers[i];
        if (!t.on)
            continue;
        const std::string& on = *t.on;
        if (is_continuous_trigger(on))
            m_has_continuous = true;
        // Only the first trigger of this kind sets the threshold; later ones fire on the same
        // change. The same goes for "mouse_near" below.
        if (on == "idle" && !m_idle_trigger)
            m_idle_trigger = i;
        if (on == "mouse_near" && !m_near_trigger)
            m_near_trigger = i;
        if (on == "time_of_day")
            m_has_time_of_day = true;
        if (on == "random")
            m_random_triggers.push_back(i);
        if (on == "meet") {
            double radius = t.params.number_or("radiusPx", 80);
            // Keeps the widest radius, so one search finds candidates for each meet trigger; with
            // radii 50 and 120 it searches 120, and the filter in evaluate_meet() applies each
            // trigger's own. The first radius replaces the field's initial value instead of
            // competing with it.
            m_meet_radius = any_meet ? js_max(m_meet_radius, radius) : radius;
            any_meet = true;
        }
    }
    for (const BehaviorDef& entry : m_def->behaviors) {
        if (auto behavior = create_behavior(entry)) {
            m_behavior_types.push_back(behavior->type());
            m_behaviors.push_back(std::move(behavior));
        }
    }
    // Has to come last: entering a state notifies the behaviours, whose context also carries the
    // list of their types.
    enter_index(starting_state(), true);
}

CharacterRuntime::~CharacterRuntime() = default;

// ---- read-only views

std::optional<size_t> CharacterRuntime::find_state(std::string_view key) const
{
    // The first of several states with the same key wins.
    const auto& states = m_def->states;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i].key == key)
            return i;
    }
    // A JavaScript array also answers to "length", so that key is accepted and stands for the
    // index one past the end. With three states it yields 3, which key_of() and def_of() must
    // catch before they index the list.
    if (m_def->states_is_array && key == "length")
        return states.size();
    return std::nullopt;
}

const std::string& CharacterRuntime::key_of(std::optional<size_t> index) const
{
    if (!index)
        return empty_key();
    if (*index == m_def->states.size())
        return length_key();
    return m_def->states[*index].key;
}

// Null means there is no state at all; the "length" index gets an empty definition instead, so it
// still counts as a state.
const StateDef* CharacterRuntime::def_of(std::optional<size_t> index) const
{
    if (!index)
        return nullptr;
    if (*index == m_def->states.size())
        return &empty_state();
    return &m_def->states[*index].def;
}

const std::string& CharacterRuntime::state() const
{
    return key_of(m_state);
}

const StateDef* CharacterRuntime::state_def() const
{
    return def_of(m_state);
}

bool CharacterRuntime::is_animated() const
{
    return !m_behaviors.empty() || m_def->states.size() > 1;
}

Snapshot CharacterRuntime::snapshot() const
{
    return { state(), m_rect, m_facing, m_visual };
}

// ---- input

void CharacterRuntime::set_rect(std::optional<double> x, std::optional<double> y, std::optional<double> width, std::optional<double> height)
{
    // Values left out keep what they were. Nothing is clamped here and no one is notified.
    if (x)
        m_rect.x = *x;
    if (y)
        m_rect.y = *y;
    if (width)
        m_rect.width = *width;
    if (height)
        m_rect.height = *height;
}

// An unknown key is ignored. Naming the current state enters it again, with a new deadline and the
// usual notifications, unlike switch_state().
void CharacterRuntime::set_state(std::string_view key)
{
    if (auto index = find_state(key))
        enter_index(index, false);
}

void CharacterRuntime::emit(std::string_view event)
{
    // The drag flag changes before the behaviours are told, because their context copies it. A
    // character picked up also loses the platform it stood on.
    if (event == "drag_start") {
        m_dragging = true;
        m_support.reset();
    } else if (event == "drag_end") {
        m_dragging = false;
    }
    behaviors_hear(event);
    fire(event, [](size_t) { return true; }, nullptr);
}

bool CharacterRuntime::tick(double dt)
{
    std::optional<size_t> state_before = m_state;
    double x_before = m_rect.x;
    double y_before = m_rect.y;
    // Limits a step to between 0 and 100 ms, so a long pause doesn't turn into one huge move; a
    // step that isn't finite counts as 0. State deadlines use the clock instead and are not slowed
    // by this.
    double d = std::isfinite(dt) ? std::min(std::max(0.0, dt), 100.0) : 0;
    double now = m_env->now();
    // Checked even while the character is dragged or out of pet mode, so timed states still end
    // then.
    if (m_state_deadline && now >= *m_state_deadline)
        enter_state(pick_next(state_def()), false);
    if (m_pet_mode && !m_dragging) {
        if (m_has_continuous)
            evaluate_continuous(now);
        if (m_env->has_others())
            evaluate_meet();
        update_behaviors(d);
    }
    // Compares only where the tick started and ended: a state entered again, or a change of facing
    // alone, does not count.
    return state_before != m_state || x_before != m_rect.x || y_before != m_rect.y;
}

// ---- states

std::optional<size_t> CharacterRuntime::starting_state() const
{
    // A default state that doesn't exist is passed over for the first state in the definition.
    if (m_def->default_state) {
        if (auto index = find_state(*m_def->default_state))
            return index;
    }
    if (m_def->states.empty())
        return std::nullopt;
    return 0;
}

// An unknown key leads to the starting state here, so a bad "next" name can't leave the character
// in a state that has expired.
void CharacterRuntime::enter_state(std::string_view key, bool first)
{
    auto index = find_state(key);
    enter_index(index ? index : starting_state(), first);
}

void CharacterRuntime::enter_index(std::optional<size_t> index, bool first)
{
    // The reference stays good after m_state changes, because it points at a string in the
    // definition or at a static one, not at anything held by the state index.
    const std::string& previous = state();
    m_state = index;
    m_state_deadline.reset();
    const StateDef* state = state_def();
    // Only a state that doesn't loop and has a duration gets a deadline. Speed shortens it: 1000
    // ms at speed 2 lasts 500 ms. The floor of 0.1 keeps a zero or negative speed from dividing
    // badly, so 1000 ms lasts at most 10000 ms.
    if (state && state->loop_false && state->duration != StateDef::Duration::Absent) {
        double d = draw_duration(*state);
        m_state_deadline = m_env->now() + d / js_max(0.1, m_speed);
    }
    // State and deadline are complete by now because a behaviour may switch state from inside this
    // call, and that entry's own deadline must not be overwritten afterwards.
    behaviors_hear("state_enter");
    if (!first && m_on_change)
        m_on_change(snapshot(), previous);
}

// A duration that is not a finite number (or a pair of them) ends the state
// at the next tick instead of never: a broken timing must not leave a
// character stuck in a state meant to be brief.
double CharacterRuntime::draw_duration(const StateDef& state)
{
    switch (state.duration) {
    case StateDef::Duration::Number:
        return std::max(0.0, state.duration_ms);
    case StateDef::Duration::Pair:
        // A pair of 1000 and 3000 with a random value of 0.25 gives 1500 ms. If only one end is
        // usable, it is the duration.
        if (state.duration_from && state.duration_to)
            return std::max(0.0, *state.duration_from + m_env->random() * (*state.duration_to - *state.duration_from));
        if (state.duration_from)
            return std::max(0.0, *state.duration_from);
        if (state.duration_to)
            return std::max(0.0, *state.duration_to);
        return 0;
    case StateDef::Duration::Absent:
    case StateDef::Duration::Other:
        return 0;
    }
    return 0;
}

// Names the state that follows an expired one. The view returned points into the definition or a
// static string, so it outlives the switch. A weighted state needs at least one choice, since the
// first and last are read without a check.
std::string_view CharacterRuntime::pick_next(const StateDef* state)
{
    const std::string& fallback = key_of(starting_state());
    if (!state)
        return fallback;
    switch (state->next) {
    case StateDef::Next::Fallback:
        return fallback;
    case StateDef::Next::Name:
        return state->next_name;
    case StateDef::Next::Weighted:
        break;
    }
    const auto& choices = state->next_choices;
    auto chosen = [&](const NextChoice& choice) -> std::string_view { return choice.state ? std::string_view(*choice.state) : std::string_view(fallback); };
    double total = 0;
    for (const NextChoice& choice : choices)
        total += choice.weight;
    // Written as a negation so that a NaN total also takes the first choice.
    if (!(total > 0))
        return chosen(choices.front());
    // Walks down the weights until the drawn amount is used up. With weights 1 and 3 and a random
    // value of 0.5, r starts at 2, is 1 after the first choice and -2 after the second, which is
    // chosen.
    double r = m_env->random() * total;
    for (const NextChoice& choice : choices) {
        // Without this skip, a random value of exactly 0 would pick a leading choice of zero
        // weight.
        if (choice.weight <= 0)
            continue;
        r -= choice.weight;
        if (r <= 0)
            return chosen(choice);
    }
    // Reached if rounding leaves a sliver of r after the last weight.
    return chosen(choices.back());
}

// ---- triggers

bool CharacterRuntime::can_fire(size_t index, double now)
{
    const TriggerDef& t = m_def->triggers[index];
    if (t.has_from_states && std::find(t.from_states.begin(), t.from_states.end(), state()) == t.from_states.end())
        return false;
    // fire() dereferences t.state after this check, so a trigger without a target must be refused
    // here.
    if (!t.state || !find_state(*t.state))
        return false;
    if (m_cooldowns[index] && now < *m_cooldowns[index])
        return false;
    // Rolled last, so a trigger that is blocked anyway uses up no random number. A failed roll
    // starts the cooldown as well; otherwise a condition that holds for many ticks would be rolled
    // on each of them and soon succeed.
    if (t.chance && m_env->random() > *t.chance) {
        if (t.cooldown_ms)
            m_cooldowns[index] = now + *t.cooldown_ms;
        return false;
    }
    return true;
}

// Builds the list for a name on first use and keeps it, which works because the definition is
// const. Names without triggers are kept too, with an empty list.
const std::vector<size_t>& CharacterRuntime::triggers_for(std::string_view name)
{
    for (const NamedTriggers& named : m_by_name) {
        if (named.name == name)
            return named.triggers;
    }
    NamedTriggers named { std::string(name), {} };
    const auto& triggers = m_def->triggers;
    for (size_t i = 0; i < triggers.size(); ++i) {
        if (triggers[i].on && *triggers[i].on == name)
            named.triggers.push_back(i);
    }
    // Highest priority first; equal priorities keep the definition's order.
    std::stable_sort(named.triggers.begin(), named.triggers.end(), [&](size_t a, size_t b) { return triggers[a].priority > triggers[b].priority; });
    m_by_name.push_back(std::move(named));
    return m_by_name.back().triggers;
}

template<class Filter>
void CharacterRuntime::fire(std::string_view name, Filter&& filter, const OtherCharacter* other)
{
    // These two are conditions that hold for a long time and are tried on each evaluation, so
    // without the skip they would keep entering the state the character is already in and restart
    // it.
    bool skip_current = name == "time_of_day" || name == "battery_low";
    bool fired = false;
    double now = m_env->now();
    // A nested fire may add a name to m_by_name and move its lists, but
    // not their elements: the span stays valid.
    std::span<const size_t> order = triggers_for(name);
    for (size_t index : order) {
        const TriggerDef& t = m_def->triggers[index];
        if (!filter(index) || (skip_current && t.state && *t.state == state()))
            continue;
        if (!can_fire(index, now))
            continue;
        // Set before the state is entered, since a behaviour told of the entry can fire events
        // itself and must find this trigger already cooling down.
        if (t.cooldown_ms)
            m_cooldowns[index] = now + *t.cooldown_ms;
        enter_state(*t.state, false);
        fired = true;
        // At most one trigger answers an event: the first in priority order that passes.
        break;
    }
    // Reported whether or not a trigger answered. The other continuous names stay silent.
    if (m_on_event && (name == "meet" || !is_continuous_trigger(name)))
        m_on_event(name, other, fired);
}

void CharacterRuntime::evaluate_continuous(double now)
{
    RuntimeEnv& env = *m_env;
    auto all = [](size_t) { return true; };
    std::optional<double> after_ms;
    if (m_idle_trigger)
        after_ms = m_def->triggers[*m_idle_trigger].params.number("afterMs");
    // Fires only when idleness flips, not while it lasts. Without an "idle" trigger that has
    // afterMs, idle is false here.
    bool idle = after_ms && env.user_idle_ms() >= *after_ms;
    if (idle != m_was_idle) {
        m_was_idle = idle;
        fire(idle ? "idle" : "active", all, nullptr);
    }

    std::optional<Point> cursor = env.cursor();
    // With no usable cursor position the last near or far verdict stands, so a vanished cursor
    // does not count as moving away.
    if (cursor && std::isfinite(cursor->x) && std::isfinite(cursor->y)) {
        double radius = m_near_trigger ? m_def->triggers[*m_near_trigger].params.number_or("radiusPx", 100) : 100;
        double cx = m_rect.x + m_rect.width / 2;
        double cy = m_rect.y + m_rect.height / 2;
        // Measures from the centre and takes off half the longer side. For a 100 by 60 character
        // and a cursor 140 px from its centre, d is 140 - 50 = 90, which is near at the default
        // radius of 100.
        double d = js_hypot(cursor->x - cx, cursor->y - cy) - js_max(m_rect.width, m_rect.height) / 2;
        bool near = d < radius;
        if (near != m_was_near) {
            m_was_near = near;
            fire(near ? "mouse_near" : "mouse_far", all, nullptr);
        }
    }

    if (m_has_time_of_day) {
        double minute = local_minute(now);
        fire("time_of_day", [&](size_t index) {
            const auto& span = clock_span(index);
            return span.has_value() && in_clock_span(minute, span->first, span->second);
        },
            nullptr);
    }

    std::optional<double> battery = env.battery_percent();
    // An unknown charge is not treated as low.
    if (battery && std::isfinite(*battery)) {
        double percent = *battery;
        fire("battery_low", [&](size_t index) { return percent < m_def->triggers[index].params.number_or("belowPercent", 20); }, nullptr);
    }

    for (size_t index : m_random_triggers) {
        double period = m_def->triggers[index].params.number_or("everyMs", 10000);
        auto& last = m_last_random_check[index];
        // The first check only starts the clock. With everyMs 5000 and a first check at 1000, the
        // trigger is tried at the first evaluation from 6000 on; the next period counts from that
        // moment, so late ticks are not made up for.
        if (!last) {
            last = now;
        } else if (now - *last >= period) {
            last = now;
            // All random triggers share one name, so the filter narrows the attempt to the one
            // that is due.
            fire("random", [index](size_t candidate) { return candidate == index; }, nullptr);
        }
    }
}

double CharacterRuntime::local_minute(double now)
{
    // Saves a time zone conversion on ticks within the same minute. After an invalid time the
    // limits are NaN, which fails this test, so the next call computes afresh.
    if (now >= m_minute_from && now < m_minute_until)
        return m_minute_now;
    // A date holds whole milliseconds, cut toward zero, and none beyond its range.
    double ms_since_epoch = std::trunc(now);
    if (!(std::abs(ms_since_epoch) <= MaxTimeMs)) {
        m_minute_now = NaN;
        m_minute_from = NaN;
        m_minute_until = NaN;
        return m_minute_now;
    }
    // Rounding down keeps the remainder from 0 to 999 before the epoch too: -1500 ms becomes
    // second -2 and 500 ms.
    double seconds = std::floor(ms_since_epoch / 1000);
    double ms = ms_since_epoch - seconds * 1000;
    time_t whole = static_cast<time_t>(seconds);
    std::tm local {};
    localtime_r(&whole, &local);
    m_minute_now = local.tm_hour * 60 + local.tm_min;
    // Offsets from UTC change only on a whole minute, so the local minute
    // holds from its start for 60 s.
    m_minute_from = now - (local.tm_sec * 1000 + ms);
    m_minute_until = m_minute_from + 60000;
    return m_minute_now;
}

// Parses a trigger's span once and remembers a failure as well. Both ends must be readable;
// otherwise there is no span and the trigger's filter refuses it.
const std::optional<std::pair<int, int>>& CharacterRuntime::clock_span(size_t index)
{
    ClockSpan& cached = m_clock_spans[index];
    if (!cached.parsed) {
        cached.parsed = true;
        const Params& params = m_def->triggers[index].params;
        auto from_text = params.text("from");
        auto to_text = params.text("to");
        std::optional<int> from = from_text ? parse_clock_time(*from_text) : std::nullopt;
        std::optional<int> to = to_text ? parse_clock_time(*to_text) : std::nullopt;
        if (from && to)
            cached.span = std::pair { *from, *to };
    }
    return cached.span;
}

void CharacterRuntime::evaluate_meet()
{
    double radius = m_meet_radius;
    // Each evaluation has a number, and each character near in it is stamped with that number.
    // Someone stamped in the round before was near already and doesn't meet again: near in rounds
    // 5 and 6, away in 7 and back in 8 fires at 5 and 8. Rounds stand still while the character is
    // dragged, so a neighbour that is near before and after the drag is not met anew.
    int64_t round = ++m_meet_round;
    for (const OtherCharacter* other : others_near(*m_env, m_rect, radius)) {
        double d = rect_distance(m_rect, other->rect);
        // The list may hold characters further away, so the distance is checked here; the negation
        // also drops a NaN distance.
        if (!(d <= radius))
            continue;
        int64_t last = -1;
        if (other->slot && *other->slot >= 0) {
            int64_t slot = *other->slot;
            // Slots are small numbers; one far out is kept apart rather
            // than growing the table to it.
            if (slot < 4096) {
                if (static_cast<size_t>(slot) >= m_near_in_slot.size())
                    m_near_in_slot.resize(static_cast<size_t>(slot) + 1, -1);
                last = m_near_in_slot[static_cast<size_t>(slot)];
                m_near_in_slot[static_cast<size_t>(slot)] = round;
            } else {
                auto [it, added] = m_near_in_far_slot.try_emplace(slot, -1);
                last = it->second;
                it->second = round;
            }
        } else {
            // Characters without a slot, or with a negative one, are followed by id instead.
            auto [it, added] = m_near_in.try_emplace(other->id, -1);
            last = it->second;
            it->second = round;
        }
        if (last == round - 1)
            continue;
        fire("meet", [&](size_t index) {
            const Params& params = m_def->triggers[index].params;
            // The search used the widest radius, so each trigger checks its own. A trigger without
            // a tag accepts anyone.
            if (!(d <= params.number_or("radiusPx", 80)))
                return false;
            auto tag = params.text("tag");
            return !tag || std::find(other->tags.begin(), other->tags.end(), *tag) != other->tags.end();
        },
            other);
    }
}

// ---- behaviour context

BehaviorContext CharacterRuntime::context()
{
    const StateDef* def = state_def();
    // A state that names no speed moves at 60 pixels a second before the character's own factor,
    // so a factor of 2 gives 120.
    double px_per_sec = def && def->speed_px_per_sec ? *def->speed_px_per_sec : 60;
    return BehaviorContext {
        .env = *m_env,
        .state_key = state(),
        .state = def,
        .speed = px_per_sec * m_speed,
        .rect = m_rect,
        .dragging = m_dragging,
        .facing = m_facing,
        .support = m_support,
        .exclusive = m_exclusive,
        .behavior_types = m_behavior_types,
        .actions = *this,
    };
}

void CharacterRuntime::update_behaviors(double dt)
{
    for (const auto& behavior : m_behaviors) {
        // Made anew for each behaviour, because an earlier one may have switched the state, which
        // the context's state and speed would not follow.
        BehaviorContext ctx = context();
        behavior->update(ctx, dt);
    }
}

void CharacterRuntime::behaviors_hear(std::string_view event)
{
    for (const auto& behavior : m_behaviors) {
        BehaviorContext ctx = context();
        behavior->on_event(ctx, event);
    }
}

void CharacterRuntime::fire_event(std::string_view event)
{
    // Goes past behaviors_hear(), so a behaviour that fires an event while handling one does not
    // hear it back.
    fire(event, [](size_t) { return true; }, nullptr);
}

void CharacterRuntime::switch_state(std::string_view key)
{
    auto index = find_state(key);
    // Skipping the current state lets a behaviour ask for the same one on each update without
    // restarting its deadline.
    if (index && index != m_state)
        enter_index(index, false);
}

} // namespace kobalune::characters
