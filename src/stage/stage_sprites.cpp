/*
 * Turns what the stage pages report of their characters and bubbles into sprites on native
 * surfaces, and tells each page by the returned ids what it need not draw. The reporting calls do
 * the slow work (reading a picture, baking its frames, painting a bubble) without m_mutex, then
 * swap the finished list into the stage's record under it and wake the drawing loop. The loop runs
 * draw, which under the same mutex makes or drops surfaces, gives them the frames they lack,
 * draws, evicts old strips and returns the time of its next run. Clearing, removing and restacking
 * a stage just change its record, so the surfaces stay with the drawing thread until the
 * destructor has stopped it.
 */
#include "stage/stage_sprites.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/sniff.h"
#include "stage/stage_windows.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace kobalune {

namespace {

namespace fs = std::filesystem;

/// The media type of a picture's bytes, from their content.
std::optional<std::string> media_type_of(std::string_view bytes)
{
    auto kind = sniff_file_type(bytes);
    if (!kind)
        return std::nullopt;
    if (*kind == "svg")
        return std::string(frames::SvgMediaType);
    // The sniffed kind is a short name, and this one differs from its media type. Other picture
    // kinds fit the pattern at the end: "png" gives "image/png".
    if (*kind == "jpg")
        return std::string("image/jpeg");
    if (*kind == "webm" || *kind == "mp4")
        return fmt::format("video/{}", *kind);
    return fmt::format("image/{}", *kind);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    // The length check comes first because std::equal reads as many characters of the text as the
    // prefix has. The casts are needed as std::tolower is undefined for negative char values.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

/// A picture's bytes, found as the stage page's resolveFileUrl finds its file.
Result<std::string> read_picture(const PictureFiles& files, const std::string& reference)
{
    for (std::string_view scheme : { "http:", "https:", "data:", "blob:", "kobalune-asset:" }) {
        if (starts_with_nocase(reference, scheme))
            return Error { "a picture behind an address is drawn by the page" };
    }
    // Looks a path up among the compiled-in files. An unset read_app_file counts as a file not
    // found.
    auto seed = [&](std::string path) -> Result<std::string> {
        auto bytes = files.read_app_file ? files.read_app_file(path) : std::nullopt;
        if (!bytes)
            return Error { fmt::format("no compiled-in picture {}", path) };
        return std::move(*bytes);
    };
    if (reference.starts_with("seed/"))
        return seed("/" + reference);
    if (reference.starts_with("/seed/"))
        return seed(reference);
    // An absolute path is read from disk only when may_read agrees; otherwise, also when may_read
    // is unset, it is tried as a compiled-in picture.
    if (reference.starts_with("/")) {
        if (files.may_read && files.may_read(fs::path(reference)))
            return read_file(fs::path(reference));
        return seed("/seed/" + reference);
    }
    // A letter and a colon mark a drive, as in "C:\art\a.png". This test and the next must precede
    // the fallback, which takes any remaining reference as relative to /seed/: "pimu.svg" becomes
    // "/seed/pimu.svg".
    if (reference.size() > 2 && std::isalpha(static_cast<unsigned char>(reference[0])) && reference[1] == ':')
        return Error { "a picture on a Windows drive is drawn by the page" };
    if (reference.starts_with("\\\\"))
        return Error { "a picture on a network share is drawn by the page" };
    return seed("/seed/" + reference);
}

// Rounds to whole pixels, but never below one: 33.3 logical pixels at scale 1.5 are 49.95 and give
// 50, while 0.3 at scale 1 would round to 0 and gives 1.
int device_pixels(double logical, double scale)
{
    return static_cast<int>(std::max(1.0, std::round(logical * scale)));
}

/// What names a report's frames within this module: the picture, its state
/// and the size in device pixels.
std::string identity(const SpriteReport& report, double scale)
{
    // The line breaks keep the fields apart. A picture of 100x80 at scale 1.25 ends in
    // "125x100@125". The scale is part of the name, so equal pixel sizes reached at different
    // scales stay separate entries.
    return fmt::format("{}\n{}\n{}\n{}x{}@{}", report.kind, report.picture, report.state, device_pixels(report.width, scale), device_pixels(report.height, scale),
        std::lround(scale * 100));
}

// The animation's time at `now_ms`, carried on from the report. With time_ms 200 at at_ms 1000 and
// speed 2, a draw at 1500 gets 200 + 500 * 2 = 1200. A speed that is not finite counts as 1, and a
// clock that would run below zero stays at zero.
double clock_at(const SpriteReport& report, double now_ms)
{
    if (report.paused)
        return report.time_ms;
    double speed = std::isfinite(report.speed) ? report.speed : 1;
    return std::max(0.0, report.time_ms + (now_ms - report.at_ms) * speed);
}

/// Where a report puts its sprite at `now_ms`, in the surface's pixels.
std::pair<int32_t, int32_t> device_position(const SpriteReport& report, double now_ms, double scale)
{
    SpritePoint at = sprite_position_at(report, now_ms);
    return { static_cast<int32_t>(std::lround(at.x * scale)), static_cast<int32_t>(std::lround(at.y * scale)) };
}

// Whether the position can still change. Once MaxGlideMs has passed, sprite_position_at returns
// the same point each time, so the sprite need not keep the drawing thread awake.
bool moves(const SpriteReport& report, double now_ms)
{
    return (report.vx != 0 || report.vy != 0) && now_ms - report.at_ms < MaxGlideMs;
}

/// One frame of a strip, read from the strip (unpacked) each time the
/// surface uploads it.
class StripFramePixels final : public platform::SpriteFramePixels {
public:
    StripFramePixels(std::shared_ptr<const frames::FrameStrip> strip, const platform::Frame* frame)
        : m_strip(std::move(strip))
        , m_frame(frame)
    {
    }
    Result<void> read(std::span<uint8_t> out) const override
    {
        if (!m_strip->read_pixels(m_frame, out))
            return Error { "the frame's pixels are gone" };
        return {};
    }

private:
    // Holding the strip keeps the frame pointer below valid for as long as a surface may ask for
    // the pixels.
    std::shared_ptr<const frames::FrameStrip> m_strip;
    const platform::Frame* m_frame;
};

// Whether time alone can change the picture. A strip still being filled counts as animated even if
// its frames so far are all alike, since a later one may differ; a complete strip needs two
// distinct frames.
bool animates(const SpriteReport& report, const frames::FrameStrip& strip)
{
    if (report.paused || report.speed == 0 || strip.frame_count() <= 1)
        return false;
    return !strip.is_complete() || strip.distinct_count() > 1;
}

} // namespace

SpritePoint sprite_position_at(const SpriteReport& report, double now_ms)
{
    if (report.vx == 0 && report.vy == 0)
        return { report.x, report.y };
    // The time is held between 0 and MaxGlideMs, so a report stamped later than `now_ms` does not
    // move the character backwards. From x 100 at vx 50, one second later gives 150, and three
    // seconds later gives 200, the same as after two.
    double seconds = std::clamp(now_ms - report.at_ms, 0.0, MaxGlideMs) / 1000;
    return { report.x + report.vx * seconds, report.y + report.vy * seconds };
}

Result<frames::FrameRequest> frame_request_for(const PictureFiles& files, const SpriteReport& report, double scale)
{
    if (report.kind == "video")
        return Error { "a video is drawn by the page" };
    if (report.kind == "frames")
        return Error { "a sequence of frame files is drawn by the page" };
    TRY_RESULT(bytes, read_picture(files, report.picture));
    // The kind is taken from the content, so a wrong file extension does not matter.
    auto media_type = media_type_of(bytes);
    if (!media_type)
        return Error { "the picture's kind is unknown" };
    frames::FrameRequest request;
    request.art = std::move(bytes);
    request.media_type = std::move(*media_type);
    request.state = report.state;
    // The size stays in logical pixels and the scale travels beside it; nothing is multiplied
    // here.
    request.width = report.width;
    request.height = report.height;
    request.scale = scale;
    return request;
}

StageSprites::StageSprites(Options options)
    : m_options(std::move(options))
    , m_debug(is_debug_log_requested())
    , m_loop("kobalune-sprite", m_options.now_ms)
{
}

StageSprites::~StageSprites()
{
    // The loop must stop before the surfaces go: its callback uses this object, and a draw still
    // running would work on the stages being taken down.
    m_loop.stop();
    for (auto& [label, stage] : m_stages)
        drop_surface(stage);
}

bool StageSprites::drawable(const std::string& label, const SpriteStage& place, const frames::FrameStrip& strip) const
{
    if (strip.has_pixels())
        return true;
    // A surface over another rectangle does not count, because the next draw drops it together
    // with its uploads.
    auto stage = m_stages.find(label);
    if (stage == m_stages.end() || !stage->second.surface || stage->second.place.rect != place.rect)
        return false;
    auto upload = stage->second.uploads.find(&strip);
    // One missing frame is enough to refuse: with 11 of 12 distinct frames uploaded, the twelfth
    // could no longer be read from a strip without pixels.
    return upload != stage->second.uploads.end() && upload->second.frames.size() == strip.distinct_count();
}

// Searches from cheap to costly: refused names, strips of sprites now shown on any stage, strips
// remembered in m_known, then the cache. Takes m_mutex itself, so the caller must not hold it.
std::shared_ptr<const frames::FrameStrip> StageSprites::strip_for(const std::string& label, const SpriteStage& place, const SpriteReport& report)
{
    double scale = place.scale;
    std::string name = identity(report, scale);
    {
        std::lock_guard lock(m_mutex);
        // Nothing here takes a name out again, so a refused picture is not read again in that
        // state, size and scale. Another size makes another name and is tried afresh.
        if (m_refused.contains(name))
            return nullptr;
        // Another character showing the same picture at the same size.
        for (auto& [other_label, stage] : m_stages) {
            for (auto& sprite : stage.sprites) {
                if (sprite.strip && sprite.name == name && drawable(label, place, *sprite.strip))
                    return sprite.strip;
            }
        }
        // A state shown before, whose strip the cache still holds: its
        // picture is not read and hashed again.
        if (auto it = m_known.find(name); it != m_known.end()) {
            // m_known holds weak pointers, so an entry may have expired; lock() then gives null
            // and the search goes on to the cache.
            if (auto strip = it->second.lock(); strip && drawable(label, place, *strip))
                return strip;
        }
    }
    if (!m_options.cache)
        return nullptr;
    if (m_debug)
        log("stage: {} ({}) asked of the frame cache", report.picture, report.state);
    // Locks m_mutex, which is not recursive, so it must be called with the mutex free. The insert
    // decides whether to log, so two threads refusing the same name write one line.
    auto refuse = [&](const std::string& reason) {
        std::lock_guard lock(m_mutex);
        if (m_refused.insert(name).second)
            log("stage: {} ({}) is drawn by the page: {}", report.picture, report.state, reason);
    };
    auto request = frame_request_for(m_options.files, report, scale);
    if (request.is_error()) {
        refuse(request.error().message);
        return nullptr;
    }
    // Asked without the lock, since baking a first frame may take long and draw needs the mutex
    // for each tick.
    auto strip = m_options.cache->frames(*request);
    if (strip.is_error()) {
        refuse(strip.error().message);
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    // Dead entries are swept only once the map has 256 names. Entries whose strips still live are
    // kept, so the map may grow past that number.
    if (m_known.size() >= 256)
        std::erase_if(m_known, [](auto& entry) { return entry.second.expired(); });
    m_known[name] = *strip;
    return *strip;
}

bool StageSprites::can_draw(const std::string& label, const SpriteStage& place, const SpriteReport& report)
{
    // Written as a negated comparison so that NaN is refused too; `width <= 0` would let it
    // through.
    if (!(report.width > 0) || !(report.height > 0))
        return false;
    return strip_for(label, place, report) != nullptr;
}

std::vector<std::string> StageSprites::set_sprites(const std::string& label, const SpriteStage& place, const std::vector<SpriteReport>& reports)
{
    std::vector<Sprite> sprites;
    // Strips already asked for in this call, by identity. Null answers are kept as well, so ten
    // characters with one refused picture ask once.
    std::map<std::string, std::shared_ptr<const frames::FrameStrip>> asked;
    for (auto& report : reports) {
        // A report left out here is missing from the returned ids, so drawing it falls to the
        // page.
        if (!(report.width > 0) || !(report.height > 0) || !std::isfinite(report.x) || !std::isfinite(report.y) || !std::isfinite(report.vx)
            || !std::isfinite(report.vy))
            continue;
        // The first accepted report of an id wins. One that was refused is not in the list, so a
        // later report with the same id still gets its chance.
        if (std::any_of(sprites.begin(), sprites.end(), [&](const Sprite& s) { return s.report.id == report.id; }))
            continue;
        std::string name = identity(report, place.scale);
        auto it = asked.find(name);
        if (it == asked.end())
            it = asked.emplace(name, strip_for(label, place, report)).first;
        // The key stays 0 until the stage's record is locked below, because the keys by id are
        // kept there.
        if (it->second)
            sprites.push_back({ report, name, 0, it->second });
    }
    std::vector<std::string> native;
    {
        std::lock_guard lock(m_mutex);
        if (m_loop.is_stopping())
            return {};
        Stage& stage = m_stages[label];
        stage.place = place;
        for (auto& sprite : sprites) {
            // A character keeps its key from report to report while it stays in the list. With a
            // and b holding 1 and 2, b leaving and coming back gets 3, so a key is not used twice
            // within a stage's record.
            auto [key, inserted] = stage.keys.try_emplace(sprite.report.id, stage.next_key);
            if (inserted)
                ++stage.next_key;
            sprite.key = key->second;
            native.push_back(sprite.report.id);
        }
        // Serves both maps below, as both are keyed by character id.
        auto gone = [&](auto& entry) { return std::find(native.begin(), native.end(), entry.first) == native.end(); };
        std::erase_if(stage.keys, gone);
        // The states of a character that left count as anyone's from now on.
        std::erase_if(stage.shown_by, gone);
        stage.sprites = std::move(sprites);
        stage.dirty = true;
    }
    // Called after the lock is released, so the woken thread does not run straight into a mutex
    // still held here.
    wake();
    return native;
}

std::vector<std::string> StageSprites::set_bubbles(const std::string& label, const SpriteStage& place, const std::vector<BubbleReport>& reports)
{
    if (!draws_bubbles())
        return {};
    double now = m_options.now_ms();
    std::vector<PaintedBubble> bubbles;
    for (auto& given : reports) {
        BubbleReport report = given;
        // Done on the copy before anything else, so that the search for an earlier painting and
        // the painter get the same text.
        report.text = collapse_white_space(report.text);
        bool valid = std::isfinite(report.x) && std::isfinite(report.y) && std::isfinite(report.start_ms) && std::isfinite(report.out_ms)
            && report.width > 0 && report.height > 0 && report.width < 4096 && report.height < 4096;
        // A bubble with no change left to come after now is over and is not painted. As with
        // sprites, the first accepted bubble of an id wins.
        if (!valid || !bubble_change_after(report, now)
            || std::any_of(bubbles.begin(), bubbles.end(), [&](const PaintedBubble& b) { return b.report.id == report.id; }))
            continue;
        std::shared_ptr<const std::vector<platform::BubbleImage>> images;
        {
            std::lock_guard lock(m_mutex);
            // An earlier painting on this stage is used again where it fits, so a bubble reported
            // again need not be painted anew.
            if (auto it = m_stages.find(label); it != m_stages.end())
                images = it->second.bubbles.painting_for(report, place.scale);
        }
        if (!images) {
            // m_mutex is free by now, so the drawing thread goes on while a bubble is painted.
            std::lock_guard paint(m_paint_mutex);
            auto painted = m_options.bubble_painter->paint({ report.text, report.width, report.height, report.below, place.scale }, bubble_poses());
            // One image for each pose is required; a shorter or longer set is turned down whole
            // and the bubble stays with the page.
            if (painted.is_error() || painted->size() != bubble_poses().size()) {
                log("stage: a bubble is drawn by the page: {}", painted.is_error() ? painted.error().message : "not every pose was painted");
                continue;
            }
            images = std::make_shared<const std::vector<platform::BubbleImage>>(std::move(*painted));
        }
        bubbles.push_back({ std::move(report), place.scale, std::move(images) });
    }
    std::vector<std::string> native;
    {
        std::lock_guard lock(m_mutex);
        if (m_loop.is_stopping())
            return {};
        Stage& stage = m_stages[label];
        stage.place = place;
        for (auto& bubble : bubbles) {
            native.push_back(bubble.report.id);
            if (m_debug)
                log("stage: the bubble of {} drawn natively at {} {} {}x{} from {:.0f}", bubble.report.id, bubble.report.x, bubble.report.y, bubble.report.width, bubble.report.height,
                    bubble.report.start_ms);
        }
        // Replaces the whole list, so a bubble missing from this report goes.
        stage.bubbles.set(std::move(bubbles));
        stage.dirty = true;
    }
    wake();
    return native;
}

void StageSprites::clear_stage(const std::string& label)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stages.find(label);
        if (it == m_stages.end())
            return;
        // The surface, its uploads and the keys stay, so a page that starts again with the same
        // characters finds their frames still there.
        it->second.sprites.clear();
        it->second.bubbles.clear();
        it->second.dirty = true;
    }
    wake();
}

void StageSprites::remove_stage(const std::string& label)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stages.find(label);
        if (it == m_stages.end())
            return;
        // The drawing thread drops the surface: it alone uses it.
        it->second.sprites.clear();
        it->second.bubbles.clear();
        // Window 0 with both lists empty is the sign by which draw erases the stage, so the three
        // must be changed together. A new report arriving before that draw fills the record again
        // and it lives on.
        it->second.place.window = 0;
        it->second.dirty = true;
    }
    wake();
}

void StageSprites::restack(const std::string& label)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stages.find(label);
        if (it == m_stages.end())
            return;
        // Leaves just a mark, because place_below is a call on the surface and belongs to the
        // drawing thread.
        it->second.restack = true;
    }
    wake();
}

size_t StageSprites::sprite_count(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_stages.find(label);
    return it == m_stages.end() ? 0 : it->second.sprites.size();
}

// Forgets all that was tied to the surface along with it: frame ids mean nothing to another
// surface, and shown_by holds bare pointers to strips that the uploads kept alive. Clearing
// counted_at makes log_counts take a new starting point.
void StageSprites::drop_surface(Stage& stage)
{
    stage.uploads.clear();
    stage.shown_by.clear();
    stage.bubbles.surface_gone();
    stage.surface.reset();
    stage.counted = {};
    stage.counted_at = 0;
}

std::optional<double> StageSprites::draw_stage(Stage& stage, double now_ms)
{
    const SpriteStage& place = stage.place;
    // A surface is made for one rectangle. After a move or a change of size it is dropped, and a
    // new one is made below in the same draw if there is something to show.
    if (stage.surface && stage.surface->rect() != place.rect)
        drop_surface(stage);
    stage.bubbles_due.reset();
    // While failed_at equals the rectangle no further try is made, so a failure is not repeated
    // and logged on every draw. An empty failed_at differs from any rectangle.
    if (!stage.surface && (!stage.sprites.empty() || !stage.bubbles.empty()) && stage.failed_at != place.rect && m_options.make_surface) {
        auto made = m_options.make_surface({ m_options.title, place.rect });
        if (made.is_error()) {
            stage.failed_at = place.rect;
            log("stage: no surface for the characters at {}x{}: {}", place.rect.w, place.rect.h, made.error().message);
        } else {
            stage.surface = std::move(*made);
            stage.surface->set_upload_budget(m_options.upload_budget_bytes);
            stage.failed_at.reset();
            // A new surface has no place in the stacking order yet, so the step below must run for
            // it.
            stage.restack = true;
        }
    }
    if (!stage.surface)
        return std::nullopt;
    // Without a window the mark stays set, and the stacking is done in the first draw that has
    // one.
    if (stage.restack && place.window != 0) {
        stage.restack = false;
        log_if_error(stage.surface->place_below(place.window), "stage: stack the characters below their window");
    }

    std::vector<Shown> animated;
    std::vector<platform::SpriteDraw> draws;
    std::set<const frames::FrameStrip*> used;
    for (auto& sprite : stage.sprites) {
        const frames::FrameStrip& strip = *sprite.strip;
        const platform::Frame* frame = strip.frame_at(clock_at(sprite.report, now_ms));
        if (!frame)
            continue;
        Upload& upload = stage.uploads[&strip];
        size_t added_now = 0;
        // Keeps the strip alive as long as its entry, since both the map's key and the keys of
        // `frames` are bare pointers into it.
        upload.strip = sprite.strip;
        used.insert(&strip);
        upload.last_shown = now_ms;
        stage.shown_by[sprite.report.id].insert(&strip);
        // The surface reads a frame's pixels from the strip when it draws
        // it and the display does not hold it (any more).
        auto id = upload.frames.find(frame);
        // Frames are added one by one as they are first shown, so a long animation does not arrive
        // on the surface all at once.
        if (id == upload.frames.end()) {
            // The strip's frames are one loop to the surface: how soon one
            // comes round tells it which to keep held (see make_room).
            if (upload.group == 0)
                upload.group = stage.surface->add_group();
            auto added = stage.surface->add_frame(frame->width, frame->height, std::make_shared<StripFramePixels>(sprite.strip, frame), upload.group);
            if (added.is_error()) {
                log("stage: a frame of {} cannot be drawn: {}", sprite.report.picture, added.error().message);
                continue;
            }
            ++added_now;
            id = upload.frames.emplace(frame, *added).first;
        }
        if (m_debug && added_now)
            log("stage: {} ({}) has {} of {} frames on its surface", sprite.report.picture, sprite.report.state, upload.frames.size(), strip.distinct_count());
        const SpriteReport& r = sprite.report;
        auto [x, y] = device_position(r, now_ms, place.scale);
        // An opacity that is not finite is drawn as 1, and others are held between 0 and 1.
        draws.push_back({ sprite.key, id->second, x, y, std::clamp(std::isfinite(r.opacity) ? r.opacity : 1.0, 0.0, 1.0), r.mirrored });
        if (animates(r, strip) || moves(r, now_ms))
            animated.push_back({ &sprite, frame, x, y });
    }
    // The bubbles get the list after all sprites are in it and before the surface draws it. Their
    // next change is kept in the stage, as the return value speaks for the sprites alone.
    stage.bubbles_due = stage.bubbles.draw(*stage.surface, place.scale, now_ms, draws);
    stage.surface->draw(draws);
    // Runs after the drawing, when `used` names every strip this draw needed.
    keep_uploads_to_budget(stage, used);
    if (m_debug)
        log_counts(stage, now_ms);
    return next_change(animated, now_ms, place.scale);
}

void StageSprites::log_counts(Stage& stage, double now_ms)
{
    constexpr double Every = 10000;
    const platform::SpriteSurfaceCounts& now = stage.surface->counts();
    // The first call only takes a starting point. So does a tick count that went down, because the
    // unsigned differences below would wrap to huge numbers.
    if (stage.counted_at == 0 || now.ticks < stage.counted.ticks) {
        stage.counted = now;
        stage.counted_at = now_ms;
        return;
    }
    // This is looked at only when something is drawn, so after a quiet spell a line may cover much
    // more than ten seconds.
    if (now_ms - stage.counted_at < Every)
        return;
    const platform::SpriteSurfaceCounts& before = stage.counted;
    uint64_t ticks = now.ticks - before.ticks;
    uint64_t drawn = now.drawn - before.drawn;
    uint64_t uploads = now.uploads - before.uploads;
    // Each upload reads (decodes) the frame from its strip once.
    log("stage: in {:.1f} s the characters' surface drew {} ticks, {} sprites; {} frames read and uploaded ({:.2f} a tick, {:.0f} % of the sprites drawn), {} taken off; "
        "{:.1f} of {:.1f} MB held",
        (now_ms - stage.counted_at) / 1000, ticks, drawn, uploads, ticks ? static_cast<double>(uploads) / ticks : 0.0, drawn ? 100.0 * uploads / drawn : 0.0,
        now.evictions - before.evictions, (stage.surface->uploaded_bytes() + stage.surface->held_bytes()) / 1e6, stage.surface->upload_budget() / 1e6);
    stage.counted = now;
    stage.counted_at = now_ms;
}

std::optional<double> StageSprites::next_change(const std::vector<Shown>& animated, double now_ms, double scale) const
{
    if (animated.empty())
        return std::nullopt;
    // The ticks to come, one after another, up to a second ahead: the first
    // at which a sprite shows another frame or stands on another pixel. A
    // frame held for two ticks of a character standing still wakes nobody
    // on the second; a walking one moves on every tick anyway.
    double period = 1000.0 / std::max(1.0, m_options.frames_per_second);
    int ticks = static_cast<int>(std::ceil(std::max(1.0, m_options.frames_per_second)));
    for (int k = 1; k <= ticks; ++k) {
        double at = now_ms + k * period;
        for (auto& shown : animated) {
            const SpriteReport& r = shown.sprite->report;
            const frames::FrameStrip& strip = *shown.sprite->strip;
            // A strip still filling may have a new frame for any tick.
            if (!strip.is_complete() || strip.frame_at(clock_at(r, at)) != shown.frame || device_position(r, at, scale) != std::pair { shown.x, shown.y })
                return at;
        }
    }
    // Nothing changes within the ticks looked at, so the search is taken up again from the last of
    // them.
    return now_ms + ticks * period;
}

void StageSprites::keep_uploads_to_budget(Stage& stage, const std::set<const frames::FrameStrip*>& used)
{
    // A character's other states stay up while it is on the stage, so that
    // one going back and forth between states uploads nothing again; the
    // strips of characters that left stay a while too, for one coming back.
    auto bytes_of = [](const frames::FrameStrip* strip, const Upload& upload) { return upload.frames.size() * static_cast<size_t>(strip->width()) * strip->height() * 4; };
    auto owned = [&](const frames::FrameStrip* strip) {
        return std::any_of(stage.shown_by.begin(), stage.shown_by.end(), [&](auto& entry) { return entry.second.contains(strip); });
    };
    size_t owned_bytes = 0;
    size_t unowned_bytes = 0;
    for (auto& [strip, upload] : stage.uploads) {
        // Strips in use are in neither sum and are not candidates below, so what is on screen
        // stays even when it alone is larger than a budget.
        if (!used.contains(strip))
            (owned(strip) ? owned_bytes : unowned_bytes) += bytes_of(strip, upload);
    }
    // Needs at least one candidate, as `oldest` is used unchecked. The loops below ensure it: a
    // sum above its budget is not zero, and it is made up of the very strips searched here.
    auto evict_oldest = [&](bool of_owned, size_t& bytes) {
        auto oldest = stage.uploads.end();
        for (auto it = stage.uploads.begin(); it != stage.uploads.end(); ++it) {
            if (!used.contains(it->first) && owned(it->first) == of_owned && (oldest == stage.uploads.end() || it->second.last_shown < oldest->second.last_shown))
                oldest = it;
        }
        if (m_debug)
            log("stage: {} frames of {}x{} leave the surface", oldest->second.frames.size(), oldest->first->width(), oldest->first->height());
        bytes -= bytes_of(oldest->first, oldest->second);
        for (auto& [frame, id] : oldest->second.frames)
            stage.surface->remove_frame(id);
        for (auto& [id, strips] : stage.shown_by)
            strips.erase(oldest->first);
        // Must come last: the steps above still use the entry, and erasing it may release the last
        // hold on the strip.
        stage.uploads.erase(oldest);
    };
    // With 48 MB allowed and strips of 30, 20 and 10 MB left over, 60 is too much; if the 30 was
    // shown longest ago it goes, and the loop ends at 30.
    while (unowned_bytes > m_options.kept_frame_bytes)
        evict_oldest(false, unowned_bytes);
    while (owned_bytes > m_options.owned_frame_bytes)
        evict_oldest(true, owned_bytes);
}

std::optional<double> StageSprites::draw(double now_ms)
{
    // Held for the whole pass over the stages, so a report waits for a running draw and no list
    // changes in the middle of one.
    std::lock_guard lock(m_mutex);
    std::optional<double> due;
    // Keeps the earliest time over all stages, for sprites and bubbles alike; nothing at all means
    // the loop has no time to wake at.
    auto take = [&](std::optional<double> at) {
        if (at)
            due = due ? std::min(*due, *at) : *at;
    };
    for (auto it = m_stages.begin(); it != m_stages.end();) {
        Stage& stage = it->second;
        if (stage.place.window == 0 && stage.sprites.empty() && stage.bubbles.empty()) {
            // The window went: so does its surface.
            drop_surface(stage);
            it = m_stages.erase(it);
            continue;
        }
        take(draw_stage(stage, now_ms));
        stage.dirty = false;
        // Read after draw_stage, which resets and sets it.
        take(stage.bubbles_due);
        ++it;
    }
    return due;
}

void StageSprites::wake()
{
    m_loop.wake();
}

Result<void> StageSprites::start()
{
    // The time draw returns tells the loop when to run it next. The callback holds a bare `this`,
    // which the destructor covers by stopping the loop first.
    return m_loop.start([this](double now) { return draw(now); });
}

std::shared_ptr<StageSprites> start_stage_sprites(platform::Shell& shell, const fs::path& data_dir)
{
    auto mode = shell.sprite_surface_mode();
    if (!mode) {
        log("stage: the pages paint the characters (nothing to draw them on natively)");
        return nullptr;
    }
    frames::FrameCacheOptions cache_options;
    cache_options.folder = data_dir / frames::FramesFolderName;
    // The surfaces read the frames through read_pixels each time they upload one.
    cache_options.pack_pixels = true;
    // The cache holds a reference to its baker: the baker goes after it.
    std::shared_ptr<platform::FrameBaker> baker = shell.make_frame_baker();
    std::shared_ptr<frames::FrameCache> cache(new frames::FrameCache(cache_options, *baker), [baker](frames::FrameCache* cache) { delete cache; });

    StageSprites::Options options;
    // This and the two file callbacks below hold the shell by reference, so the shell must outlive
    // the returned object.
    options.make_surface = [&shell](const platform::SpriteSurfaceSpec& spec) { return shell.create_sprite_surface(spec); };
    options.files.read_app_file = [&shell](std::string_view path) -> std::optional<std::string> {
        auto file = shell.config().read_app_file ? shell.config().read_app_file(path) : std::nullopt;
        if (!file)
            return std::nullopt;
        return std::move(file->first);
    };
    options.files.may_read = [&shell](const fs::path& path) { return shell.may_serve_asset(path); };
    options.cache = std::move(cache);
    // The system clock, because the reports are stamped in milliseconds since the epoch. Counting
    // microseconds first keeps the fraction: 1,234,567 becomes 1234.567 ms.
    options.now_ms = [] { return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) / 1000.0; };
    // Not the stage's own title: the stage window is the one found by that.
    options.title = fmt::format("{} Characters", StageTitle);
    options.mode = *mode;
    options.bubble_painter = shell.make_bubble_painter();
    auto sprites = std::make_shared<StageSprites>(std::move(options));
    if (auto started = sprites->start(); started.is_error()) {
        log("thread kobalune-sprite could not be started: {}", started.error().message);
        return nullptr;
    }
    if (*mode == platform::SpriteSurfaceMode::Shaped)
        log("stage: the characters are drawn natively in play mode (shaped: no compositing manager runs)");
    else
        log("stage: the characters are drawn natively (composited)");
    return sprites;
}

} // namespace kobalune
