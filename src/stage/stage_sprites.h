#pragma once

// The stage's characters drawn natively: what a stage page reports of its characters becomes sprites on a surface below that stage's window.
//
// The page keeps running the characters; for each one it says which picture
// and state it shows, where, mirrored or not, how opaque, and where its
// animation's clock stands. The frames come from the frame cache, baked at
// the drawn size times the display's scale. A picture the cache cannot give
// frames for stays with the page, which draws it as before.
//
// One surface per stage window, made on the drawing thread, which alone
// uses the surfaces. It draws when a report changed something and, while
// some sprite shows an animation of more than one frame or moves, on those
// of its 30 ticks a second at which a sprite shows another frame or stands
// on another pixel; with nothing animated or moving it sleeps.

#include "base/pools.h"
#include "base/result.h"
#include "frames/frame_cache.h"
#include "platform/platform.h"
#include "stage/stage_bubbles.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kobalune {

/// One character as its stage page reports it.
struct SpriteReport {
    std::string id;
    /// The picture as the character's animation names it (a file reference).
    std::string picture;
    /// The animation's kind ("svg", "image", "video").
    std::string kind;
    std::string state;
    /// Where the picture is drawn, in the stage's logical pixels.
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    bool mirrored { false };
    double opacity { 1 };
    /// The animation's clock: `time_ms` into the animation at `at_ms`
    /// (milliseconds since the epoch), running at `speed` unless paused.
    double time_ms { 0 };
    double at_ms { 0 };
    double speed { 1 };
    bool paused { false };
    /// How it moves: logical pixels a second from (`x`, `y`) at `at_ms`. The
    /// drawing follows on its own, so that a character walking straight on
    /// needs no report per step, for up to `MaxGlideMs` after `at_ms`.
    double vx { 0 };
    double vy { 0 };
};

/// How long after its report a moving character is drawn moving on; then it
/// stands until the page reports again (which it does every second while the
/// character moves), so one whose page stopped does not walk away.
inline constexpr double MaxGlideMs = 2000;

/// Where a report puts its character at `now_ms`, in the stage's logical pixels.
struct SpritePoint {
    double x { 0 };
    double y { 0 };
};
SpritePoint sprite_position_at(const SpriteReport& report, double now_ms);

/// Where a stage's sprites go: below its window, over its rectangle.
struct SpriteStage {
    platform::NativeWindow window { 0 };
    platform::PhysRect rect;
    double scale { 1 };

    bool operator==(const SpriteStage&) const = default;
};

/// Where the pictures' bytes are read from.
struct PictureFiles {
    /// A compiled-in file ("/seed/pimu.svg"), or nothing.
    std::function<std::optional<std::string>(std::string_view path)> read_app_file;
    /// Whether a file of the user's may be read (it lies in the data folder).
    std::function<bool(const std::filesystem::path& path)> may_read;
};

/// What the cache is asked for to draw a report's picture on a display of
/// this scale: the picture's bytes and kind at the drawn size. The picture
/// is found as the page finds it: compiled-in seed art, or a file in the data
/// folder. Fails for a video, a picture on the web and a file not found.
Result<frames::FrameRequest> frame_request_for(const PictureFiles& files, const SpriteReport& report, double scale);

class StageSprites {
public:
    struct Options {
        std::function<Result<std::unique_ptr<platform::SpriteSurface>>(const platform::SpriteSurfaceSpec&)> make_surface;
        PictureFiles files;
        std::shared_ptr<frames::FrameCache> cache;
        /// Milliseconds since the epoch (the clock of the pages' reports).
        std::function<double()> now_ms;
        /// Ticks a second while a sprite animates or moves: a moving one moves
        /// on each; its frames change at the cache's own rate (every second
        /// tick at the cache's 15 frames a second).
        double frames_per_second { 30 };
        std::string title; ///< the surfaces' window title
        /// Bytes of the display's memory that a surface's uploaded frames
        /// may take; the others are uploaded again when shown, read from
        /// their strips (SpriteSurface::set_upload_budget).
        size_t upload_budget_bytes { 32u << 20 };
        /// Frames' bytes (unpacked) of the strips no sprite shows that a
        /// surface keeps on its list, holding the strips: those of the
        /// characters that left the stage, for one that comes back.
        size_t kept_frame_bytes { 48u << 20 };
        /// The same for the states a character on the stage showed and
        /// shows no more, so that going back to a state reads nothing again;
        /// past it, the states shown longest ago go.
        size_t owned_frame_bytes { 768u << 20 };
        /// How the surfaces made by make_surface draw.
        platform::SpriteSurfaceMode mode { platform::SpriteSurfaceMode::Composited };
        /// Paints the speech bubbles drawn natively; none: the pages draw them.
        std::shared_ptr<platform::BubblePainter> bubble_painter;
    };

    explicit StageSprites(Options options);
    /// Stops the drawing thread; the surfaces go.
    ~StageSprites();
    StageSprites(const StageSprites&) = delete;
    StageSprites& operator=(const StageSprites&) = delete;

    /// Takes a stage's whole list of characters, bottom first, and returns
    /// the ids of those drawn natively from now on; the page draws the
    /// others. A new picture's first frame is baked before this returns, so
    /// it waits: never call it on the main thread.
    std::vector<std::string> set_sprites(const std::string& label, const SpriteStage& stage, const std::vector<SpriteReport>& reports);
    /// Whether a report's picture can be drawn natively on a stage: the
    /// cache gives frames for it. A new picture's first frame is baked
    /// before this returns: never call it on the main thread.
    bool can_draw(const std::string& label, const SpriteStage& stage, const SpriteReport& report);
    /// Takes a stage's whole list of speech bubbles and returns the ids of
    /// the characters whose bubble is drawn natively; the page draws the
    /// others. Only a composited surface draws them. A new bubble is painted
    /// before this returns: never call it on the main thread.
    std::vector<std::string> set_bubbles(const std::string& label, const SpriteStage& stage, const std::vector<BubbleReport>& reports);
    /// The stage's page is gone or starting again: its sprites and bubbles go until it reports anew.
    void clear_stage(const std::string& label);
    /// The stage window is gone: its surface goes too.
    void remove_stage(const std::string& label);
    /// The stage window was raised: its surface goes back below it.
    void restack(const std::string& label);

    /// Draws every stage as it stands at `now_ms` and returns when the next
    /// frame is due, or nothing while no sprite animates. The drawing thread
    /// calls it; tests call it instead of starting the thread.
    std::optional<double> draw(double now_ms);
    /// Starts the drawing thread.
    Result<void> start();

    platform::SpriteSurfaceMode mode() const { return m_options.mode; }

    /// The sprites drawn natively on a stage now, for the logs and the tests.
    size_t sprite_count(const std::string& label) const;
    /// Whether native drawing may take the pages' speech bubbles.
    bool draws_bubbles() const { return m_options.bubble_painter && m_options.mode == platform::SpriteSurfaceMode::Composited; }

private:
    struct Sprite {
        SpriteReport report;
        /// What names its frames: picture, state and size (see identity()).
        std::string name;
        uint64_t key { 0 };
        std::shared_ptr<const frames::FrameStrip> strip;
    };
    /// The frames of one strip given to one surface.
    struct Upload {
        std::shared_ptr<const frames::FrameStrip> strip;
        std::map<const platform::Frame*, platform::SpriteFrameId> frames;
        /// The surface's group for them: one loop.
        platform::SpriteFrameGroup group { 0 };
        double last_shown { 0 };
    };
    struct Stage {
        SpriteStage place;
        std::vector<Sprite> sprites;
        std::map<std::string, uint64_t> keys;
        uint64_t next_key { 1 };
        std::unique_ptr<platform::SpriteSurface> surface;
        /// The surface's rectangle could not be given a surface; not tried again until it changes.
        std::optional<platform::PhysRect> failed_at;
        bool restack { true };
        bool dirty { true };
        std::map<const frames::FrameStrip*, Upload> uploads;
        /// The strips each character on the stage has shown, by its id.
        std::map<std::string, std::set<const frames::FrameStrip*>> shown_by;
        StageBubbles bubbles;
        /// When the bubbles change next, as the last draw found.
        std::optional<double> bubbles_due;
        /// The debug log's last count of what the surface did, and when.
        platform::SpriteSurfaceCounts counted;
        double counted_at { 0 };
    };

    /// A strip for a report on a stage at a place, from the ones held, else
    /// the cache; null when the page must draw it.
    std::shared_ptr<const frames::FrameStrip> strip_for(const std::string& label, const SpriteStage& place, const SpriteReport& report);
    /// Whether a strip can be drawn on a stage at a place: it holds its
    /// pixels, or every frame of it is on the stage's surface already. Under m_mutex.
    bool drawable(const std::string& label, const SpriteStage& place, const frames::FrameStrip& strip) const;
    /// A sprite as a draw showed it: its frame and place.
    struct Shown {
        const Sprite* sprite { nullptr };
        const platform::Frame* frame { nullptr };
        int32_t x { 0 };
        int32_t y { 0 };
    };
    /// Draws one stage. Under m_mutex. Returns when one of its sprites shows
    /// something else next, or nothing while none animates or moves.
    std::optional<double> draw_stage(Stage& stage, double now_ms);
    /// The first tick after `now_ms` at which one of the sprites shown
    /// (those that animate or move) shows another frame or stands elsewhere.
    std::optional<double> next_change(const std::vector<Shown>& animated, double now_ms, double scale) const;
    /// Takes the strips no sprite shows off a stage's surface, the ones shown
    /// longest ago first, down to the budgets. Under m_mutex.
    void keep_uploads_to_budget(Stage& stage, const std::set<const frames::FrameStrip*>& used);
    /// With the debug log, says every 10 s what a stage's surface drew and uploaded.
    void log_counts(Stage& stage, double now_ms);
    void drop_surface(Stage& stage);
    void wake();

    Options m_options;
    bool m_debug { false };
    mutable std::mutex m_mutex;
    std::map<std::string, Stage> m_stages;
    /// Pictures that cannot be drawn natively, by what was asked, each logged once.
    std::set<std::string> m_refused;
    /// The strips given out before, by what was asked, while the cache holds them.
    std::map<std::string, std::weak_ptr<const frames::FrameStrip>> m_known;
    /// One bubble painted at a time.
    std::mutex m_paint_mutex;
    /// The drawing thread; stopped first when this goes.
    WakeLoop m_loop;
};

/// The program's native drawing, where this desktop has it (a composited
/// or a shaped surface can be made): a frame cache on `<data>/frames` baked
/// by the desktop's engine, and the drawing thread started. Null where the
/// stage pages keep painting their characters (said in the log).
std::shared_ptr<StageSprites> start_stage_sprites(platform::Shell& shell, const std::filesystem::path& data_dir);

} // namespace kobalune
