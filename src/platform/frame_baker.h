#pragma once

// Turning a picture into frames. An SVG picture is drawn by the web engine
// itself, under the stage's sanitizer and page policy: a page of its own
// shows copies of the picture side by side, each held still at a time of
// its own, and one snapshot of the page gives a frame per copy. The frames
// are what the stage's web view shows at those times, pixel for pixel.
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

/// What a baker is asked to lay out: one picture at one frame size.
struct BakeSpec {
    /// The picture's text, exactly as the file holds it; it is sanitized before it is shown.
    std::string svg_text;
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
};

/// One picture laid out and ready to be held at any time.
class BakeSession {
public:
    virtual ~BakeSession();
    /// Every animation of the picture, as the engine reads it.
    virtual const std::vector<AnimationPeriod>& periods() const = 0;
    /// The most frames one call of bake gives.
    virtual size_t batch_size() const = 0;
    /// The frames at these times (milliseconds since the picture's animations
    /// began), in the same order. At most batch_size() times.
    virtual Result<std::vector<Frame>> bake(std::span<const double> times_ms) = 0;
};

class FrameBaker {
public:
    virtual ~FrameBaker();
    /// Loads and lays out a picture. Fails with "invalid svg" when the text
    /// is not an SVG picture, and with the engine's reason when it fails.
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
