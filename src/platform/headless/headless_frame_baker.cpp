/*
 * Opens pictures as sessions whose bakes fill whole frames with one computed value. open checks
 * the spec and hands out a session; each bake then passes the batch limit, the hold and the
 * failure budget, in that order, before it makes frames. Sessions keep their timing to themselves
 * but report to the baker that opened them, whose mutex guards the open count, the hold and the
 * failure settings.
 */
#include "platform/headless/headless_frame_baker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace kobalune::platform {

// Holds a plain reference to its baker and locks the baker's mutex even when destroyed, so the
// baker must outlive every session it opened.
class HeadlessBakeSession final : public BakeSession {
public:
    HeadlessBakeSession(HeadlessFrameBaker& baker, BakeSpec spec, size_t batch)
        : m_baker(baker)
        , m_spec(std::move(spec))
        , m_batch(batch)
    {
        // A sequence goes first, whatever the media type says. Filled delays also send bake to
        // delayed_pixel; an SVG leaves them empty and goes by pixel_at.
        if (!m_spec.sequence.empty())
            m_delays.assign(m_spec.sequence.size(), 1000 / m_spec.sequence_fps);
        else if (!is_svg_media_type(m_spec.media_type))
            m_delays = m_baker.m_options.picture_delays;
        else
            m_periods = m_baker.m_options.periods;
        std::lock_guard lock(m_baker.m_mutex);
        m_baker.m_most_open = std::max(m_baker.m_most_open, ++m_baker.m_open_now);
    }
    ~HeadlessBakeSession() override
    {
        std::lock_guard lock(m_baker.m_mutex);
        --m_baker.m_open_now;
    }

    const std::vector<AnimationPeriod>& periods() const override { return m_periods; }
    const std::vector<double>& frame_delays() const override { return m_delays; }
    size_t batch_size() const override { return m_batch; }

    Result<std::vector<Frame>> bake(std::span<const double> times_ms) override
    {
        if (times_ms.size() > m_batch)
            return Error { "more frames asked than a batch holds" };
        // Only the first time is looked at: a batch of 0, 100, 200 passes a hold, while one
        // starting at 300 waits. The wait comes before the count, so held frames are not yet
        // counted as baked.
        if (!times_ms.empty() && times_ms.front() > 0)
            m_baker.wait_unheld();
        if (auto counted = m_baker.count_bake(times_ms.size()); counted.is_error())
            return counted.release_error();
        std::vector<Frame> frames;
        for (double t : times_ms) {
            uint32_t value = m_delays.empty() ? m_baker.pixel_at(m_spec.art, t) : delayed_pixel(t);
            Frame frame { m_spec.width, m_spec.height, std::string(static_cast<size_t>(m_spec.width) * m_spec.height * 4, '\0') };
            for (size_t i = 0; i < frame.pixels.size(); i += 4)
                std::memcpy(frame.pixels.data() + i, &value, 4);
            frames.push_back(std::move(frame));
        }
        return frames;
    }

private:
    /// The value of the frame showing at `t` in the loop of the delays.
    uint32_t delayed_pixel(double t) const
    {
        double loop = 0;
        for (double delay : m_delays)
            loop += delay;
        double phase = loop > 0 ? std::fmod(t, loop) : 0;
        size_t index = 0;
        // Walks to the delay that holds the phase. With three delays of 100 and t = 250, start
        // goes 0, 100, 200 and index ends at 2; t = 300 wraps to index 0. The last index is never
        // passed.
        for (double start = 0; index + 1 < m_delays.size() && phase >= start + m_delays[index]; ++index)
            start += m_delays[index];
        // The index picks the picture here and stays out of the value, so equal pictures in a
        // sequence bake equal frames.
        if (!m_spec.sequence.empty())
            return HeadlessFrameBaker::picture_pixel(m_spec.sequence[index], 0);
        return HeadlessFrameBaker::picture_pixel(m_spec.art, index);
    }

    HeadlessFrameBaker& m_baker;
    BakeSpec m_spec;
    size_t m_batch;
    std::vector<AnimationPeriod> m_periods;
    std::vector<double> m_delays;
};

HeadlessFrameBaker::HeadlessFrameBaker()
    : HeadlessFrameBaker(Options {})
{
}

HeadlessFrameBaker::HeadlessFrameBaker(Options options)
    : m_options(std::move(options))
{
}

Result<std::unique_ptr<BakeSession>> HeadlessFrameBaker::open(const BakeSpec& spec)
{
    {
        // The lock must end with this block: the session's constructor takes the same
        // non-recursive mutex further down.
        std::lock_guard lock(m_mutex);
        if (!m_open_failure.empty())
            return Error { m_open_failure };
    }
    if (!spec.sequence.empty()) {
        for (auto& picture : spec.sequence) {
            if (picture.empty())
                return Error { "a picture of the sequence could not be decoded" };
        }
    } else if (!is_svg_media_type(spec.media_type)) {
        if (spec.art.empty())
            return Error { "the picture could not be decoded" };
    } else if (spec.art.find("<svg") == std::string::npos) {
        return Error { "invalid svg" };
    }
    if (spec.width <= 0 || spec.height <= 0)
        return Error { "cannot bake frames of no size" };
    // Reached only once the spec has passed every check, so refused opens are not counted.
    ++m_opened;
    size_t batch = spec.batch ? spec.batch : m_options.batch;
    return std::unique_ptr<BakeSession>(std::make_unique<HeadlessBakeSession>(*this, spec, batch));
}

size_t HeadlessFrameBaker::most_open() const
{
    std::lock_guard lock(m_mutex);
    return m_most_open;
}

uint32_t HeadlessFrameBaker::pixel_at(std::string_view svg_text, double t_ms) const
{
    // With a repeat of 1000 and steps of 100, t = 1250 has phase 250 and lands in step 2, just as
    // t = 250 does.
    double phase = m_options.repeat_ms > 0 ? std::fmod(t_ms, m_options.repeat_ms) : 0;
    // A time a hair below a step's start (k * step in floating point) belongs to that step.
    auto step = static_cast<uint32_t>(std::floor(phase / m_options.step_ms + 1e-6));
    uint32_t seed = static_cast<uint32_t>(std::hash<std::string_view> {}(svg_text));
    // The factor is odd, so steps below 2^24 keep distinct low 24 bits, and the xor with the seed
    // preserves that.
    uint32_t rgb = (seed ^ (step * 2654435761u)) & 0x00ffffffu;
    return 0xff000000u | rgb;
}

uint32_t HeadlessFrameBaker::picture_pixel(std::string_view bytes, size_t index)
{
    uint32_t seed = static_cast<uint32_t>(std::hash<std::string_view> {}(bytes));
    return 0xff000000u | ((seed ^ (static_cast<uint32_t>(index + 1) * 40503u)) & 0x00ffffffu);
}

void HeadlessFrameBaker::fail_opens(std::string message)
{
    std::lock_guard lock(m_mutex);
    m_open_failure = std::move(message);
}

void HeadlessFrameBaker::fail_bakes_after(std::optional<size_t> frames)
{
    std::lock_guard lock(m_mutex);
    m_bakes_left = frames;
}

void HeadlessFrameBaker::hold_later_frames(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_unheld.notify_all();
}

void HeadlessFrameBaker::wait_unheld()
{
    std::unique_lock lock(m_mutex);
    // Waiting releases the mutex, which lets hold_later_frames change the flag; the predicate puts
    // a thread back to sleep if it wakes while still held.
    m_unheld.wait(lock, [this] { return !m_held; });
}

Result<void> HeadlessFrameBaker::count_bake(size_t frames)
{
    std::lock_guard lock(m_mutex);
    // A bake is refused whole and takes nothing from the budget: with 5 left, a bake of 8 fails,
    // and a later one of 5 still succeeds.
    if (m_bakes_left) {
        if (*m_bakes_left < frames)
            return Error { "baking failed on purpose" };
        *m_bakes_left -= frames;
    }
    m_frames_baked += frames;
    return {};
}

} // namespace kobalune::platform
