#pragma once

// Turning a picture into frames. An SVG picture is drawn by the web engine
// itself, under the stage's sanitizer and page policy: a page of its own
// shows copies of the picture side by side, each held still at a time of
// its own, and one snapshot of the page gives a frame per copy. The frames
// are what the stage's web view shows at those times, pixel for pixel.
//
// A picture file (GIF, PNG, WebP, JPEG) and a frame sequence (several
// picture files shown one after the other) are decoded by the stage's own
// decoders on the same page and drawn into the drawn box as the stage's
// renderers draw them; each of their frames shows for a delay of its own.
//
// A baker is used from worker threads: each call waits for the main loop,
// which does the engine's work, so it must never be called on the main
// thread itself.

#include "base/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kobalune::platform {

/// One frame: premultiplied ARGB32 in the machine's byte order (cairo's
/// CAIRO_FORMAT_ARGB32, XRender's a8r8g8b8), rows of width * 4 bytes without padding.
struct Frame {
    int width { 0 };
    int height { 0 };
    std::string pixels;

    size_t bytes() const { return pixels.size(); }
    friend bool operator==(const Frame&, const Frame&) = default;
};

/// How one animation of a picture repeats.
struct AnimationPeriod {
    /// Milliseconds after which it looks the same again (twice the duration when it alternates).
    double period_ms { 0 };
    /// When it ends, for an animation that does not repeat for ever.
    std::optional<double> end_ms;
};

/// The media type of an SVG picture; an empty one means the same.
inline constexpr char SvgMediaType[] = "image/svg+xml";

/// Whether a media type names an SVG picture (empty included).
bool is_svg_media_type(std::string_view media_type);

/// What a baker is asked to lay out: one picture at one frame size.
struct BakeSpec {
    /// The picture's bytes, exactly as the file holds them. An SVG text is
    /// sanitized before it is shown.
    std::string art;
    /// One frame's size in device pixels.
    int width { 0 };
    int height { 0 };
    /// How many frames one snapshot gives at most (copies of the picture on
    /// the page, an atlas); 0 lets the baker choose. In WebKit a copy away
    /// from the page's corner rasterizes a few edge pixels differently (by
    /// up to 38/255 in the seed pictures), so only one copy a snapshot gives
    /// frames exactly equal to the stage's own drawing; the engine's baker
    /// chooses that. An atlas bakes two to three times faster.
    size_t batch { 0 };
    /// What the bytes are: empty or SvgMediaType for an SVG text, else
    /// "image/gif", "image/png", "image/webp" or "image/jpeg" (the page
    /// sniffs the bytes first, as the stage does). Not used for a sequence.
    std::string media_type {};
    /// A frame sequence: each picture file's bytes, in the order they show.
    /// When it is not empty, `art` and `media_type` are not used.
    std::vector<std::string> sequence {};
    /// The sequence's frame rate as the character gives it (the page keeps
    /// it within the stage's bounds).
    double sequence_fps { 12 };
};

/// One picture laid out and ready to be held at any time.
class BakeSession {
public:
    virtual ~BakeSession();
    /// Every animation of an SVG picture, as the engine reads it.
    virtual const std::vector<AnimationPeriod>& periods() const = 0;
    /// How long each frame of a picture file or a sequence shows, in
    /// milliseconds, as the stage times it: the loop runs through them in
    /// order and starts again. A still picture has one. Empty for an SVG
    /// picture, whose animations periods() describes.
    virtual const std::vector<double>& frame_delays() const = 0;
    /// The most frames one call of bake gives.
    virtual size_t batch_size() const = 0;
    /// The frames at these times (milliseconds since the picture's animations
    /// began; for a picture of frame delays, the frame showing then), in the
    /// same order. At most batch_size() times.
    virtual Result<std::vector<Frame>> bake(std::span<const double> times_ms) = 0;
};

class FrameBaker {
public:
    virtual ~FrameBaker();
    /// Loads and lays out a picture. Fails with "invalid svg" when an SVG
    /// text is not an SVG picture, with a sentence saying so when a picture
    /// file cannot be decoded or held still frame by frame, and with the
    /// engine's reason when it fails.
    virtual Result<std::unique_ptr<BakeSession>> open(const BakeSpec& spec) = 0;
};

/// What the web engine's baker needs from the program.
struct GtkFrameBakerConfig {
    /// The stage page's content-security policy, sent with the baking page.
    std::string content_security_policy;
    /// Serves a compiled-in file: path ("/bake.html") to (bytes, MIME type).
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view path)> read_app_file;
    /// Runs a function on the main loop; false once the loop has closed.
    std::function<bool(std::function<void()>)> post;
};

/// The baker of the real desktop: WebKitGTK in an off-screen window, with
/// hardware acceleration off.
std::unique_ptr<FrameBaker> make_gtk_frame_baker(GtkFrameBakerConfig config);

/// For programs without a Shell (the tools, tests and benchmarks of the
/// baker): starts GTK, runs `body` on a thread of its own while the main
/// loop runs on the calling thread, and returns what `body` returned. `body`
/// is handed the function that posts to the loop. Fails when there is no display.
Result<int> run_beside_gtk_loop(std::function<int(const std::function<bool(std::function<void()>)>& post)> body);

} // namespace kobalune::platform
