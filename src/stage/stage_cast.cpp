/*
 * Runs the characters of the stages that can be drawn natively: it steps their runtimes and sends
 * out sprite reports, places and greeting bubbles. sync() compares the app state with the running
 * stages and starts, updates or stops them; the loop thread calls run_once(), which ticks the
 * stages that are due and returns when it wants to run next. Both work on the stages under m_mutex
 * and collect what goes out in an Outbox, which deliver() sends after the lock is released. A
 * stage starts once its pictures are known to be drawable; until then it waits in m_pending for
 * the loop thread to check them.
 */
#include "stage/stage_cast.h"

#include "base/log.h"
#include "base/numbers.h"
#include "characters/definition.h"
#include "characters/js_math.h"
#include "model/events.h"
#include "model/layers.h"
#include "overlays/broadcast.h"
#include "stage/bubble_layout.h"
#include "stage/stage_windows.h"
#include "state/displays.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace kobalune {

namespace {

using characters::Rect;

/// The longest step one tick makes: after a stall the characters don't leap.
constexpr double MaxStepMs = 250;
/// A stage whose characters only animate (none moves) ticks this often, for their states' timers.
constexpr double SlowTickMs = 250;
/// How long a greeting takes to fade once its time is up.
constexpr double GreetingOutMs = 260;
/// How often the idle time and the battery are read again from the state.
constexpr double EnvReadMs = 1000;
/// How long after the backend took a stage over its reports go once more.
constexpr double HandoverResendMs = 500;

// Null means either that `object` is no object or that the key is absent, so lookups can be
// chained with one check per level. A key holding JSON null gives a real pointer to that null. The
// pointer leads into `object` and lasts no longer than it does.
const Json* member_of(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Takes the null pointer of a failed member_of(), so the two can be nested without a check between
// them.
bool is_text(const Json* value)
{
    return value && value->is_string();
}

/// JavaScript's truthiness of a JSON value.
bool truthy(const Json* value)
{
    if (!value || value->is_null())
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number()) {
        double number = value->get<double>();
        // NaN counts as false in JavaScript, though it compares unequal to 0.
        return number != 0 && !std::isnan(number);
    }
    if (value->is_string())
        return !value->get_ref<const std::string&>().empty();
    // Arrays and objects are true even when empty.
    return true;
}

// NaN and the infinities give way to the fallback; zero and negative numbers pass through, so a
// speed of 0 stays 0.
double finite_or(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

/// Math.round.
double js_round(double value)
{
    // Halves go up, towards positive infinity: -2.5 becomes -2, where std::round would give -3.
    // Places compared with the page's have to round the same way.
    return std::floor(value + 0.5);
}

/// The frame interval of the stage's tick, as the page's frameInterval gives it.
double frame_interval(const AppSettings& settings, bool on_battery)
{
    // Without a cap the stage runs at 30 frames a second. The battery saver halves the rate but
    // stops at 10: a cap of 60 becomes 30 (33.3 ms), one of 15 becomes 10 (100 ms) and not 7.5.
    double fps = settings.fps_cap > 0 ? double(settings.fps_cap) : 30;
    if (settings.battery_saver && on_battery)
        fps = std::max(10.0, fps / 2);
    return 1000 / fps;
}

/// What names a picture's frames for the checks: as StageSprites names them.
std::string picture_key(const SpriteReport& report, double scale)
{
    // Sizes count in whole device pixels and at least 1, so two logical sizes that end on the same
    // pixels share one answer: 100.2 at scale 1.5 is 150.3, kept as 150. Place, speed, opacity and
    // mirroring are left out, as they don't change the key's picture.
    auto device = [&](double logical) { return std::lround(std::max(1.0, std::round(logical * scale))); };
    return fmt::format("{}\n{}\n{}\n{}x{}@{}", report.kind, report.picture, report.state, device(report.width), device(report.height), std::lround(scale * 100));
}

/// The greeting lines of a character in a language.
std::vector<std::string> greeting_lines(const Json& character, const std::string& language)
{
    // Walks lines, then the language, then "greet"; a missing level gives an empty list, which
    // greet() takes as a character that says nothing. Entries that are no strings are passed over.
    std::vector<std::string> out;
    const Json* lines = member_of(character, "lines");
    const Json* of_language = lines ? member_of(*lines, language.c_str()) : nullptr;
    const Json* greet = of_language ? member_of(*of_language, "greet") : nullptr;
    if (!greet || !greet->is_array())
        return out;
    for (auto& line : *greet) {
        if (line.is_string())
            out.push_back(line.get<std::string>());
    }
    return out;
}

} // namespace

// ---- what a stage's overlays show

Rect overlay_box(const OverlayInstance& overlay)
{
    // The longer side gets the overlay's size and the other follows the base's proportions: a base
    // of 100x200 at size 80 gives 40x80. The base is the definition's baseSize if both its sides
    // are positive, else the source's own size, else a 200 square. The source must have a
    // character, as it is dereferenced unchecked.
    const Json& character = *overlay.source.character;
    double base_width = 200;
    double base_height = 200;
    auto positive = [](const Json* value) { return value && value->is_number() && value->get<double>() > 0; };
    const Json* base = member_of(character, "baseSize");
    if (base && positive(member_of(*base, "width")) && positive(member_of(*base, "height"))) {
        base_width = member_of(*base, "width")->get<double>();
        base_height = member_of(*base, "height")->get<double>();
    } else if (overlay.source.width > 0 && overlay.source.height > 0) {
        base_width = overlay.source.width;
        base_height = overlay.source.height;
    }
    // A size that is not finite or not positive makes an empty box, which cast_pictures() then
    // refuses.
    double size = std::isfinite(overlay.size) && overlay.size > 0 ? overlay.size : 0;
    Rect box { overlay.x, overlay.y, 0, 0 };
    if (base_width >= base_height) {
        box.width = size;
        box.height = size * (base_height / base_width);
    } else {
        box.width = size * (base_width / base_height);
        box.height = size;
    }
    return box;
}

// The answer covers the whole character: one state that can't be drawn natively drops the pictures
// gathered so far and leaves a refusal. sync() hands the entire stage to the page when one of its
// characters is refused.
CastPictures cast_pictures(const OverlayInstance& overlay)
{
    CastPictures out;
    auto refuse = [&](std::string reason) {
        out.pictures.clear();
        out.refusal = std::move(reason);
        return out;
    };
    const Json& character = *overlay.source.character;
    if (overlay.source.motion_preset)
        return refuse("a motion preset is drawn by the page");
    Rect box = overlay_box(overlay);
    if (!(box.width > 0) || !(box.height > 0))
        return refuse("a character of no size is drawn by the page");
    // A bouncing character that changes its hue at the edges is painted by the page.
    if (const Json* behaviors = member_of(character, "behaviors"); behaviors && behaviors->is_array()) {
        for (auto& behavior : *behaviors) {
            const Json* type = member_of(behavior, "type");
            const Json* enabled = member_of(behavior, "enabled");
            // A behavior without "enabled" counts as switched on; an explicit false is what turns
            // it off.
            if (!is_text(type) || *type != "screen_bounce" || (enabled && enabled->is_boolean() && !enabled->get<bool>()))
                continue;
            const Json* params = member_of(behavior, "params");
            const Json* hue_shift = params ? member_of(*params, "hueShift") : nullptr;
            // The hue is taken to change unless hueShift is an explicit false, so a missing
            // parameter refuses the character too.
            if (!(hue_shift && hue_shift->is_boolean() && !hue_shift->get<bool>()))
                return refuse("a character whose hue changes is drawn by the page");
        }
    }
    const Json* states = member_of(character, "states");
    if (!states || !states->is_object() || states->empty())
        return refuse("a character without states is drawn by the page");
    for (auto& [key, state] : states->items()) {
        const Json* animation = member_of(state, "animation");
        const Json* src = animation ? member_of(*animation, "src") : nullptr;
        // Each state needs a picture of its own, since the character may enter that state at a
        // moment when the stage is already drawn natively.
        if (!is_text(src) || src->get_ref<const std::string&>().empty())
            return refuse(fmt::format("the state {} has no picture the backend can draw", key));
        if (is_text(member_of(*animation, "motion")))
            return refuse("a motion preset is drawn by the page");
        const Json* type = member_of(*animation, "type");
        CastPicture picture;
        picture.state = key;
        picture.picture = src->get<std::string>();
        // An animation that doesn't name its type is taken as a plain image.
        picture.kind = is_text(type) ? type->get<std::string>() : "image";
        picture.mirror = truthy(member_of(*animation, "mirror"));
        // These two kinds are ruled out here by name. Other kinds pass, and whether they can be
        // drawn is asked later in check_pictures().
        if (picture.kind == "video" || picture.kind == "frames")
            return refuse(fmt::format("a {} is drawn by the page", picture.kind == "video" ? "video" : "sequence of frame files"));
        out.pictures.push_back(std::move(picture));
    }
    return out;
}

namespace {

/// A report that asks whether one picture can be drawn natively, and the key its answer is kept by.
struct PictureProbe {
    SpriteReport report;
    std::string key;
};

/// A probe for every state's picture of the overlays, at each one's size, on a stage of `scale`.
std::vector<PictureProbe> picture_probes(const std::vector<OverlayInstance>& overlays, double scale)
{
    // A refused overlay has no pictures and so adds no probe; its refusal has to be read from
    // cast_pictures() itself, as sync() does. The probes carry no place, because it plays no part
    // in the key.
    std::vector<PictureProbe> probes;
    for (auto& overlay : overlays) {
        Rect box = overlay_box(overlay);
        for (auto& picture : cast_pictures(overlay).pictures) {
            SpriteReport probe;
            probe.id = overlay.id;
            probe.picture = picture.picture;
            probe.kind = picture.kind;
            probe.state = picture.state;
            probe.width = box.width;
            probe.height = box.height;
            std::string key = picture_key(probe, scale);
            probes.push_back({ std::move(probe), std::move(key) });
        }
    }
    return probes;
}

} // namespace

// ---- the position report's throttle

void PositionThrottle::reset(double x, double y)
{
    // Makes this place the one already known outside, so a move still waiting to be told is
    // dropped. The time of the last report stays, and with it the spacing to the next one.
    m_reported_x = x;
    m_reported_y = y;
    m_dirty = false;
}

// Sends nothing itself; it marks a report as owed, and due() or flush() hands it out later.
void PositionThrottle::moved(double now)
{
    m_dirty = true;
    m_last_move_at = now;
}

std::optional<std::pair<double, double>> PositionThrottle::due(double now, const Rect& rect)
{
    if (!m_dirty)
        return std::nullopt;
    // The report waits while both hold: the last one is recent and the character still moves. A
    // character under way is thus told once per SpacingMs, and one that has stood for longer than
    // StillMs is told even before that spacing is over.
    if (now - m_last_report_at < SpacingMs && now - m_last_move_at <= StillMs)
        return std::nullopt;
    return report(now, rect);
}

std::optional<std::pair<double, double>> PositionThrottle::flush(double now, const Rect& rect)
{
    // Skips the spacing, for the moment when ticks stop coming and due() would not be asked in
    // time.
    if (!m_dirty)
        return std::nullopt;
    return report(now, rect);
}

std::optional<std::pair<double, double>> PositionThrottle::report(double now, const Rect& rect)
{
    double x = js_round(rect.x);
    double y = js_round(rect.y);
    // The debt is settled and the spacing starts anew even if nothing goes out. A drift from 10.2
    // to 10.4 rounds to 10 both times, so no place is returned for it.
    m_dirty = false;
    m_last_report_at = now;
    if (x == js_round(m_reported_x) && y == js_round(m_reported_y))
        return std::nullopt;
    m_reported_x = x;
    m_reported_y = y;
    return std::pair { x, y };
}

// ---- the motion the native drawing follows on its own

void SpriteMotion::track(SpriteReport& report, double now)
{
    // The first sighting gives a place but no speed; a speed needs two places.
    if (!m_known) {
        m_known = true;
        m_x = report.x;
        m_y = report.y;
        m_at = now;
        m_vx = m_vy = 0;
        m_steady = false;
    } else if (now > m_at) {
        // Pixels per second: 5 px in 50 ms make 100.
        double vx = (report.x - m_x) * 1000 / (now - m_at);
        double vy = (report.y - m_y) * 1000 / (now - m_at);
        // Steady means that two speeds in a row agree within SteadySpeedChange. A character
        // setting off at 100 px/s is compared with 0 first and goes out without a speed; the next
        // equal step makes it steady.
        m_steady = std::abs(vx - m_vx) <= SteadySpeedChange && std::abs(vy - m_vy) <= SteadySpeedChange;
        m_x = report.x;
        m_y = report.y;
        m_at = now;
        m_vx = vx;
        m_vy = vy;
    } else if (report.x != m_x || report.y != m_y) {
        // Put somewhere without a step: no motion to go on with.
        m_x = report.x;
        // Time has not moved on, so dividing by it is impossible; the new place becomes the base
        // for the next step.
        m_y = report.y;
        m_vx = m_vy = 0;
        m_steady = false;
    }
    report.vx = 0;
    report.vy = 0;
    // A speed goes out only for steady motion. In the other cases the report carries 0, so the
    // drawing holds the place it was given and doesn't run ahead through a turn or a pause.
    if (m_steady && (m_vx != 0 || m_vy != 0) && !report.paused) {
        report.vx = m_vx;
        report.vy = m_vy;
    }
}

// The last place and its time are kept, so the next track() measures from there and compares with
// a speed of 0.
void SpriteMotion::stand()
{
    m_vx = m_vy = 0;
    m_steady = false;
}

// Tells whether the report sent earlier still puts the character where it is now, so that it
// needn't be sent again. The drawing is taken to go on from the sent place at the sent speed: from
// x 100 at 200 px/s, after 500 ms it stands at 200, and the new x may differ from that by SlackPx.
bool SpriteMotion::follows_on(const SpriteReport& sent, double sent_at, const SpriteReport& now_report, double now)
{
    double age = now - sent_at;
    bool moving = sent.vx != 0 || sent.vy != 0;
    // A guess from a speed is renewed after RefreshMs even if it still fits; a standing
    // character's report does not age.
    if (moving && age >= RefreshMs)
        return false;
    // A stop must be told even while the places still agree, or the drawing would carry the
    // character on.
    if (moving && now_report.vx == 0 && now_report.vy == 0)
        return false;
    double x = sent.x + sent.vx * age / 1000;
    double y = sent.y + sent.vy * age / 1000;
    return std::abs(now_report.x - x) <= SlackPx && std::abs(now_report.y - y) <= SlackPx;
}

// Place, speed of motion and animation time are left out: the first two are judged by
// follows_on(), the last follows from the report's own clock. Sizes are compared in tenths, so
// 50.02 and 50.04 are the same. Two NaNs count as equal, since otherwise such a report would go
// out at each pass.
bool same_look(const SpriteReport& a, const SpriteReport& b)
{
    auto tenths = [](double v) { return std::round(v * 10); };
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.id == b.id && a.picture == b.picture && a.kind == b.kind && a.state == b.state && same(tenths(a.width), tenths(b.width))
        && same(tenths(a.height), tenths(b.height)) && a.mirrored == b.mirrored && same(a.opacity, b.opacity) && same(a.speed, b.speed)
        && a.paused == b.paused;
}

// ---- the stage cast

struct StageCast::Wanted {
    // A copy of one stage's part of the state, taken by read_wanted(), so that later work needs
    // neither the state's lock nor the registry's.
    std::vector<OverlayInstance> overlays;
    Mode mode { Mode::Edit };
    bool hidden { false };
    bool all_paused { false };
    AppSettings settings;
    // Filled in for a stage found in the registry; sync() demands a window other than 0 before it
    // runs the stage.
    SpriteStage place;
    double width { 0 };
    double height { 0 };
};

/// The world of one stage's characters, from the backend's own facts.
class StageCast::World final : public characters::RuntimeEnv {
public:
    explicit World(StageCast& owner)
        : m_owner(owner)
    {
    }

    // The time set for the current pass, not the clock's: it stands still during a step, so the
    // characters of a stage share one moment.
    double now() override { return m_now; }
    Rect bounds() override { return m_bounds; }
    std::optional<characters::Point> cursor() override { return m_cursor; }
    // The idle time is read about once a second and counted on in between: 5000 ms read at 1000 is
    // 5400 at 1400.
    double user_idle_ms() override { return m_idle_ms + (m_now - m_env_at); }
    std::optional<double> battery_percent() override { return m_battery; }
    double random() override { return m_owner.m_options.random(); }
    // With window walking off, the platforms are hidden and not thrown away, so they are there at
    // once when it is switched on again.
    std::span<const characters::WalkPlatform> platforms() override { return m_walking ? std::span<const characters::WalkPlatform>(m_platforms) : std::span<const characters::WalkPlatform> {}; }

    StageCast& m_owner;
    double m_now { 0 };
    Rect m_bounds;
    std::optional<characters::Point> m_cursor;
    double m_idle_ms { 0 };
    double m_env_at { 0 };
    std::optional<double> m_battery;
    bool m_on_battery { false };
    bool m_walking { true };
    // The text the platforms were parsed from; comparing it spares parsing them again at each
    // pass.
    std::string m_platforms_text;
    std::vector<characters::WalkPlatform> m_platforms;
};

// One character and what was last told about it. It is held by a unique_ptr, so its address stays
// put when the list changes; the runtime's event callback relies on that.
struct StageCast::Member {
    OverlayInstance overlay;
    std::vector<CastPicture> pictures;
    // Owned by the stage's cast, which returns it from add(). The member must leave the list
    // together with cast.remove(), or this would dangle.
    characters::CharacterRuntime* runtime { nullptr };
    /// The default facing of the definition (`facing` "left": -1).
    int default_facing { 1 };
    /// The animation's clock: the time played in each state, the one shown
    /// and since when at what speed.
    std::map<std::string, double> played;
    // Empty until the first settle_clock(), which then has no earlier state whose time must be
    // kept.
    std::string clock_state;
    double clock_base { 0 };
    double clock_since { 0 };
    double clock_speed { 1 };
    bool clock_paused { false };
    SpriteMotion motion;
    // The report the drawing works from now. Clearing it makes the next feed() send a new one.
    std::optional<SpriteReport> sent;
    double sent_at { 0 };
    PositionThrottle position;
    /// The record's place in the last update, to tell a move of the backend's own from our reports' echo.
    double server_x { 0 };
    double server_y { 0 };
    // The place last given to the record. A record that comes back within 1 px of it is taken as
    // our own report.
    double told_x { 0 };
    double told_y { 0 };
    // Set by the runtime's event during a step and used up by greet() after it.
    bool met { false };
    std::optional<double> greeted_at;

    // Null when the shown state has no picture of that name; feed() then leaves the character out.
    const CastPicture* picture() const
    {
        const std::string& state = runtime->state();
        for (auto& picture : pictures) {
            if (picture.state == state)
                return &picture;
        }
        return nullptr;
    }

    bool paused(bool all_paused) const { return overlay.paused || all_paused; }

    // With a base of 200, counted since 1000 at speed 2, the time at 1100 is 400. While paused the
    // base stands. A `now` before the start counts as no time passed.
    double clock_at(double now) const
    {
        if (clock_paused)
            return clock_base;
        return clock_base + std::max(0.0, now - clock_since) * clock_speed;
    }

    /// Brings the clock to the state shown, its speed and pause.
    void settle_clock(double now, bool all_paused)
    {
        const std::string& state = runtime->state();
        double speed = finite_or(overlay.speed, 1);
        bool is_paused = paused(all_paused);
        if (state == clock_state && speed == clock_speed && is_paused == clock_paused)
            return;
        // Read before the fields below change: the time up to now was played at the old speed and
        // in the old state.
        double played_now = clock_at(now);
        if (state != clock_state) {
            if (!clock_state.empty())
                played[clock_state] = played_now;
            clock_state = state;
            // A state shown before goes on from where it was left; one shown for the first time
            // starts at 0.
            auto it = played.find(state);
            played_now = it == played.end() ? 0 : it->second;
        }
        clock_base = played_now;
        clock_since = now;
        clock_speed = speed;
        clock_paused = is_paused;
    }
};

// One running stage: what it should be, the world its characters see, and the characters
// themselves. Reached through m_stages and used under m_mutex.
struct StageCast::Stage {
    explicit Stage(StageCast& owner)
        : world(owner)
        , cast(world)
    {
    }

    Wanted wanted;
    // Must stay above `cast`: members are built in the order of declaration, and the cast is
    // constructed from this world.
    World world;
    characters::Cast cast;
    std::vector<std::unique_ptr<Member>> members;
    double last_tick { 0 };
    // So far back that the first pass reads the idle time and battery at once.
    double env_read_at { -1e300 };
    // Whether the last pass found the stage hidden or paused, so that the closing reports are made
    // once, on the change.
    bool stopped { false };
    /// The reports sent are to go again (the page restarted).
    bool resend { true };
    /// When they go again once after the start: the page may have reported
    /// its own last steps before it heard that the backend took over.
    std::optional<double> resend_at;
    // Whether the drawing was already given an empty list for being hidden; it keeps that list
    // from going out again at each pass.
    bool shown_empty { false };
    std::vector<BubbleReport> bubbles;
    // Set when a bubble is added, so the list goes out at the next pass. Dropped bubbles are
    // noticed there by their count.
    bool bubbles_changed { false };
};

// What a pass has to tell others, filled under m_mutex and sent by deliver() without it. It holds
// copies, so a stage may stop before they are sent.
struct StageCast::Outbox {
    struct Move {
        std::string label;
        std::string id;
        double x;
        double y;
    };
    struct Feed {
        std::string label;
        SpriteStage place;
        std::vector<SpriteReport> reports;
    };
    struct Bubbles {
        std::string label;
        SpriteStage place;
        std::vector<BubbleReport> bubbles;
    };
    std::vector<Move> moves;
    std::vector<Feed> feeds;
    std::vector<Bubbles> bubbles;
    /// Characters' places for their pages' texts, by stage: a JSON text.
    std::vector<std::pair<std::string, std::string>> places;
};

StageCast::StageCast(App& app, Options options)
    : m_app(app)
    , m_options(std::move(options))
    , m_generator(std::random_device {}())
    , m_loop("kobalune-cast", m_options.now_ms)
{
    if (!m_options.random) {
        m_options.random = [this] {
            // Called on the cast thread, or under m_mutex.
            return std::uniform_real_distribution<double>(0, 1)(m_generator);
        };
    }
    // The shell may give none; greet() checks for that before it lays a bubble out.
    if (!m_options.bubble_painter)
        m_options.bubble_painter = app.shell.make_bubble_painter();
}

StageCast::~StageCast()
{
    // Stopped before the members go, because the loop's callback works on them.
    m_loop.stop();
}

std::map<std::string, StageCast::Wanted> StageCast::read_wanted()
{
    Core& core = m_app.state();
    std::map<std::string, Wanted> wanted;
    // The registry's lock is taken inside the state's. Code that needs both has to keep this
    // order, or two threads could wait for each other.
    core.state.with_locked([&](CoreState& state) {
        for (auto& [label, window] : state.stage_windows) {
            // A stage whose display is gone is left out of the result, and sync() stops stages it
            // doesn't find there.
            const DisplayInfo* display = find_display(state.displays, window.display_id);
            if (!display)
                continue;
            Wanted& w = wanted[label];
            w.overlays = stage_overlays(state.overlays, window.display_id, window.layer);
            w.mode = state.mode;
            w.hidden = state.hidden || state.auto_hidden;
            w.all_paused = state.all_paused;
            w.settings = state.settings;
            w.width = display->work_area.width;
            w.height = display->work_area.height;
        }
        core.stage_registry.with_locked([&](auto& registry) {
            for (auto& [label, w] : wanted) {
                auto it = registry.find(label);
                if (it == registry.end())
                    continue;
                w.place = SpriteStage { it->second.handle, it->second.rect, it->second.scale };
            }
        });
    });
    return wanted;
}

// True if the stage's pictures are known to be drawable, false if one is known not to be, nothing
// if some are still unchecked. A known no wins over an unknown, as more checks couldn't change it.
// Called with m_mutex held.
std::optional<bool> StageCast::known_drawable(const Wanted& wanted)
{
    bool all_known = true;
    for (auto& probe : picture_probes(wanted.overlays, wanted.place.scale)) {
        auto it = m_drawable.find(probe.key);
        if (it == m_drawable.end())
            all_known = false;
        else if (!it->second)
            return false;
    }
    if (!all_known)
        return std::nullopt;
    return true;
}

void StageCast::sync()
{
    // Done before m_mutex is taken: the state's and the registry's locks are not waited for while
    // holding it, here or in run_once().
    auto wanted = read_wanted();
    double now = m_options.now_ms();
    Outbox out;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_stages.begin(); it != m_stages.end();) {
            // Taken beforehand, because stop_stage() erases the entry `it` points to.
            auto next = std::next(it);
            if (!wanted.contains(it->first))
                stop_stage(it->first, out, now);
            it = next;
        }
        for (auto& [label, w] : wanted) {
            // The backend runs a stage if there is a native drawing, the app is in play mode, the
            // stage has characters and its window is registered. The loop below adds that no
            // character is refused.
            bool may = m_options.sprites && w.mode == Mode::Play && !w.overlays.empty() && w.place.window != 0;
            for (auto& overlay : w.overlays) {
                if (!may)
                    break;
                may = !cast_pictures(overlay).refusal;
            }
            std::optional<bool> drawable = may ? known_drawable(w) : std::optional<bool>(false);
            // A no and a not yet both leave the stage to its page, so a running stage whose
            // picture gets a new size or scale may go back until the check is done.
            if (!drawable || !*drawable) {
                if (m_stages.contains(label))
                    stop_stage(label, out, now);
                // Only an open question is kept for the loop thread; a settled no has nothing left
                // to check.
                if (!drawable)
                    m_pending[label] = w;
                else
                    m_pending.erase(label);
                continue;
            }
            m_pending.erase(label);
            if (auto found = m_stages.find(label); found != m_stages.end())
                update_stage(*found->second, w);
            else
                start_stage(label, w, now);
        }
    }
    // The last places are recorded first, then the flags hand the stages over, both outside the
    // lock.
    deliver(out);
    set_flags();
    // The loop may be asleep until a time worked out before this change, or without one.
    wake();
}

void StageCast::set_flags()
{
    // The names are copied so that m_mutex is free again before the registry's lock is taken.
    std::set<std::string> running;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [label, stage] : m_stages)
            running.insert(label);
    }
    // The flag is written for each registered stage, which also clears it for those that stopped.
    // run_once() reads cursor and platforms for the flagged ones.
    m_app.state().stage_registry.with_locked([&](auto& registry) {
        for (auto& [label, stage] : registry)
            stage.cast_in_backend = running.contains(label);
    });
}

void StageCast::start_stage(const std::string& label, const Wanted& wanted, double now)
{
    auto stage = std::make_unique<Stage>(*this);
    // The first step counts from here, so the time before the start isn't played.
    stage->last_tick = now;
    stage->resend_at = now + HandoverResendMs;
    stage->world.m_now = now;
    stage->world.m_env_at = now;
    stage->world.m_bounds = Rect { 0, 0, wanted.width, wanted.height };
    // The unique_ptr is moved into the map on the next line, but the stage itself stays where it
    // is, so the reference holds.
    Stage& s = *stage;
    m_stages[label] = std::move(stage);
    update_stage(s, wanted);
    log("{}: the backend runs its {} character(s)", label, s.members.size());
}

void StageCast::update_stage(Stage& stage, const Wanted& wanted)
{
    // Called with m_mutex held, for a new stage as well as a running one. Characters that didn't
    // change keep their runtime, and with it their state and place.
    stage.wanted = wanted;
    stage.world.m_bounds = Rect { 0, 0, wanted.width, wanted.height };
    stage.world.m_walking = wanted.settings.window_walking;
    stage.cast.set_interactions(wanted.settings.character_interactions);
    // The time of the stage's last pass, so characters added between two passes share the world's
    // clock.
    double now = stage.world.m_now;
    // On battery with the saver on, the characters keep animating but lose pet mode, which due()
    // requires for the fast tick.
    bool movement_paused = wanted.settings.battery_saver && stage.world.m_on_battery;

    // Characters that left, or whose source changed, go; a changed one comes back fresh where it stood.
    std::map<std::string, Rect> kept_places;
    std::erase_if(stage.members, [&](const std::unique_ptr<Member>& member) {
        auto it = std::find_if(wanted.overlays.begin(), wanted.overlays.end(), [&](const OverlayInstance& o) { return o.id == member->overlay.id; });
        if (it != wanted.overlays.end() && it->source.character == member->overlay.source.character && it->source.slug == member->overlay.source.slug
            && it->source.width == member->overlay.source.width && it->source.height == member->overlay.source.height)
            return false;
        if (it != wanted.overlays.end())
            kept_places[member->overlay.id] = member->runtime->rect();
        // The runtime ends here, so its place had to be read before.
        stage.cast.remove(member->overlay.id);
        return true;
    });
    for (auto& overlay : wanted.overlays) {
        auto found = std::find_if(stage.members.begin(), stage.members.end(), [&](const std::unique_ptr<Member>& m) { return m->overlay.id == overlay.id; });
        if (found == stage.members.end()) {
            auto member = std::make_unique<Member>();
            member->overlay = overlay;
            member->pictures = cast_pictures(overlay).pictures;
            Rect box = overlay_box(overlay);
            // The place is kept but not the size, which belongs to the new source.
            if (auto kept = kept_places.find(overlay.id); kept != kept_places.end()) {
                box.x = kept->second.x;
                box.y = kept->second.y;
            }
            auto def = std::make_shared<const characters::CharacterDef>(characters::parse_character_def(*overlay.source.character));
            member->default_facing = def->faces_left ? -1 : 1;
            // The slug joins the tags, so the character can be matched by its own name too.
            std::vector<std::string> tags = def->tags;
            if (!overlay.source.slug.empty())
                tags.push_back(overlay.source.slug);
            characters::RuntimeOptions options;
            options.rect = box;
            options.pet_mode = overlay.pet_mode && !movement_paused;
            options.speed = finite_or(overlay.speed, 1);
            stage.world.m_now = now;
            member->runtime = &stage.cast.add(overlay.id, std::move(def), std::move(tags), options);
            Member* raw = member.get();
            // Only a note is made during the step; the greeting follows in tick_stage(), when the
            // characters have reached their new places.
            member->runtime->set_on_event([raw](std::string_view event, const characters::OtherCharacter*, bool) {
                if (event == "meet")
                    raw->met = true;
            });
            member->position.reset(box.x, box.y);
            member->server_x = overlay.x;
            member->server_y = overlay.y;
            // The place it starts at counts as told, so the record's first echo is not mistaken
            // for a move.
            member->told_x = box.x;
            member->told_y = box.y;
            stage.members.push_back(std::move(member));
            continue;
        }
        Member& member = **found;
        characters::CharacterRuntime& runtime = *member.runtime;
        // The record moved by something else than our own reports (a reset, a move between stages): the character goes there.
        bool server_moved = (overlay.x != member.server_x || overlay.y != member.server_y)
            && (std::abs(overlay.x - member.told_x) > 1 || std::abs(overlay.y - member.told_y) > 1);
        // Remembered whether or not it was a move. With 100 in the last update and 120 told, a
        // record of 120 is our report coming back, while one of 400 sends the character there.
        member.server_x = overlay.x;
        member.server_y = overlay.y;
        if (overlay.size != member.overlay.size) {
            Rect box = overlay_box(overlay);
            const Rect& r = runtime.rect();
            // A new size keeps the middle of the bottom edge, so the feet stay put: 50x50 at
            // 100,100 grown to 80x80 goes to 85,70, with the bottom still at 150.
            double x = server_moved ? overlay.x : r.x + (r.width - box.width) / 2;
            double y = server_moved ? overlay.y : r.y + (r.height - box.height);
            runtime.set_rect(x, y, box.width, box.height);
            // The corner has changed with the size, so the record is owed the new place.
            member.position.moved(now);
        } else if (server_moved) {
            runtime.set_rect(overlay.x, overlay.y);
            // The record already holds this place, so there is nothing to report back.
            member.position.reset(overlay.x, overlay.y);
            member.told_x = overlay.x;
            member.told_y = overlay.y;
        }
        const Rect& r = runtime.rect();
        // Keeps the character inside the stage: 200 wide at 900 on a stage of 1000 goes to 800.
        // One wider than the stage goes to 0, since the upper limit doesn't fall below that.
        double x = characters::js_min(characters::js_max(r.x, 0.0), characters::js_max(0.0, wanted.width - r.width));
        double y = characters::js_min(characters::js_max(r.y, 0.0), characters::js_max(0.0, wanted.height - r.height));
        if (x != r.x || y != r.y)
            runtime.set_rect(x, y);
        // Stored last, as the comparison of sizes above needs the old overlay. The pictures stay,
        // because a changed source has replaced the whole member.
        member.overlay = overlay;
    }
    for (auto& member : stage.members) {
        member->runtime->set_speed(finite_or(member->overlay.speed, 1));
        member->runtime->set_pet_mode(member->overlay.pet_mode && !movement_paused);
    }
}

// Called with m_mutex held. It erases the stage, so references to it and iterators at it are
// invalid afterwards. The places go out regardless of the throttle.
void StageCast::stop_stage(const std::string& label, Outbox& out, double now)
{
    auto it = m_stages.find(label);
    if (it == m_stages.end())
        return;
    // Every character's place goes into its record before the page gets it back.
    for (auto& member : it->second->members) {
        const Rect& r = member->runtime->rect();
        out.moves.push_back({ label, member->overlay.id, js_round(r.x), js_round(r.y) });
        log("{}: {} handed back at {},{}", label, member->overlay.id, js_round(r.x), js_round(r.y));
    }
    (void)now;
    m_stages.erase(it);
    log("{}: its page runs its characters again", label);
}

bool StageCast::react(const std::string& label, const std::string& overlay_id, std::span<const std::string_view> keys)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stages.find(label);
        if (it == m_stages.end())
            return false;
        auto member = std::find_if(it->second->members.begin(), it->second->members.end(), [&](auto& m) { return m->overlay.id == overlay_id; });
        if (member == it->second->members.end())
            return false;
        characters::CharacterRuntime& runtime = *(*member)->runtime;
        const auto& states = runtime.def().states;
        // The keys come in order of preference, and the first one the character has a state for
        // wins. If it has none of them, nothing changes, yet the answer is still true: it tells
        // that the character is run here.
        for (std::string_view key : keys) {
            if (std::any_of(states.begin(), states.end(), [&](const characters::NamedState& s) { return s.key == key; })) {
                runtime.set_state(key);
                break;
            }
        }
    }
    // A new state may need a faster tick than the one the loop is waiting for.
    wake();
    return true;
}

// False also for a stage that still waits for its pictures to be checked.
bool StageCast::runs(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    return m_stages.contains(label);
}

std::optional<std::string> StageCast::state_of(const std::string& label, const std::string& overlay_id) const
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_stages.find(label); it != m_stages.end()) {
        for (auto& member : it->second->members) {
            // A copy, as the runtime may change its state or go once the lock is released.
            if (member->overlay.id == overlay_id)
                return std::string(member->runtime->state());
        }
    }
    return std::nullopt;
}

// Empty when the stage isn't run here, just as when it has no characters.
std::vector<std::pair<std::string, Rect>> StageCast::places(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, Rect>> out;
    if (auto it = m_stages.find(label); it != m_stages.end()) {
        for (auto& member : it->second->members)
            out.emplace_back(member->overlay.id, member->runtime->rect());
    }
    return out;
}

void StageCast::page_ended(const std::string& label)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stages.find(label);
        if (it == m_stages.end())
            return;
        // Makes the next feed() send the full list even if nothing about it has changed.
        it->second->resend = true;
    }
    wake();
}

// When the stage needs its next tick: a frame interval after the last one if a character moves,
// SlowTickMs if one merely animates, nothing if it can stand. The fastest character sets the pace
// for the stage. The time may lie in the past; run_once() raises it to now.
std::optional<double> StageCast::due(const Stage& stage) const
{
    const Wanted& w = stage.wanted;
    if (w.hidden || w.all_paused)
        return std::nullopt;
    double interval = frame_interval(w.settings, stage.world.m_on_battery);
    double due = INFINITY;
    for (auto& member : stage.members) {
        const characters::CharacterRuntime& rt = *member->runtime;
        bool paused = member->paused(w.all_paused);
        bool fast = false;
        // Without pet mode or behaviors there is nothing that could move the character, so it
        // needs no fast tick.
        if (!paused && rt.pet_mode() && !rt.behavior_types().empty()) {
            const characters::StateDef* state = rt.state_def();
            if ((state && state->moves) || rt.exclusive_movement()) {
                fast = true;
            } else if (!rt.standing_on()) {
                // A character in a still state may yet be falling: it stands on no platform, is
                // more than half a pixel above the floor and has gravity.
                double bottom = rt.rect().y + rt.rect().height;
                auto types = rt.behavior_types();
                fast = bottom < w.height - 0.5 && std::find(types.begin(), types.end(), characters::BehaviorType::Gravity) != types.end();
            }
        }
        if (fast)
            due = std::min(due, stage.last_tick + interval);
        else if (!paused && rt.is_animated())
            due = std::min(due, stage.last_tick + SlowTickMs);
    }
    if (!std::isfinite(due))
        return std::nullopt;
    return due;
}

void StageCast::greet(Stage& stage, Member& member, double now)
{
    // Cleared before the checks, so a meeting that gets no greeting isn't made up for later.
    member.met = false;
    if (stage.wanted.hidden)
        return;
    // A locale other than "en" takes the "tr" lines.
    std::string language = stage.wanted.settings.locale == "en" ? "en" : "tr";
    auto lines = greeting_lines(*member.overlay.source.character, language);
    if (lines.empty())
        return;
    // Meetings can follow each other closely; the character speaks again after GreetingSpacingMs.
    if (member.greeted_at && now - *member.greeted_at < GreetingSpacingMs)
        return;
    member.greeted_at = now;
    // With three lines, 0.5 picks index 1. The limit catches a random number of exactly 1, which
    // would give 3 and read past the end.
    size_t pick = std::min(lines.size() - 1, size_t(std::floor(m_options.random() * double(lines.size()))));
    // A character has one bubble at a time, so the new one replaces the old.
    std::erase_if(stage.bubbles, [&](const BubbleReport& b) { return b.id == member.overlay.id; });
    if (!m_options.bubble_painter)
        return;
    const Rect& rect = member.runtime->rect();
    // Laid out from the place where the character stands now; the bubble stays there when it walks
    // on.
    auto bubble = bubble_for(*m_options.bubble_painter, member.overlay.id, lines[pick], platform::BubbleKind::Say, LogicalRect { rect.x, rect.y, rect.width, rect.height },
        stage.wanted.width, now);
    if (bubble.is_error()) {
        log("stage: the greeting of {} could not be laid out: {}", member.overlay.id, bubble.error().message);
        return;
    }
    stage.bubbles.push_back(std::move(*bubble));
    stage.bubbles_changed = true;
}

void StageCast::tick_stage(const std::string& label, Stage& stage, double now, Outbox& out)
{
    // After a stall of 2000 ms the step is 250. The rest is dropped and not caught up, since
    // last_tick becomes `now` all the same.
    double dt = std::min(now - stage.last_tick, MaxStepMs);
    stage.last_tick = now;
    stage.world.m_now = now;
    const Wanted& w = stage.wanted;
    // Copies, as rect() gives a reference into the runtime, which the step changes.
    std::vector<Rect> before;
    before.reserve(stage.members.size());
    for (auto& member : stage.members)
        before.push_back(member->runtime->rect());
    // The cast's index is used as an index into `members`, so both must hold the characters in the
    // same order; update_stage() adds and removes them together. The step is kept from going below
    // 0 in case the clock was set back.
    stage.cast.step(std::max(0.0, dt), [&](size_t index) { return index < stage.members.size() && !stage.members[index]->paused(w.all_paused); });
    bool told = false;
    for (size_t i = 0; i < stage.members.size(); ++i) {
        Member& member = *stage.members[i];
        const Rect& r = member.runtime->rect();
        if (r.x != before[i].x || r.y != before[i].y || r.width != before[i].width || r.height != before[i].height)
            member.position.moved(now);
        if (auto place = member.position.due(now, r)) {
            out.moves.push_back({ label, member.overlay.id, place->first, place->second });
            // Remembered so that update_stage() recognizes the record when it comes back.
            member.told_x = place->first;
            member.told_y = place->second;
            told = true;
        }
        if (member.met)
            greet(stage, member, now);
    }
    // As soon as one place is told, the page gets those of the whole stage, unrounded and with
    // sizes.
    if (told) {
        OrderedJson places = OrderedJson::array();
        for (auto& member : stage.members) {
            const Rect& r = member->runtime->rect();
            places.push_back(OrderedJson { { "id", member->overlay.id }, { "x", r.x }, { "y", r.y }, { "width", r.width }, { "height", r.height } });
        }
        out.places.emplace_back(label, to_compact_text(places));
    }
}

void StageCast::feed(const std::string& label, Stage& stage, double now, Outbox& out)
{
    const Wanted& w = stage.wanted;
    std::vector<SpriteReport> reports;
    // The list stands for the whole stage, so it is built in full each time but goes out only if
    // something in it changed.
    bool changed = stage.resend;
    if (stage.resend_at && now >= *stage.resend_at) {
        stage.resend_at.reset();
        changed = true;
    }
    if (w.hidden) {
        // A hidden stage draws nothing.
        if (!stage.shown_empty)
            out.feeds.push_back({ label, w.place, {} });
        stage.shown_empty = true;
        // Forgotten, so that each character gets a new report when the stage is shown again.
        for (auto& member : stage.members)
            member->sent.reset();
        stage.resend = false;
        return;
    }
    if (stage.shown_empty)
        changed = true;
    stage.shown_empty = false;
    for (auto& member : stage.members) {
        const CastPicture* picture = member->picture();
        if (!picture)
            continue;
        // Must come before clock_at() below, which would otherwise count on in the state shown
        // before.
        member->settle_clock(now, w.all_paused);
        const characters::CharacterRuntime& rt = *member->runtime;
        const Rect& r = rt.rect();
        SpriteReport report;
        report.id = member->overlay.id;
        report.picture = picture->picture;
        report.kind = picture->kind;
        report.state = rt.state();
        report.x = r.x;
        report.y = r.y;
        report.width = r.width;
        report.height = r.height;
        // Three reasons to flip, each undoing another: facing away from the drawn side, the
        // overlay's mirror, the picture's own. A character drawn facing left that now faces right
        // is flipped; if its picture is mirrored already, it is not.
        report.mirrored = ((rt.facing() != member->default_facing) != member->overlay.mirror) != picture->mirror;
        report.opacity = finite_or(member->overlay.opacity, 1);
        report.time_ms = member->clock_at(now);
        // The moment that time_ms belongs to; together with the speed it lets the animation time
        // be worked out later without a new report.
        report.at_ms = now;
        report.speed = finite_or(member->overlay.speed, 1);
        report.paused = member->paused(w.all_paused);
        // Fills in the speed, which follows_on() below compares.
        member->motion.track(report, now);
        if (member->sent && same_look(*member->sent, report) && SpriteMotion::follows_on(*member->sent, member->sent_at, report, now)) {
            // The earlier report goes in again, not the new one, so the drawing's starting point
            // stays the same while another character's change sends the list. sent_at stays too,
            // so the age keeps growing.
            reports.push_back(*member->sent);
            continue;
        }
        changed = true;
        member->sent = report;
        member->sent_at = now;
        reports.push_back(std::move(report));
    }
    stage.resend = false;
    if (changed)
        out.feeds.push_back({ label, w.place, std::move(reports) });
}

// Called without m_mutex, as it calls into the app, the shell and the drawing; the lock is taken
// just for the moment a refusal is noted.
void StageCast::deliver(Outbox& out)
{
    for (auto& move : out.moves)
        record_stage_position(m_app, move.label, move.id, move.x, move.y);
    bool refused = false;
    for (auto& feed : out.feeds) {
        if (!m_options.sprites)
            break;
        auto native = m_options.sprites->set_sprites(feed.label, feed.place, feed.reports);
        for (auto& report : feed.reports) {
            if (std::find(native.begin(), native.end(), report.id) != native.end())
                continue;
            // A picture the native drawing turned down after all: the page takes the stage back.
            std::lock_guard lock(m_mutex);
            // Kept under the key that known_drawable() looks up, so the next sync() finds a no and
            // stops the stage.
            m_drawable[picture_key(report, feed.place.scale)] = false;
            refused = true;
        }
    }
    for (auto& bubbles : out.bubbles) {
        if (!m_options.sprites)
            break;
        // Gives back the ids it took on; the bubbles missing from that list go to the page.
        auto native = m_options.sprites->set_bubbles(bubbles.label, bubbles.place, bubbles.bubbles);
        for (auto& bubble : bubbles.bubbles) {
            if (std::find(native.begin(), native.end(), bubble.id) != native.end())
                continue;
            // Not drawn natively (no compositing): the page shows it, next to the character.
            OrderedJson tip = OrderedJson::object();
            tip["overlayId"] = bubble.id;
            tip["text"] = bubble.text;
            tip["kind"] = "say";
            m_app.shell.emit_to(bubbles.label, events::Tip, to_compact_text(tip));
        }
    }
    for (auto& [label, places] : out.places)
        m_app.shell.emit_to(label, events::CastPlaces, places);
    // Sent once, after the loops, however many pictures were turned down.
    if (refused)
        broadcast(m_app, false);
}

void StageCast::check_pictures(const std::string& label)
{
    Wanted wanted;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(label);
        if (it == m_pending.end())
            return;
        // Copied, because can_draw() below is called without the lock and sync() may change or
        // drop the entry meanwhile.
        wanted = it->second;
    }
    for (auto& probe : picture_probes(wanted.overlays, wanted.place.scale)) {
        {
            std::lock_guard lock(m_mutex);
            // The same picture at the same size and scale is asked about once, even if several
            // characters or stages use it.
            if (m_drawable.contains(probe.key))
                continue;
        }
        bool drawable = m_options.sprites && m_options.sprites->can_draw(label, wanted.place, probe.report);
        std::lock_guard lock(m_mutex);
        m_drawable[probe.key] = drawable;
        // One no settles the stage, so its other pictures needn't be asked about.
        if (!drawable)
            return;
    }
}

std::optional<double> StageCast::run_once(double now)
{
    // The stages waiting for their pictures to be checked: once they are, a
    // broadcast brings every stage in line with what is known.
    std::vector<std::string> pending;
    {
        // The names are copied, since check_pictures() takes the same lock itself.
        std::lock_guard lock(m_mutex);
        for (auto& [label, wanted] : m_pending)
            pending.push_back(label);
    }
    for (auto& label : pending)
        check_pictures(label);
    if (!pending.empty())
        broadcast(m_app, false);

    // What the other threads know of the stages, read before our own lock is taken.
    struct Facts {
        CursorSent cursor;
        std::string platforms;
    };
    std::map<std::string, Facts> facts;
    m_app.state().stage_registry.with_locked([&](auto& registry) {
        for (auto& [label, stage] : registry) {
            if (stage.cast_in_backend)
                facts[label] = Facts { stage.last_cursor, stage.last_platforms };
        }
    });
    std::optional<EnvInfo> env;
    // The environment is read once for all stages, and only if one of them is due for it.
    bool read_env = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [label, stage] : m_stages)
            read_env = read_env || now - stage->env_read_at >= EnvReadMs;
    }
    // Read before m_mutex is taken again below, so the state's lock isn't waited for under it.
    if (read_env)
        env = m_app.state().state.with_locked([](CoreState& state) { return state.last_env; });

    Outbox out;
    std::optional<double> next;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [label, stage_ptr] : m_stages) {
            Stage& stage = *stage_ptr;
            World& world = stage.world;
            if (auto it = facts.find(label); it != facts.end()) {
                const CursorSent& cursor = it->second.cursor;
                // When the cursor isn't at a point of the stage, the characters see none.
                world.m_cursor = cursor.kind == CursorSent::Kind::Point ? std::optional(characters::Point { double(cursor.x), double(cursor.y) }) : std::nullopt;
                if (it->second.platforms != world.m_platforms_text) {
                    world.m_platforms_text = it->second.platforms;
                    world.m_platforms.clear();
                    // Parsed without exceptions: a broken text gives a discarded value, and the
                    // stage is left without platforms until the text changes.
                    Json parsed = Json::parse(world.m_platforms_text, nullptr, false);
                    if (!parsed.is_discarded() && parsed.is_array()) {
                        for (auto& p : parsed) {
                            const Json* id = member_of(p, "id");
                            const Json* x = member_of(p, "x");
                            const Json* y = member_of(p, "y");
                            const Json* width = member_of(p, "width");
                            // An incomplete entry is passed over and the others still count.
                            if (!x || !y || !width || !x->is_number() || !y->is_number() || !width->is_number() || !id)
                                continue;
                            // Ids may be strings or numbers and keep their kind; another type
                            // becomes the number 0.
                            characters::PlatformId platform_id = id->is_string() ? characters::PlatformId(id->get<std::string>()) : characters::PlatformId(id->is_number() ? id->get<double>() : 0.0);
                            world.m_platforms.push_back({ platform_id, x->get<double>(), y->get<double>(), width->get<double>() });
                        }
                    }
                }
            }
            if (read_env && now - stage.env_read_at >= EnvReadMs) {
                // Counts as read even when the state has no environment yet, so the next try comes
                // a second later and not at each pass.
                stage.env_read_at = now;
                bool on_battery = env && env->on_battery;
                if (env) {
                    world.m_idle_ms = double(env->idle_ms);
                    world.m_env_at = now;
                    world.m_battery = env->battery;
                }
                // Plugging in or out takes effect here, without waiting for the next sync().
                if (on_battery != world.m_on_battery) {
                    world.m_on_battery = on_battery;
                    bool movement_paused = stage.wanted.settings.battery_saver && on_battery;
                    for (auto& member : stage.members)
                        member->runtime->set_pet_mode(member->overlay.pet_mode && !movement_paused);
                }
            }
            auto stage_due = due(stage);
            bool stops = stage.wanted.hidden || stage.wanted.all_paused;
            if (stops && !stage.stopped) {
                // No tick comes while the stage is hidden or paused: the last moves are told now.
                for (auto& member : stage.members) {
                    if (auto place = member->position.flush(now, member->runtime->rect())) {
                        out.moves.push_back({ label, member->overlay.id, place->first, place->second });
                        member->told_x = place->first;
                        member->told_y = place->second;
                    }
                    // The drawing would otherwise go on with the last speed; feed() below then
                    // sees a report without one.
                    member->motion.stand();
                }
            }
            stage.stopped = stops;
            // A tick less than 1 ms away is made now, which saves a wake for the remainder.
            if (stage_due && *stage_due <= now + 1) {
                tick_stage(label, stage, now, out);
                // Asked again, because the tick has moved last_tick and may have changed states.
                stage_due = due(stage);
            } else if (!stage_due) {
                // Nothing moves on: what is drawn stands, and the last place is told.
                stage.last_tick = now;
                world.m_now = now;
                for (auto& member : stage.members)
                    member->motion.stand();
            }
            // A character that stopped is told 400 ms later.
            for (auto& member : stage.members) {
                if (auto place = member->position.due(now, member->runtime->rect())) {
                    out.moves.push_back({ label, member->overlay.id, place->first, place->second });
                    member->told_x = place->first;
                    member->told_y = place->second;
                }
            }
            // After the tick, so the reports carry the new places.
            feed(label, stage, now, out);
            if (stage.bubbles_changed || !stage.bubbles.empty()) {
                size_t count = stage.bubbles.size();
                // A bubble leaves once its fade is over: with out_ms 5000 it goes at 5260.
                std::erase_if(stage.bubbles, [&](const BubbleReport& b) { return b.out_ms + GreetingOutMs <= now; });
                // Sent when one was added or dropped. The empty list goes out as well, which is
                // how the last bubble is taken down.
                if (stage.bubbles_changed || count != stage.bubbles.size())
                    out.bubbles.push_back({ label, stage.wanted.place, stage.bubbles });
                stage.bubbles_changed = false;
                if (!stage.bubbles.empty()) {
                    double first_out = INFINITY;
                    for (auto& b : stage.bubbles)
                        first_out = std::min(first_out, b.out_ms + GreetingOutMs);
                    // Wakes the loop for the end of the first fade, even if no character needs a
                    // tick by then.
                    stage_due = std::min(stage_due.value_or(INFINITY), first_out);
                }
            }
            if (stage.resend_at)
                stage_due = std::min(stage_due.value_or(INFINITY), *stage.resend_at);
            // The earliest time among the stages counts, and one already past becomes now. If none
            // has a time, the result is empty and the loop is left to wake().
            if (stage_due)
                next = std::min(next.value_or(INFINITY), std::max(*stage_due, now));
        }
    }
    // After the lock is released; a refused picture leads to a broadcast from here.
    deliver(out);
    return next;
}

void StageCast::wake()
{
    m_loop.wake();
}

Result<void> StageCast::start()
{
    // The callback holds `this`, which is why the destructor stops the loop first. When the app
    // quits, the loop is asked to end from its own callback and no further pass is made.
    return m_loop.start([this](double now) -> std::optional<double> {
        if (m_app.state().quitting.load()) {
            m_loop.request_stop();
            return std::nullopt;
        }
        return run_once(now);
    });
}

} // namespace kobalune
