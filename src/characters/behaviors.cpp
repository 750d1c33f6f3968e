/*
 * Moves a character about the screen, one small step per tick. create_behavior turns a definition
 * into an object whose update reads the surroundings from the context and writes position, facing
 * and events back to it, while on_event reacts to things such as the end of a drag. The behaviors
 * do not call each other but meet in the context. Gravity records the platform stood on in
 * ctx.support, which RandomWalk reads to turn at its ends. Chase and Flee claim ctx.exclusive, and
 * the other steering behaviors then pause. Times are in milliseconds and speeds are per second,
 * hence the divisions by 1000.
 */
#include "characters/behaviors.h"

#include "characters/js_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kobalune::characters {

namespace {

// Read in both directions, by behavior_name and behavior_type_named. A type without a row here has
// no name and cannot be created from a definition.
constexpr std::pair<BehaviorType, std::string_view> Names[] = {
    { BehaviorType::RandomWalk, "random_walk" },
    { BehaviorType::Wander, "wander" },
    { BehaviorType::MouseFollow, "mouse_follow" },
    { BehaviorType::ScreenBounce, "screen_bounce" },
    { BehaviorType::Gravity, "gravity" },
    { BehaviorType::Chase, "chase" },
    { BehaviorType::Flee, "flee" },
    { BehaviorType::EdgeSit, "edge_sit" },
};

// True when another behavior holds the exclusive claim. The holder itself is not blocked, and with
// no claim nobody is. Gravity and EdgeSit do not ask, so a chasing character still falls.
bool blocked(const BehaviorContext& ctx, BehaviorType type)
{
    return ctx.exclusive.has_value() && *ctx.exclusive != type;
}

Point centre(const Rect& r)
{
    return { r.x + r.width / 2, r.y + r.height / 2 };
}

// A missing tag matches every character; a given one must equal one of the other's tags exactly.
bool tagged(const OtherCharacter& other, const std::optional<std::string>& tag)
{
    return !tag || std::find(other.tags.begin(), other.tags.end(), *tag) != other.tags.end();
}

/// The nearest other with the tag at most radius away; of equals, the first.
const OtherCharacter* nearest_within(BehaviorContext& ctx, const std::optional<std::string>& tag, double radius)
{
    const OtherCharacter* best = nullptr;
    double best_distance = std::numeric_limits<double>::infinity();
    // The list only supplies candidates. The gap between the rectangles is measured again here,
    // and that decides both the limit and the order.
    for (const OtherCharacter* other : others_near(ctx.env, ctx.rect, radius)) {
        if (!tagged(*other, tag))
            continue;
        double d = rect_distance(ctx.rect, other->rect);
        if (d <= radius && d < best_distance) {
            best = other;
            best_distance = d;
        }
    }
    return best;
}

// Looks a character up afresh by id, and demands the tag again, so a target that has left or lost
// its tag is reported as null.
const OtherCharacter* find_other(BehaviorContext& ctx, const std::string& id, const std::optional<std::string>& tag)
{
    if (!ctx.env.has_others())
        return nullptr;
    for (const OtherCharacter* other : ctx.env.others()) {
        if (other->id == id && tagged(*other, tag))
            return other;
    }
    return nullptr;
}

class RandomWalk final : public Behavior {
public:
    explicit RandomWalk(const BehaviorDef& def)
        : m_hop_chance(def.params.number_or("hopChance", 0.3))
    {
    }

    BehaviorType type() const override { return BehaviorType::RandomWalk; }

    void update(BehaviorContext& ctx, double dt) override
    {
        if (!ctx.moves() || blocked(ctx, BehaviorType::RandomWalk))
            return;
        const Rect& r = ctx.rect;
        Rect b = ctx.env.bounds();
        double x = r.x + ctx.facing * ((ctx.speed * dt) / 1000);
        const std::optional<WalkPlatform>& support = ctx.support;
        // m_walk_off names the platform the character has decided to leave. While it is still on
        // that one, the end check is skipped, or it would draw again on each tick and might turn
        // back.
        if (support && (!m_walk_off || support->id != *m_walk_off)) {
            // The limits let the body hang over by 0.3 of its width. For a platform from 100 to
            // 400 and a width of 100 they are 70 and 330, which puts the character's middle at 120
            // or 380. That is still above the platform, so Gravity keeps holding it until the
            // turn.
            double left = support->x - 0.3 * r.width;
            double right = support->x + support->width - 0.7 * r.width;
            if ((ctx.facing < 0 && x <= left) || (ctx.facing > 0 && x >= right)) {
                // A draw below hopChance walks off the end. So does a platform that leaves 4 or
                // less between the limits, where turning would only make the character jitter.
                if (right - left > 4 && ctx.env.random() >= m_hop_chance) {
                    x = js_min(js_max(x, left), right);
                    ctx.facing = -ctx.facing;
                    ctx.actions.fire_event("edge_hit");
                } else {
                    m_walk_off = support->id;
                }
            }
        }
        // Once in the air or on the floor the decision is spent, so the same platform gets a new
        // draw on the next visit.
        if (!ctx.support)
            m_walk_off.reset();
        // The screen edges are applied after the platform limits and so have the last word. Here
        // the facing is set outright instead of flipped, so it points inwards whichever way the
        // character came.
        double right_edge = b.x + b.width;
        if (x <= b.x) {
            x = b.x;
            ctx.facing = 1;
            ctx.actions.fire_event("edge_hit");
        } else if (x + r.width >= right_edge) {
            x = right_edge - r.width;
            ctx.facing = -1;
            ctx.actions.fire_event("edge_hit");
        }
        ctx.set_position(x, r.y);
    }

    void on_event(BehaviorContext& ctx, std::string_view event) override
    {
        if (event == "state_enter" && ctx.moves() && ctx.env.random() < 0.5)
            ctx.facing = -ctx.facing;
    }

private:
    double m_hop_chance;
    std::optional<PlatformId> m_walk_off;
};

class Wander final : public Behavior {
public:
    explicit Wander(const BehaviorDef& def)
        : m_margin(def.params.number_or("margin", 30))
    {
    }

    BehaviorType type() const override { return BehaviorType::Wander; }

    void update(BehaviorContext& ctx, double dt) override
    {
        if (!ctx.moves() || blocked(ctx, BehaviorType::Wander))
            return;
        // Advances only while wandering, so the bobbing resumes where it paused.
        m_t += dt;
        const Rect& r = ctx.rect;
        Rect b = ctx.env.bounds();
        if (!m_target) {
            // The range left after margins and body is kept at 1 or more, so tight bounds do not
            // turn it negative. With bounds 1000 wide, a body of 100 and a margin of 30, x falls
            // between 30 and 870 from the left edge.
            double x = b.x + m_margin + ctx.env.random() * js_max(1.0, b.width - r.width - 2 * m_margin);
            double y = b.y + m_margin + ctx.env.random() * js_max(1.0, b.height - r.height - 2 * m_margin);
            m_target = Point { x, y };
        }
        double dx = m_target->x - r.x;
        double dy = m_target->y - r.y;
        double distance = std::sqrt(dx * dx + dy * dy);
        // Near enough counts as arrived, and the next tick picks a new target. Returning here also
        // keeps a zero distance out of the divisions below.
        if (distance < 4) {
            m_target.reset();
            return;
        }
        double step = js_min(distance, (ctx.speed * dt) / 1000);
        double x = r.x + (dx / distance) * step;
        // The sine adds a sway of at most 0.6 per tick, with a period of about 1.9 seconds. It can
        // push the character past an edge, so the clamp must follow the move.
        double y = r.y + (dy / distance) * step + std::sin(m_t / 300) * 0.6;
        // Small sideways offsets do not change the facing, otherwise the character would flicker
        // between left and right when the target is almost straight above or below.
        if (std::abs(dx) > 2)
            ctx.facing = dx > 0 ? 1 : -1;
        ctx.set_position(x, y);
        clamp_to_bounds(ctx);
    }

    void on_event(BehaviorContext&, std::string_view event) override
    {
        // The old target was chosen for the place before the drag, so a new one is drawn.
        if (event == "drag_end")
            m_target.reset();
    }

private:
    double m_margin;
    std::optional<Point> m_target;
    double m_t { 0 };
};

class MouseFollow final : public Behavior {
public:
    explicit MouseFollow(const BehaviorDef& def)
        : m_keep(def.params.number_or("distance", 120))
    {
    }

    BehaviorType type() const override { return BehaviorType::MouseFollow; }

    void update(BehaviorContext& ctx, double dt) override
    {
        if (blocked(ctx, BehaviorType::MouseFollow))
            return;
        std::optional<Point> cursor = ctx.env.cursor();
        if (!cursor)
            return;
        Point c = centre(ctx.rect);
        double dx = cursor->x - c.x;
        double dy = cursor->y - c.y;
        double distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= m_keep)
            return;
        // The step stops at the ring of m_keep around the cursor and does not overshoot it. At
        // distance 200 with 120 to keep, at most 80 is covered. The lower limit of 60 lets a
        // character whose speed is 0 follow as well.
        double step = js_min(distance - m_keep, (js_max(ctx.speed, 60.0) * dt) / 1000);
        ctx.move((dx / distance) * step, (dy / distance) * step);
        if (std::abs(dx) > 2)
            ctx.facing = dx > 0 ? 1 : -1;
        clamp_to_bounds(ctx);
    }

private:
    double m_keep;
};

class ScreenBounce final : public Behavior {
public:
    // The hue changes unless the definition sets hueShift to false.
    explicit ScreenBounce(const BehaviorDef& def)
        : m_hue_shift(!def.params.is_false("hueShift"))
    {
    }

    BehaviorType type() const override { return BehaviorType::ScreenBounce; }

    void update(BehaviorContext& ctx, double dt) override
    {
        if (!ctx.moves() || blocked(ctx, BehaviorType::ScreenBounce))
            return;
        const Rect& r = ctx.rect;
        Rect b = ctx.env.bounds();
        double step = (ctx.speed * dt) / 1000;
        double x = r.x + m_dir.x * step;
        double y = r.y + m_dir.y * step;
        bool hit = false;
        if (x <= b.x) {
            x = b.x;
            // Taking the absolute value, not the negation, makes the direction point inwards even
            // if the character already started outside the bounds, where a flip on each tick would
            // trap it.
            m_dir.x = std::abs(m_dir.x);
            hit = true;
        } else if (x + r.width >= b.x + b.width) {
            x = b.x + b.width - r.width;
            m_dir.x = -std::abs(m_dir.x);
            hit = true;
        }
        if (y <= b.y) {
            y = b.y;
            m_dir.y = std::abs(m_dir.y);
            hit = true;
        } else if (y + r.height >= b.y + b.height) {
            y = b.y + b.height - r.height;
            m_dir.y = -std::abs(m_dir.y);
            hit = true;
        }
        ctx.set_position(x, y);
        if (!hit)
            return;
        // One event and one hue step per tick, even when a corner is hit on both axes.
        ctx.actions.fire_event("edge_hit");
        if (m_hue_shift) {
            // The remainder keeps the hue below 360: the sixth hit takes 335 to 402, which becomes
            // 42.
            m_hue = std::fmod(m_hue + 67, 360.0);
            ctx.actions.set_hue(m_hue);
        }
    }

    void on_event(BehaviorContext& ctx, std::string_view event) override
    {
        if (event != "drag_end")
            return;
        // A random angle gives a direction of length 1, so the speed stays the same after a drag.
        // A component of exactly zero is replaced, since the character would otherwise slide along
        // one axis for good.
        double a = ctx.env.random() * 2 * std::numbers::pi;
        double cx = std::cos(a);
        double cy = std::sin(a);
        m_dir.x = cx == 0 ? 0.7 : cx;
        m_dir.y = cy == 0 ? 0.7 : cy;
    }

private:
    bool m_hue_shift;
    Point m_dir { 0.707, 0.707 };
    double m_hue { 0 };
};

/// Whether a platform spans a point along x.
bool spans(const WalkPlatform& p, double at)
{
    return at >= p.x && at <= p.x + p.width;
}

// Holds a character on its platform or the floor and lets it fall otherwise. Each update has three
// outcomes: ride along with the current platform, rest on the surface found below, or fall one
// step. m_falling remembers that a "landed" event is still owed.
class Gravity final : public Behavior {
public:
    explicit Gravity(const BehaviorDef& def)
        : m_accel(def.params.number_or("accel", 2400))
    {
    }

    BehaviorType type() const override { return BehaviorType::Gravity; }

    void update(BehaviorContext& ctx, double dt) override
    {
        const Rect& r = ctx.rect;
        Rect b = ctx.env.bounds();
        double floor = b.y + b.height;
        double mid = r.x + r.width / 2;
        double feet = r.y + r.height;
        std::span<const WalkPlatform> platforms = ctx.env.platforms();

        if (ctx.support) {
            const WalkPlatform support = *ctx.support;
            // The platforms are matched by id against this tick's list, because the stored copy
            // holds the position of the previous tick.
            auto current = std::find_if(platforms.begin(), platforms.end(), [&](const WalkPlatform& p) { return p.id == support.id; });
            if (current != platforms.end()) {
                double shift = current->x - support.x;
                double lift = current->y - support.y;
                // A platform that moved 40 or less on each axis carries the character with it. A
                // larger jump, or a middle no longer above the platform, ends the support.
                if (std::abs(shift) <= 40 && std::abs(lift) <= 40 && spans(*current, mid + shift)) {
                    ctx.support = *current;
                    m_v = 0;
                    ctx.set_position(r.x + shift, current->y - r.height);
                    return;
                }
            }
            // The search below still runs in this tick and may find another platform, or the same
            // one, directly under the feet.
            ctx.support.reset();
            m_falling = true;
        }

        double spot = floor;
        const WalkPlatform* spot_platform = nullptr;
        for (const WalkPlatform& p : platforms) {
            // Picks the highest surface that is not above the feet, with half a unit of tolerance
            // for rounding. With feet at 500 and platforms at 480, 700 and 900, the one at 700
            // wins. A platform too near the top to hold the whole body in view is passed over.
            if (p.y >= feet - 0.5 && p.y < spot && spans(p, mid) && p.y - r.height >= b.y) {
                spot = p.y;
                spot_platform = &p;
            }
        }
        // Stores a copy, since the pointer refers to this tick's list. On the floor there is no
        // support, which is how RandomWalk knows that no platform ends apply.
        auto stand_on_spot = [&] {
            if (spot_platform)
                ctx.support = *spot_platform;
            else
                ctx.support.reset();
        };

        if (r.y >= spot - r.height - 0.5) {
            m_v = 0;
            if (r.y != spot - r.height)
                ctx.set_position(r.x, spot - r.height);
            stand_on_spot();
            // Only a character that was falling reports a landing, so standing still does not
            // repeat the event.
            if (m_falling) {
                m_falling = false;
                ctx.actions.fire_event("landed");
            }
            return;
        }

        m_falling = true;
        // The speed grows first and then moves the body. From rest, with 2400 and a tick of 16 ms,
        // it becomes 38.4 per second and the step is about 0.61. The minimum below stops a fast
        // fall at the surface instead of passing through it.
        m_v += (m_accel * dt) / 1000;
        double y = js_min(spot - r.height, r.y + (m_v * dt) / 1000);
        ctx.set_position(r.x, y);
        if (y >= spot - r.height - 0.5) {
            m_v = 0;
            stand_on_spot();
            m_falling = false;
            ctx.actions.fire_event("landed");
        }
    }

    void on_event(BehaviorContext&, std::string_view event) override
    {
        // Speed gathered before the drag is dropped, and the next contact with a surface counts as
        // a landing.
        if (event == "drag_start") {
            m_v = 0;
            m_falling = true;
        }
    }

private:
    double m_accel;
    double m_v { 0 };
    bool m_falling { false };
};

// Keeps empty parts and spaces: "idle,walk" gives two entries, "a,,b" gives three, and an empty
// text gives one empty entry.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
}

// Runs after another character for a limited time, then rests. m_target tells the two phases
// apart: empty while waiting, the other's id while chasing. Each way out, be it a catch, a
// timeout, a lost target, an unsuitable state or a drag, goes through end(), which sets the rest
// period and gives up the exclusive claim.
class Chase final : public Behavior {
public:
    explicit Chase(const BehaviorDef& def)
        : m_target_tag(def.params.text("targetTag"))
        , m_speed_factor(def.params.number_or("speed", 1.8))
        , m_max_ms(def.params.number_or("maxMs", 6000))
        , m_rest_ms(def.params.number_or("restMs", 20000))
        , m_radius(def.params.number_or("radiusPx", 700))
        , m_chase_state(def.params.text("state").value_or("walk"))
    {
        auto from = def.params.text("fromStates");
        m_from_states = from ? split_commas(*from) : std::vector<std::string> { "idle", "walk" };
    }

    BehaviorType type() const override { return BehaviorType::Chase; }

    void update(BehaviorContext& ctx, double dt) override
    {
        double now = ctx.env.now();
        // The first chase waits for the rest time but no longer than 4 seconds, counted from the
        // first update. Later ones wait for the full rest time.
        if (!m_next_start)
            m_next_start = now + js_min(m_rest_ms, 4000.0);
        if (!m_target) {
            if (now < *m_next_start || !may_start_from(ctx.state_key) || blocked(ctx, BehaviorType::Chase))
                return;
            const OtherCharacter* nearest = nearest_within(ctx, m_target_tag, m_radius);
            if (!nearest)
                return;
            m_target = nearest->id;
            m_started_at = now;
            ctx.exclusive = BehaviorType::Chase;
            ctx.actions.switch_state(m_chase_state);
        }
        const OtherCharacter* other = find_other(ctx, *m_target, m_target_tag);
        if (!other || now - m_started_at > m_max_ms) {
            end(ctx, now);
            return;
        }
        // The context keeps the state it was made in, as the page's does:
        // on the tick the chase starts, this still sees the state before it.
        if (ctx.state_key != m_chase_state) {
            // A character that fell back to one of the starting states is put into the chase state
            // again; any other state has priority and ends the chase.
            if (!may_start_from(ctx.state_key)) {
                end(ctx, now);
                return;
            }
            ctx.actions.switch_state(m_chase_state);
        }
        const Rect& r = ctx.rect;
        Point own = centre(r);
        Point theirs = centre(other->rect);
        bool with_gravity = ctx.has_behavior(BehaviorType::Gravity);
        double dx = theirs.x - own.x;
        double dy = 0;
        double catch_distance = 0;
        bool same_height = true;
        // With gravity the chaser can only run sideways, so the distance is horizontal and the
        // heights are compared separately, with up to four body heights allowed. For widths 100
        // and 80 the catch distance is 20; without gravity it is 54, measured between the centres.
        if (with_gravity) {
            catch_distance = js_max(16.0, 0.25 * js_min(r.width, other->rect.width));
            double own_bottom = r.y + r.height;
            double their_bottom = other->rect.y + other->rect.height;
            same_height = std::abs(their_bottom - own_bottom) <= 4 * r.height;
        } else {
            dy = theirs.y - own.y;
            catch_distance = 0.3 * (r.width + other->rect.width);
        }
        double distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= catch_distance && same_height) {
            // The chase is closed before the event goes out, so whatever reacts to "caught" finds
            // the claim released.
            end(ctx, now);
            ctx.actions.fire_event("caught");
            return;
        }
        // With gravity the distance can be zero without a catch, when the target is straight above
        // but too high. Skipping the move avoids a division by zero, and the time limit ends the
        // wait.
        if (distance > 0) {
            double step = js_min(distance, (js_max(ctx.speed, 40.0) * m_speed_factor * dt) / 1000);
            ctx.move((dx / distance) * step, (dy / distance) * step);
        }
        if (std::abs(dx) > 1)
            ctx.facing = dx > 0 ? 1 : -1;
        clamp_to_bounds(ctx);
    }

    void on_event(BehaviorContext& ctx, std::string_view event) override
    {
        if (event == "drag_start" && m_target)
            end(ctx, ctx.env.now());
    }

private:
    bool may_start_from(const std::string& state) const
    {
        return std::find(m_from_states.begin(), m_from_states.end(), state) != m_from_states.end();
    }

    void end(BehaviorContext& ctx, double now)
    {
        m_target.reset();
        m_next_start = now + m_rest_ms;
        // Only its own claim is released, never one held by Flee.
        if (ctx.exclusive == BehaviorType::Chase)
            ctx.exclusive.reset();
    }

    std::optional<std::string> m_target_tag;
    double m_speed_factor;
    double m_max_ms;
    double m_rest_ms;
    double m_radius;
    std::string m_chase_state;
    std::vector<std::string> m_from_states;
    std::optional<std::string> m_target;
    double m_started_at { 0 };
    std::optional<double> m_next_start;
};

// Runs from the nearest matching character inside the radius. The claim is taken while one is near
// and released on the first tick without one. A running Chase keeps its claim and holds this back.
class Flee final : public Behavior {
public:
    explicit Flee(const BehaviorDef& def)
        : m_from_tag(def.params.text("fromTag"))
        , m_radius(def.params.number_or("radiusPx", 150))
        , m_speed_factor(def.params.number_or("speed", 1.6))
    {
    }

    BehaviorType type() const override { return BehaviorType::Flee; }

    void update(BehaviorContext& ctx, double dt) override
    {
        const OtherCharacter* other = nearest_within(ctx, m_from_tag, m_radius);
        if (!other) {
            if (ctx.exclusive == BehaviorType::Flee)
                ctx.exclusive.reset();
            return;
        }
        if (blocked(ctx, BehaviorType::Flee))
            return;
        ctx.exclusive = BehaviorType::Flee;
        const Rect& r = ctx.rect;
        Rect b = ctx.env.bounds();
        bool with_gravity = ctx.has_behavior(BehaviorType::Gravity);
        Point own = centre(r);
        Point theirs = centre(other->rect);
        double dx = own.x - theirs.x;
        double dy = with_gravity ? 0 : own.y - theirs.y;
        // With the centres almost on top of each other there is no clear way out, so a side is
        // drawn. This also keeps the length at 1 or more for the divisions below.
        if (std::abs(dx) < 1 && std::abs(dy) < 1)
            dx = ctx.env.random() < 0.5 ? -1 : 1;
        double length = std::sqrt(dx * dx + dy * dy);
        dx /= length;
        dy /= length;
        // At a side edge the character cannot get further away sideways. Without gravity it
        // escapes straight up or down at full speed; with gravity it stays cornered.
        if ((dx < 0 && r.x <= b.x + 1) || (dx > 0 && r.x + r.width >= b.x + b.width - 1)) {
            dx = 0;
            if (!with_gravity)
                dy = dy >= 0 ? 1 : -1;
        }
        double step = (js_max(ctx.speed, 40.0) * m_speed_factor * dt) / 1000;
        ctx.move(dx * step, dy * step);
        if (std::abs(dx) > 0.1)
            ctx.facing = dx > 0 ? 1 : -1;
        clamp_to_bounds(ctx);
    }

private:
    std::optional<std::string> m_from_tag;
    double m_radius;
    double m_speed_factor;
};

class EdgeSit final : public Behavior {
public:
    BehaviorType type() const override { return BehaviorType::EdgeSit; }

    void update(BehaviorContext&, double) override { }

    void on_event(BehaviorContext& ctx, std::string_view event) override
    {
        if (event != "drag_end")
            return;
        Rect b = ctx.env.bounds();
        const Rect& r = ctx.rect;
        double top = b.y;
        double bottom = b.y + b.height - r.height;
        // Snaps to the nearer of top and bottom, and a tie goes to the bottom. In bounds from 0 to
        // 1000 a body 100 high dropped at 300 is 300 from the top and 600 from the bottom, so it
        // goes to 0.
        double y = std::abs(r.y - top) < std::abs(r.y - bottom) ? top : bottom;
        ctx.set_position(r.x, y);
    }
};

} // namespace

std::string_view behavior_name(BehaviorType type)
{
    for (const auto& [known, name] : Names) {
        if (known == type)
            return name;
    }
    return {};
}

std::optional<BehaviorType> behavior_type_named(std::string_view name)
{
    for (const auto& [type, known] : Names) {
        if (known == name)
            return type;
    }
    return std::nullopt;
}

bool BehaviorContext::has_behavior(BehaviorType type) const
{
    return std::find(behavior_types.begin(), behavior_types.end(), type) != behavior_types.end();
}

// The caller owns the result and must expect null for a type name that is not in the table.
std::unique_ptr<Behavior> create_behavior(const BehaviorDef& def)
{
    auto type = behavior_type_named(def.type);
    if (!type)
        return nullptr;
    switch (*type) {
    case BehaviorType::RandomWalk:
        return std::make_unique<RandomWalk>(def);
    case BehaviorType::Wander:
        return std::make_unique<Wander>(def);
    case BehaviorType::MouseFollow:
        return std::make_unique<MouseFollow>(def);
    case BehaviorType::ScreenBounce:
        return std::make_unique<ScreenBounce>(def);
    case BehaviorType::Gravity:
        return std::make_unique<Gravity>(def);
    case BehaviorType::Chase:
        return std::make_unique<Chase>(def);
    case BehaviorType::Flee:
        return std::make_unique<Flee>(def);
    case BehaviorType::EdgeSit:
        return std::make_unique<EdgeSit>();
    }
    return nullptr;
}

void clamp_to_bounds(BehaviorContext& ctx)
{
    Rect b = ctx.env.bounds();
    const Rect& r = ctx.rect;
    // When the character is larger than the bounds the upper limit falls back to the left or top
    // edge, so it is pinned there instead of being pushed out on the other side.
    double x = js_min(js_max(r.x, b.x), b.x + js_max(0.0, b.width - r.width));
    double y = js_min(js_max(r.y, b.y), b.y + js_max(0.0, b.height - r.height));
    if (x != r.x || y != r.y)
        ctx.set_position(x, y);
}

OtherList others_near(RuntimeEnv& env, const Rect& rect, double radius)
{
    return env.near(rect, radius);
}

double rect_distance(const Rect& a, const Rect& b)
{
    // The distance between the centres less half of both sizes is the gap between the edges; it is
    // negative on overlap and then counts as 0. Gaps of 30 and 40 give a distance of 50.
    double gap_x = std::abs(a.x + a.width / 2 - (b.x + b.width / 2)) - (a.width + b.width) / 2;
    double gap_y = std::abs(a.y + a.height / 2 - (b.y + b.height / 2)) - (a.height + b.height) / 2;
    double dx = js_max(0.0, gap_x);
    double dy = js_max(0.0, gap_y);
    return std::sqrt(dx * dx + dy * dy);
}

double js_hypot(double x, double y)
{
    double ax = std::abs(x);
    double ay = std::abs(y);
    bool has_nan = std::isnan(x) || std::isnan(y);
    double max = 0;
    if (!std::isnan(ax) && ax > max)
        max = ax;
    if (!std::isnan(ay) && ay > max)
        max = ay;
    // Infinity is tested before NaN, so an infinite argument wins even when the other is not a
    // number.
    if (std::isinf(max))
        return max;
    if (has_nan)
        return std::numeric_limits<double>::quiet_NaN();
    if (max == 0)
        return 0;
    // Kahan summation over the values scaled by the largest, as the engine does.
    double sum = 0;
    double compensation = 0;
    for (double value : { ax, ay }) {
        // Dividing by the larger value keeps the squares from overflowing. For 3 and 4 the sum is
        // 0.5625 + 1, its root 1.25, and scaled back by 4 the result is 5.
        double n = value / max;
        double summand = n * n - compensation;
        double preliminary = sum + summand;
        compensation = (preliminary - sum) - summand;
        sum = preliminary;
    }
    return std::sqrt(sum) * max;
}

} // namespace kobalune::characters
