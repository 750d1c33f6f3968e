/*
 * Bakes pictures into strips of frames and keeps them in memory and as files. A request is
 * answered from m_entries, then from the file, and otherwise by baking the first frame on the
 * caller's thread and queueing a Job; one worker thread bakes the rest and writes the file.
 * m_mutex guards the entries, the jobs and the flags, while m_open_mutex, taken before it, lets
 * one caller at a time load or start a strip. Strips are shared pointers, and a count above one
 * marks a strip as in use and keeps it from being evicted.
 */
#include "frames/frame_cache.h"

#include "base/fs.h"
#include "base/log.h"
#include "frames/frame_file.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <malloc.h>
#include <numeric>
#include <span>
#include <sodium.h>
#include <pthread.h>
#include <unistd.h>

namespace kobalune::frames {

namespace fs = std::filesystem;

namespace {

// The length is in bytes and may not exceed the 32 of the buffer; the text is twice as long. For
// 16 bytes the string has 33 places, because sodium_bin2hex also writes a closing zero, which
// pop_back then removes to leave 32 digits.
std::string hex_hash(std::string_view bytes, size_t length)
{
    [[maybe_unused]] static const bool ready = sodium_init() >= 0;
    unsigned char hash[32];
    crypto_generichash(hash, length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    std::string hex(length * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash, length);
    hex.pop_back();
    return hex;
}

constexpr char FileSuffix[] = ".frames";
constexpr auto TouchSpacing = std::chrono::hours(1);

std::string loop_sentence(const LoopPlan& plan, const FrameCacheOptions& options)
{
    if (plan.kind == LoopPlan::Kind::Ends)
        return "the picture's animations end instead of repeating, so its frames are not baked";
    if (plan.loop_ms)
        return fmt::format("the picture repeats only after {:.1f} s, longer than the {:.0f} s a loop may last, so its frames are not baked",
            static_cast<double>(*plan.loop_ms) / 1000, options.max_loop_ms / 1000);
    return fmt::format("the picture repeats only after more than a day, so its frames are not baked");
}

// The empty text belongs to the kinds that can be baked; start_baking asks for a sentence only
// after ruling those out.
std::string timeline_sentence(const FrameTimeline& timeline, size_t frames, const FrameCacheOptions& options)
{
    switch (timeline.kind) {
    case FrameTimeline::Kind::TooLong:
        return fmt::format("the picture's frames last {:.1f} s before they repeat, longer than the {:.0f} s a loop may last, so its frames are not baked",
            timeline.loop_ms / 1000, options.max_loop_ms / 1000);
    case FrameTimeline::Kind::TooMany:
        return fmt::format("the picture has {} frames, more than the {} of a loop, so its frames are not baked", frames, options.max_loop_frames);
    case FrameTimeline::Kind::Unreadable:
        return "the picture's frames have no readable delays, so its frames are not baked";
    default:
        return {};
    }
}

/// What names a picture's content in its key: an SVG text by itself (as
/// strips were always named), anything else with what says how it shows.
std::string content_identity(const FrameRequest& request)
{
    // A sequence takes precedence over the single picture. Each member enters as a hash of fixed
    // length on its own line, so the pictures "ab" and "c" cannot be confused with "a" and "bc".
    // The rate is included because the same pictures at another rate make another strip.
    if (!request.sequence.empty()) {
        std::string identity = fmt::format("sequence\n{}\n", request.sequence_fps);
        for (auto& picture : request.sequence)
            identity += hex_hash(picture, 16) + "\n";
        return identity;
    }
    if (platform::is_svg_media_type(request.media_type))
        return request.art;
    return request.media_type + "\n" + request.art;
}

} // namespace

// Every field of the key must show in the name, since a file is found by name alone and
// load_or_bake checks only its size in pixels. A 120 by 80 picture at scale 1.5 ends in
// "-120x80-s150.frames".
std::string FrameKey::file_name() const
{
    // The state is any text: it enters the name as a hash.
    return fmt::format("{}-{}-{}x{}-s{}{}", content_hash, hex_hash(state, 8), width, height, scale_percent, FileSuffix);
}

FrameKey frame_key(const FrameRequest& request)
{
    // A scale that is zero, negative, infinite or not a number counts as 1. Sizes become whole
    // device pixels, at least one: 33 at scale 1.5 is 49.5 and becomes 50, and 0.2 at scale 1
    // rounds to 0 and is raised to 1.
    double scale = request.scale > 0 && std::isfinite(request.scale) ? request.scale : 1;
    auto device = [scale](double logical) { return static_cast<int>(std::max(1.0, std::round(logical * scale))); };
    return { hex_hash(content_identity(request), 16), request.state, device(request.width), device(request.height), static_cast<int>(std::lround(scale * 100)) };
}

size_t FrameCacheOptions::max_animation_frames() const
{
    double fps = frames_per_second > 0 && std::isfinite(frames_per_second) ? frames_per_second : ArtFramesPerSecond;
    // The small addend keeps a product that lands a hair below a whole number from losing a frame.
    // A limit of 10000 ms at 30 frames per second gives 300, which max_loop_frames may lower
    // further; the result is at least 1.
    double frames = std::floor(max_loop_ms * fps / 1000 + 1e-9);
    return frames >= 1 ? std::min(max_loop_frames, static_cast<size_t>(frames)) : 1;
}

bool is_bakeable_media_type(std::string_view media_type)
{
    return platform::is_svg_media_type(media_type) || media_type == "image/gif" || media_type == "image/png" || media_type == "image/webp"
        || media_type == "image/jpeg";
}

FrameCache::FrameCache(FrameCacheOptions options, platform::FrameBaker& baker)
    : m_options(std::move(options))
    , m_baker(baker)
    , m_debug(is_debug_log_requested())
{
    m_thread = std::thread([this] {
        // Linux takes thread names of at most 15 characters, and this one has exactly 15. A longer
        // name would be refused and leave the thread without it.
        pthread_setname_np(pthread_self(), "kobalune-frames");
        bake_loop();
    });
}

FrameCache::~FrameCache()
{
    {
        // The flag is set under the mutex so that the worker cannot miss it between testing its
        // condition and going to sleep. The join then waits for the batch being baked, not for the
        // whole queue.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

Result<std::shared_ptr<const FrameStrip>> FrameCache::frames(const FrameRequest& request)
{
    // Written as a negated comparison so that a size that is not a number is refused too.
    if (!(request.width > 0) || !(request.height > 0))
        return Error { "a picture of no size has no frames" };
    if (request.sequence.empty() && !is_bakeable_media_type(request.media_type))
        return Error { fmt::format("pictures of the type {} are not baked into frames", request.media_type) };
    FrameKey key = frame_key(request);
    {
        std::lock_guard lock(m_mutex);
        // A strip whose pixels its holders let go is read again from its file.
        if (auto it = m_entries.find(key); it != m_entries.end() && it->second.strip->has_pixels()) {
            // The counter serves as a clock: it grows with each use, so the entry with the
            // smallest value is the one unused for longest.
            it->second.last_use = ++m_uses;
            touch(key, it->second);
            return std::shared_ptr<const FrameStrip>(it->second.strip);
        }
    }
    // Opening is serialised by its own mutex, so two requests for one key do not both bake it.
    // m_mutex is free meanwhile, so strips already in memory are still served and the worker can
    // go on. Always take this one first.
    std::lock_guard open_lock(m_open_mutex);
    {
        // Another caller may have opened it while this one waited.
        std::lock_guard lock(m_mutex);
        if (auto it = m_entries.find(key); it != m_entries.end() && it->second.strip->has_pixels()) {
            it->second.last_use = ++m_uses;
            return std::shared_ptr<const FrameStrip>(it->second.strip);
        }
    }
    auto strip = load_or_bake(key, request);
    if (strip.is_error())
        return strip.release_error();
    return std::shared_ptr<const FrameStrip>(std::move(*strip));
}

Result<std::shared_ptr<FrameStrip>> FrameCache::load_or_bake(const FrameKey& key, const FrameRequest& request)
{
    fs::path path = m_options.folder / key.file_name();
    // A file that cannot be read is not an error here: it usually just does not exist yet, and the
    // picture is baked.
    if (auto bytes = read_file(path); !bytes.is_error()) {
        auto strip = decode_strip(*bytes);
        // The file holds the frames packed; a holder of unpacked frames gets them so.
        bool usable = !strip.is_error() && (*strip)->width() == key.width && (*strip)->height() == key.height
            && (m_options.pack_pixels || (*strip)->unpack_pixels());
        if (usable) {
            if (m_debug)
                log("frames: read {} ({} frames, {} KiB of pixels)", key.file_name(), (*strip)->distinct_count(), (*strip)->bytes() >> 10);
            (*strip)->mark_stored();
            std::lock_guard lock(m_mutex);
            // This creates the entry or takes over one whose strip lost its pixels; whoever still
            // holds the old strip keeps it.
            auto& entry = m_entries[key];
            entry.strip = *strip;
            entry.last_use = ++m_uses;
            touch(key, entry);
            // The local pointer is a second reference to the new strip, so making room cannot
            // evict the very strip about to be returned.
            keep_to_budget();
            return *strip;
        }
        // A damaged file, or one of an earlier format, is baked again and replaced.
        std::string reason = "its frames do not unpack";
        if (strip.is_error())
            reason = strip.error().message;
        else if ((*strip)->width() != key.width || (*strip)->height() != key.height)
            reason = "of another size";
        log("the frames file {} is unusable ({}); the picture is baked again", key.file_name(), reason);
    }
    return start_baking(key, request);
}

Result<std::shared_ptr<FrameStrip>> FrameCache::start_baking(const FrameKey& key, const FrameRequest& request)
{
    // The baker gets the size in device pixels from the key, not the logical size of the request.
    platform::BakeSpec spec { request.art, key.width, key.height, 0, request.media_type, request.sequence, request.sequence_fps };
    if (m_debug)
        log("frames: baking {}", key.file_name());
    auto session = m_baker.open(spec);
    if (session.is_error())
        return session.release_error();
    Job job { key, nullptr, nullptr, {}, {}, 0 };
    double loop_ms = 0;
    if (const auto& delays = (*session)->frame_delays(); !delays.empty()) {
        // The picture's own delays, not the art's frame rate: a frame shown
        // for 20 ms is the picture's, and two ticks for it would slow it down.
        FrameTimeline timeline = plan_frame_timeline(delays, m_options.max_loop_ms, m_options.max_loop_frames);
        if (timeline.kind != FrameTimeline::Kind::Still && timeline.kind != FrameTimeline::Kind::Repeats)
            return Error { timeline_sentence(timeline, delays.size(), m_options) };
        loop_ms = timeline.loop_ms;
        job.repeats = timeline.spans;
        // Each picture frame is baked once, at the middle of its own time, well away from the
        // moments where one frame changes to the next.
        for (size_t i = 0; i < job.repeats.size(); ++i)
            job.times.push_back(frame_middle_ms(delays, i));
    } else {
        LoopPlan plan = plan_loop((*session)->periods(), m_options.frames_per_second, m_options.max_animation_frames());
        if (plan.kind == LoopPlan::Kind::Ends || plan.kind == LoopPlan::Kind::TooLong)
            return Error { loop_sentence(plan, m_options) };
        loop_ms = plan.loop_ms ? static_cast<double>(*plan.loop_ms) : 0;
        for (size_t i = 0; i < plan.frames; ++i)
            job.times.push_back(frame_time_ms(plan, i));
        job.repeats.assign(job.times.size(), 1);
    }
    // The strip counts its frames with repeats, while the baker is asked once per time. Spans of 1
    // and 2 make a strip of 3 frames from 2 bakes.
    size_t frame_count = std::accumulate(job.repeats.begin(), job.repeats.end(), size_t(0));
    auto strip = std::make_shared<FrameStrip>(key.width, key.height, loop_ms, frame_count);
    // The first frame is baked before returning, so the caller has something to show at once, and
    // a picture that cannot be baked fails here with an error instead of later in the worker.
    auto first = (*session)->bake({ job.times.data(), 1 });
    if (first.is_error())
        return first.release_error();
    if (first->size() != 1 || first->front().width != key.width || first->front().height != key.height)
        return Error { "the baker gave frames of another size" };
    strip->append(std::move(first->front()), job.repeats.front());
    job.next = 1;
    job.strip = strip;
    // A strip of one picture is already complete, and its session closes on return. Its job is
    // queued all the same, because the worker is what packs the strip and writes its file.
    if (!strip->is_complete())
        job.session = std::move(*session);

    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[key];
    entry.strip = strip;
    entry.last_use = ++m_uses;
    // An unfinished job thus carries either its open session or the spec from which finish opens
    // one again. The test and the push below share one hold of the lock, so the worker cannot
    // change the answer in between.
    if (job.session && (m_baking || !m_jobs.empty())) {
        // Another strip bakes first: this one's view closes until its turn.
        job.session.reset();
        job.spec = std::move(spec);
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_all();
    keep_to_budget();
    return strip;
}

void FrameCache::bake_loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set in the same hold of the lock that takes the job, so wait_idle cannot see an
            // empty queue while a job is in hand.
            m_baking = true;
        }
        finish(job);
        // The job's reference to the strip must go before the budget is checked, or the strip just
        // finished would count as in use and could not be evicted.
        job = {};
        {
            std::lock_guard lock(m_mutex);
            m_baking = false;
            keep_to_budget();
        }
        m_idle.notify_all();
    }
    // Jobs left at the end are dropped; their sessions close here.
    std::deque<Job> left;
    {
        std::lock_guard lock(m_mutex);
        // The jobs are swapped out under the lock but destroyed after it, so closing their
        // sessions does not hold up other callers.
        left.swap(m_jobs);
    }
    left.clear();
    m_idle.notify_all();
}

void FrameCache::finish(Job& job)
{
    auto& strip = *job.strip;
    auto forget = [&] {
        // The next request opens the picture again.
        std::lock_guard lock(m_mutex);
        // The entry goes only if it still holds this job's strip; the key may have been given
        // another one since. Callers that already hold the unfinished strip keep the frames baked
        // so far.
        if (auto it = m_entries.find(job.key); it != m_entries.end() && it->second.strip == job.strip)
            m_entries.erase(it);
    };
    if (!job.session && !strip.is_complete()) {
        auto session = m_baker.open(job.spec);
        if (session.is_error()) {
            log("baking the frames of {} stopped after {} of {}: {}", job.key.file_name(), strip.baked_count(), strip.frame_count(), session.error().message);
            forget();
            return;
        }
        job.session = std::move(*session);
    }
    if (job.session) {
        // A batch size of zero is raised to one, since otherwise the loop below would never
        // advance.
        size_t batch = std::max<size_t>(1, job.session->batch_size());
        while (!strip.is_complete() && job.next < job.times.size()) {
            {
                // Looking at the flag between batches keeps the wait at shutdown to one batch. The
                // unfinished strip is not written.
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
            }
            // The last batch may be shorter: with 10 times, the first already baked, and a batch
            // of 4, the counts are 4, 4 and 1.
            size_t count = std::min(batch, job.times.size() - job.next);
            auto frames = job.session->bake(std::span(job.times).subspan(job.next, count));
            // The whole batch is checked before any of it is appended, so a wrong count or size
            // adds nothing to the strip.
            bool sized = !frames.is_error() && frames->size() == count
                && std::all_of(frames->begin(), frames->end(), [&](auto& f) { return f.width == strip.width() && f.height == strip.height(); });
            if (!sized) {
                log("baking the frames of {} stopped after {} of {}: {}", job.key.file_name(), strip.baked_count(), strip.frame_count(),
                    frames.is_error() ? frames.error().message : "the baker gave frames of another size");
                forget();
                return;
            }
            for (auto& frame : *frames)
                strip.append(std::move(frame), job.repeats[job.next++]);
        }
        job.session.reset();
    }
    // Packed first: the file holds the frames as the strip keeps them.
    pack(strip);
    // From here on a failure is only logged: the strip stays usable in memory but is not marked as
    // stored.
    if (auto made = ensure_private_dir(m_options.folder); made.is_error()) {
        log("the frames folder cannot be made: {}", made.error().message);
        return;
    }
    fs::path path = m_options.folder / job.key.file_name();
    fs::path temp = path;
    // The process id keeps two running processes from writing to the same temporary file.
    // remove_unused_frames recognises this ending, so leftovers of a broken write are cleared in
    // time.
    temp += fmt::format(".tmp-{}", ::getpid());
    auto written = atomic_write(path, temp, encode_strip(strip));
    if (written.is_error()) {
        log("writing the frames file {}: {}", job.key.file_name(), written.error().message);
        return;
    }
    strip.mark_stored();
    if (m_debug)
        log("frames: wrote {} ({} frames)", job.key.file_name(), strip.distinct_count());
}

void FrameCache::pack(const FrameStrip& strip)
{
    if (!m_options.pack_pixels || !strip.pack_pixels())
        return;
    // The unpacked pixels were large blocks in the middle of the heap: without
    // this the allocator keeps them in the program's memory.
    malloc_trim(0);
}

std::vector<std::string> remove_unused_frames(const fs::path& folder, fs::file_time_type now, std::chrono::hours unused_after,
    const std::vector<std::string>& held)
{
    // The files of strips in use are given the present time first, so the scan below finds them
    // fresh. A strip without a file yet makes this fail, which is ignored.
    std::error_code error;
    for (auto& name : held)
        fs::last_write_time(folder / name, now, error);

    std::vector<std::string> gone;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error))
            continue;
        std::string name = it->path().filename().string();
        bool ours = name.ends_with(FileSuffix) || name.find(std::string(FileSuffix) + ".tmp-") != std::string::npos;
        if (!ours)
            continue;
        auto written = it->last_write_time(entry_error);
        // The file time stands for the last use. With a limit of 48 hours, a file 47 hours old
        // stays and one exactly 48 hours old goes; a time in the future also counts as fresh.
        if (entry_error || now - written < unused_after)
            continue;
        if (fs::remove(it->path(), entry_error))
            gone.push_back(name);
    }
    return gone;
}

size_t FrameCache::remove_unused(fs::file_time_type now)
{
    std::vector<std::string> held;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_entries) {
            // The cache's own reference is one; anyone else's makes the strip in use.
            if (entry.strip.use_count() > 1)
                held.push_back(key.file_name());
        }
    }
    // The folder is worked through without the lock, so requests are not held up by the disk.
    auto gone = remove_unused_frames(m_options.folder, now, m_options.unused_after, held);
    if (!gone.empty()) {
        std::lock_guard lock(m_mutex);
        // The count is tested again because a caller may have taken the strip in the meantime.
        // Dropping an entry together with its file lets the next request bake the picture and
        // write the file anew.
        std::erase_if(m_entries, [&](auto& item) {
            return item.second.strip.use_count() == 1 && item.second.strip->is_complete()
                && std::find(gone.begin(), gone.end(), item.first.file_name()) != gone.end();
        });
    }
    return gone.size();
}

size_t FrameCache::memory_bytes() const
{
    std::lock_guard lock(m_mutex);
    size_t total = 0;
    for (auto& [key, entry] : m_entries)
        total += entry.strip->bytes();
    return total;
}

void FrameCache::wait_idle()
{
    std::unique_lock lock(m_mutex);
    // Stopping also ends the wait, so a return does not prove that every job was done.
    m_idle.wait(lock, [this] { return m_stopping || (m_jobs.empty() && !m_baking); });
}

// Call with m_mutex held. With a budget of 100 and unheld strips of 60 (used at 3) and 50 (used at
// 5) beside a held one of 40, the total of 150 drops to 90 once the 60 goes, and the loop ends.
// The total can stay above the budget when all that remains is in use or still baking.
void FrameCache::keep_to_budget()
{
    size_t total = 0;
    for (auto& [key, entry] : m_entries)
        total += entry.strip->bytes();
    while (total > m_options.memory_budget_bytes) {
        // A strip still baking is written when it completes, so only complete ones may go.
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            auto& entry = it->second;
            if (entry.strip.use_count() > 1 || !entry.strip->is_complete())
                continue;
            if (oldest == m_entries.end() || entry.last_use < oldest->second.last_use)
                oldest = it;
        }
        if (oldest == m_entries.end())
            return;
        total -= oldest->second.strip->bytes();
        m_entries.erase(oldest);
    }
}

void FrameCache::touch(const FrameKey& key, Entry& entry)
{
    auto now = fs::file_time_type::clock::now();
    // Hits come often, so the file time is renewed at most once an hour. It can lag behind the
    // real last use by that much, so unused_after has to be longer.
    if (now - entry.touched < TouchSpacing)
        return;
    std::error_code error;
    fs::last_write_time(m_options.folder / key.file_name(), now, error);
    // The time is noted only on success, so a strip whose file is not written yet is tried again
    // at its next use.
    if (!error)
        entry.touched = now;
}

} // namespace kobalune::frames
