#pragma once

// The frame cache: every character's pictures as ready-made frames, so that
// the stage can draw them without a web engine.
//
// A state's frames are found in memory, else in the frames folder of the
// data folder, else baked. Baking hands back the first frame at once and
// bakes the rest on the cache's own thread, in order, so a new character
// shows straight away; the complete strip is then written to the folder.
// Memory holds strips up to a budget: past it, the strips used longest ago
// that nobody holds are let go (they load again from their files). Files
// that no overlay and no preview has used for `unused_after` are deleted
// by remove_unused, or by remove_unused_frames on the folder, which the
// housekeeping runs.
//
// Safe from any thread but the main one, which does the baker's work.

#include "base/result.h"
#include "frames/frame_strip.h"
#include "frames/loop.h"
#include "platform/frame_baker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kobalune::frames {

/// The name of the frames folder inside the data folder.
inline constexpr char FramesFolderName[] = "frames";

/// How long a file of frames stays after its last use.
inline constexpr std::chrono::hours UnusedFramesLifetime { 30 * 24 };

/// The media type of an SVG picture.
inline constexpr char SvgMediaType[] = "image/svg+xml";

/// One state of a picture at one size, as the stage draws it.
struct FrameRequest {
    /// The picture's bytes: an SVG text, or a picture file's bytes.
    std::string art;
    /// The state the picture shows in.
    std::string state;
    /// The drawn size in logical pixels, and the display's scale (device pixels per logical one).
    double width { 0 };
    double height { 0 };
    double scale { 1 };
    /// What `art` holds: empty or "image/svg+xml" for an SVG text; "image/gif",
    /// "image/png" (animated or still), "image/webp" (animated or still) or
    /// "image/jpeg" for a picture file.
    std::string media_type {};
    /// A frame sequence instead: the bytes of each of its picture files, in
    /// order, shown at `sequence_fps` (the character's figure as it stands;
    /// the stage's bounds and default apply when baking). `art` and
    /// `media_type` are not used then.
    std::vector<std::string> sequence {};
    double sequence_fps { 12 };
};

/// Whether the cache bakes pictures of this media type ("" and the SVG type included).
bool is_bakeable_media_type(std::string_view media_type);

/// What names a strip: the picture's content, its state and its size.
struct FrameKey {
    /// 32 hex digits of a BLAKE2b hash: of an SVG text itself; of a picture
    /// file's media type and bytes; of a sequence's rate and its pictures.
    std::string content_hash;
    std::string state;
    int width { 0 }; ///< device pixels
    int height { 0 };
    int scale_percent { 100 };

    /// The strip's file name in the frames folder.
    std::string file_name() const;
    friend auto operator<=>(const FrameKey&, const FrameKey&) = default;
};

FrameKey frame_key(const FrameRequest& request);

/// The frame rate of a picture's own animations as the stage shows them.
inline constexpr double ArtFramesPerSecond = 15;

struct FrameCacheOptions {
    /// The frames folder (FramesFolderName in the data folder).
    std::filesystem::path folder;
    /// Pixels held in memory, over all strips, before unused ones are let go.
    size_t memory_budget_bytes { 96u << 20 };
    /// The frame rate a picture's own animations (an SVG's) are baked at:
    /// half the stage's 30 ticks a second, so each frame shows for two ticks
    /// while the character moves on every tick. Frames with delays of their
    /// own (a picture file's, a sequence's) keep those delays.
    double frames_per_second { ArtFramesPerSecond };
    /// The longest loop baked, in milliseconds; a picture whose loop lasts longer is not baked.
    double max_loop_ms { 20000 };
    /// The most frames of one loop; a picture whose loop needs more is not baked.
    size_t max_loop_frames { 600 };
    std::chrono::hours unused_after { UnusedFramesLifetime };
    /// Whether a strip is kept packed (FrameStrip::pack_pixels): once baked,
    /// and as it is read from its file, which holds the frames packed so.
    /// For a holder that reads its frames through read_pixels, a strip then
    /// takes about an eighth of the memory; otherwise a strip read from its
    /// file is unpacked.
    bool pack_pixels { false };

    /// The most frames of a loop of a picture's own animations: as many as
    /// `max_loop_ms` holds at `frames_per_second`, at most `max_loop_frames`.
    size_t max_animation_frames() const;
};

/// Deletes the files of a frames folder that nothing has used for
/// `unused_after` before `now`: what FrameCache::remove_unused does, for a
/// program that holds no cache. The files named in `held` (file names of
/// strips in use) count as used now. Returns the names of the files that went.
std::vector<std::string> remove_unused_frames(const std::filesystem::path& folder, std::filesystem::file_time_type now,
    std::chrono::hours unused_after = UnusedFramesLifetime, const std::vector<std::string>& held = {});

class FrameCache {
public:
    FrameCache(FrameCacheOptions options, platform::FrameBaker& baker);
    /// Stops baking (a strip not complete is not written) and waits for the cache's thread.
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    /// The frames of one state of a picture at a size. A strip being baked
    /// holds its first frame when this returns. Fails with the baker's
    /// reason, or, for a picture whose loop does not fit the budget, with a
    /// sentence that says so; such a picture keeps being drawn by the web engine.
    Result<std::shared_ptr<const FrameStrip>> frames(const FrameRequest& request);

    /// Deletes the files of the frames folder that nothing has used for
    /// `unused_after` before `now`; the strips held now count as used.
    /// Returns how many files went.
    size_t remove_unused(std::filesystem::file_time_type now);

    /// Bytes of pixels held in memory by the cache.
    size_t memory_bytes() const;
    /// Waits until every strip asked for is baked (or failed).
    void wait_idle();

private:
    struct Entry {
        std::shared_ptr<FrameStrip> strip;
        uint64_t last_use { 0 };
        std::filesystem::file_time_type touched {};
    };
    /// What is left to bake of a strip: the baker's time for each frame,
    /// and how many entries of the timeline each fills.
    struct Job {
        FrameKey key;
        std::shared_ptr<FrameStrip> strip;
        /// Open while this strip bakes; a strip waiting its turn has none
        /// (each open session holds a web view), and opens it again from `spec`.
        std::unique_ptr<platform::BakeSession> session;
        std::vector<double> times;
        std::vector<size_t> repeats;
        size_t next { 0 };
        /// What opens the session again, while the strip waits its turn.
        platform::BakeSpec spec {};
    };

    Result<std::shared_ptr<FrameStrip>> load_or_bake(const FrameKey& key, const FrameRequest& request);
    Result<std::shared_ptr<FrameStrip>> start_baking(const FrameKey& key, const FrameRequest& request);
    void bake_loop();
    void finish(Job& job);
    /// Lets go of unheld strips, the least recently used first, down to the budget. Under m_mutex.
    void keep_to_budget();
    /// Packs a complete strip, when the options say so.
    void pack(const FrameStrip& strip);
    /// Marks a strip's file as used now, at most once an hour. Under m_mutex.
    void touch(const FrameKey& key, Entry& entry);

    FrameCacheOptions m_options;
    platform::FrameBaker& m_baker;
    bool m_debug { false };
    /// Held while a strip is looked for on disk or its baking starts, so one
    /// picture is never baked twice at once. Taken before m_mutex.
    std::mutex m_open_mutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<FrameKey, Entry> m_entries;
    std::deque<Job> m_jobs;
    bool m_baking { false };
    bool m_stopping { false };
    uint64_t m_uses { 0 };
    std::thread m_thread;
};

} // namespace kobalune::frames
