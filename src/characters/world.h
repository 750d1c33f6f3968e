#pragma once

// What a character sees of the world: rectangles, walkable window edges, the
// other characters, and the environment that answers for time, randomness,
// the pointer, the bounds, idle time and the battery. Everything here is
// pure; a world is whatever implements RuntimeEnv.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kobalune::characters {

struct Rect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    bool operator==(const Rect&) const = default;
};

struct Point {
    double x { 0 };
    double y { 0 };
};

/// A platform's id as the stage gives it: a number or a text, never equal to each other.
using PlatformId = std::variant<double, std::string>;

/// A walkable window edge, in stage pixels.
struct WalkPlatform {
    PlatformId id { 0.0 };
    double x { 0 };
    double y { 0 };
    double width { 0 };
};

struct OtherCharacter {
    std::string id;
    Rect rect;
    std::vector<std::string> tags;
    /// A small number that names the character for as long as it is on the
    /// stage and is never given to another, when the world has one: it lets
    /// a character keep track of the others by index instead of by id.
    std::optional<int64_t> slot;
};

/// A list of others handed out by a world, valid until the world changes.
using OtherList = std::span<const OtherCharacter* const>;

/// What a character can see of the world, read on demand.
class RuntimeEnv {
public:
    virtual ~RuntimeEnv() = default;

    /// The clock, in milliseconds since the epoch.
    virtual double now() = 0;
    virtual Rect bounds() = 0;
    virtual std::optional<Point> cursor() = 0;
    virtual double user_idle_ms() = 0;
    virtual std::optional<double> battery_percent() = 0;
    /// A number in [0, 1).
    virtual double random() = 0;
    virtual std::span<const WalkPlatform> platforms() { return {}; }
    /// Whether this world shows other characters at all; without them no
    /// meeting is looked for.
    virtual bool has_others() { return false; }
    /// Every other character, in the stage's order.
    virtual OtherList others() { return {}; }
    /// The others that may lie within radius of a rectangle: a part of
    /// others(), in its order, that holds every one at most radius away (and
    /// may hold some a little further). By default, all of them.
    virtual OtherList near(const Rect&, double) { return others(); }
};

/// The distance between two rectangles' edges; 0 when they overlap.
double rect_distance(const Rect& a, const Rect& b);

/// Math.hypot as the page's engine computes it, to the last bit: the
/// pointer's distance decides "mouse_near" on both sides of a boundary.
double js_hypot(double x, double y);

} // namespace kobalune::characters
