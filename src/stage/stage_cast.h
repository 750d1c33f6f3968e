#pragma once

// The characters of a stage run in the backend: in play mode, a stage whose
// characters the native drawing takes in every state has them moved here,
// by the characters' simulation (characters/cast.h), instead of by its page.
//
// The page keeps its views but leaves them still: it is told so by the
// stage update (`castInBackend`), and the backend feeds StageSprites the
// reports the page would have sent, writes the places reached into the
// overlay records as the page's position reports do, and greets as the page
// does when two pets meet. Edit mode, every stage with a picture the native
// drawing cannot take, and every stage while the desktop has no native
// drawing stay with their pages.
//
// One thread, kobalune-cast, ticks every stage the backend runs at the frame
// cap while something moves, four times a second while something only
// animates, and not at all while nothing does or the stage is hidden or
// paused. It also checks, away from the main loop, whether a stage's
// pictures can be drawn natively (their first frames are baked for that).

#include "base/pools.h"
#include "characters/cast.h"
#include "model/overlay.h"
#include "stage/stage_sprites.h"
#include "state/app.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kobalune {

/// How a picture of one state of an overlay would be reported to the native drawing.
struct CastPicture {
    std::string state;
    std::string picture;
    std::string kind;
    /// The animation's own `mirror`.
    bool mirror { false };
};

/// What the native drawing would be asked for an overlay, one picture per
/// state in the definition's order, or why the page must keep the stage:
/// a state without a picture, a video or a sequence of frame files, a
/// motion preset, a hue that a behaviour may set, or no size.
struct CastPictures {
    std::vector<CastPicture> pictures;
    std::optional<std::string> refusal;
};
CastPictures cast_pictures(const OverlayInstance& overlay);

/// The box an overlay's character is drawn in at its record's size, as the page's computeBox gives it.
characters::Rect overlay_box(const OverlayInstance& overlay);

/// Where a character stands as its overlay record knows it: told once it
/// stood still for 400 ms, and at most once a second while it moves (the
/// page's PositionReport).
class PositionThrottle {
public:
    static constexpr double SpacingMs = 1000;
    static constexpr double StillMs = 400;

    /// A character starting from its record's place.
    void reset(double x, double y);
    void moved(double now);
    /// The whole-pixel place to tell now, if any: it moved, the report is due, and the place differs from the last told.
    std::optional<std::pair<double, double>> due(double now, const characters::Rect& rect);
    /// The place not told yet, whenever the stage stops ticking.
    std::optional<std::pair<double, double>> flush(double now, const characters::Rect& rect);

private:
    std::optional<std::pair<double, double>> report(double now, const characters::Rect& rect);

    double m_reported_x { 0 };
    double m_reported_y { 0 };
    double m_last_report_at { -1e300 };
    double m_last_move_at { 0 };
    bool m_dirty { false };
};

/// The motion a report carries, and whether the drawing from the last report
/// sent still shows the character where it is (the page's SpriteReporter): a
/// steady motion is drawn on by the native drawing; a turn, a stop or more
/// than half a pixel off is told again, and every second while moving.
class SpriteMotion {
public:
    static constexpr double SlackPx = 0.5;
    static constexpr double SteadySpeedChange = 20;
    static constexpr double RefreshMs = 1000;

    /// Fills the report's vx and vy from the character's last steps (its place at `now`).
    void track(SpriteReport& report, double now);
    /// Forgets the motion: the character stands where it is.
    void stand();
    /// Whether `sent` (sent at `sent_at`) still draws `now_report` right at `now`.
    static bool follows_on(const SpriteReport& sent, double sent_at, const SpriteReport& now_report, double now);

private:
    bool m_known { false };
    double m_x { 0 };
    double m_y { 0 };
    double m_at { 0 };
    double m_vx { 0 };
    double m_vy { 0 };
    bool m_steady { false };
};

/// Whether two reports say the same besides the place and the clock's reading.
bool same_look(const SpriteReport& a, const SpriteReport& b);

/// The least time between two greetings of one character.
inline constexpr double GreetingSpacingMs = 45000;

class StageCast {
public:
    struct Options {
        /// Where the characters are drawn; null: every page runs its own.
        std::shared_ptr<StageSprites> sprites;
        /// Milliseconds since the epoch.
        std::function<double()> now_ms;
        /// A number in [0, 1); by default a generator seeded at start.
        std::function<double()> random;
        /// Lays out the greetings' bubbles; by default the shell's painter.
        std::shared_ptr<platform::BubblePainter> bubble_painter;
    };

    StageCast(App& app, Options options);
    /// Stops the thread.
    ~StageCast();
    StageCast(const StageCast&) = delete;
    StageCast& operator=(const StageCast&) = delete;

    /// Brings the stages in line with the state after a change: starts the
    /// characters of a stage that became one the backend runs (from their
    /// records' places), hands back those of a stage that no longer is
    /// (their places written into the records first), and passes on the
    /// rest (sizes, speeds, pauses, settings). Sets each stage's
    /// StageRuntime::cast_in_backend. A stage whose pictures are not known
    /// to be drawable yet stays with its page until the thread has checked
    /// them; then a broadcast hands it over. Never waits on the main loop.
    void sync();
    /// The stage's page is gone or starting again: what it is drawn is sent again.
    void page_ended(const std::string& label);

    /// A character the backend runs enters the first of `keys` its
    /// definition has (the break reminder's reaction); false when the
    /// backend does not run it, and its page reacts instead.
    bool react(const std::string& label, const std::string& overlay_id, std::span<const std::string_view> keys);

    /// Whether the backend runs a stage's characters now.
    bool runs(const std::string& label) const;
    /// The state a character on a stage shows, for the tests.
    std::optional<std::string> state_of(const std::string& label, const std::string& overlay_id) const;
    /// The characters' places on a stage, for the tests.
    std::vector<std::pair<std::string, characters::Rect>> places(const std::string& label) const;

    /// One pass of the thread at `now_ms`: checks the pictures of the stages
    /// waiting for it, ticks the stages due, feeds the native drawing and
    /// tells the places. Returns when the next pass is due, or nothing while
    /// no stage needs one. Tests call it instead of starting the thread.
    std::optional<double> run_once(double now_ms);
    /// Starts the thread.
    Result<void> start();

private:
    class World;
    struct Member;
    struct Stage;
    /// The facts a stage is brought in line with, read under the state lock.
    struct Wanted;
    /// What one pass does once the lock is released.
    struct Outbox;

    std::map<std::string, Wanted> read_wanted();
    /// Whether every picture of the stage is known to be drawable; nothing while some is not known yet.
    std::optional<bool> known_drawable(const Wanted& wanted);
    void start_stage(const std::string& label, const Wanted& wanted, double now);
    void update_stage(Stage& stage, const Wanted& wanted);
    void stop_stage(const std::string& label, Outbox& out, double now);
    void tick_stage(const std::string& label, Stage& stage, double now, Outbox& out);
    void feed(const std::string& label, Stage& stage, double now, Outbox& out);
    void greet(Stage& stage, Member& member, double now);
    /// When the stage ticks next after its last tick, as the page's TickSchedule has it; nothing while none is needed.
    std::optional<double> due(const Stage& stage) const;
    void deliver(Outbox& out);
    void check_pictures(const std::string& label);
    void set_flags();
    void wake();

    App& m_app;
    Options m_options;
    std::mt19937_64 m_generator;
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Stage>> m_stages;
    /// Stages whose pictures the thread is to check, with the facts they were wanted with.
    std::map<std::string, Wanted> m_pending;
    /// Whether a picture (by kind, name, state, size and scale) can be drawn natively, as checked before.
    std::map<std::string, bool> m_drawable;
    /// The thread; stopped first when this goes.
    WakeLoop m_loop;
};

} // namespace kobalune
