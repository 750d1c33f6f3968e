#pragma once

// How the stage windows' web views draw. A stage page is transparent and
// covers a whole work area with a few small pictures moving on it.
//
// WebKitGTK 2.50's direct (non-composited) drawing blends every update over
// the frame before it instead of replacing it, so a pixel that turns
// transparent keeps what was drawn there: every moving picture leaves a
// trail, and a toast or bubble stays until something covers its place.
// Composited drawing hands over whole frames and has neither fault; with a
// GPU it is also the cheap way. Where GL runs on the CPU, composing the
// whole work area on every frame costs about twice the CPU and three times
// the memory of drawing directly, so there the stage draws directly and the
// trails stay until a WebKitGTK with the fix is the floor.
//
// Where the characters are drawn natively the page shows only bubbles, tips,
// the mode toast and edit handles, and sits still between them: composited
// drawing then costs next to nothing while nothing moves, and leaves
// nothing behind when they go, so it is chosen there on every machine.

#include <filesystem>
#include <string_view>

namespace kobalune::platform {

enum class StageDrawing {
    Composited,
    Direct,
};

struct StageDrawingInputs {
    /// KOBALUNE_STAGE_DRAWING: "composited" or "direct" chooses; anything
    /// else (or nothing) leaves the choice to the machine.
    std::string_view forced;
    /// LIBGL_ALWAYS_SOFTWARE: Mesa was told to draw on the CPU.
    std::string_view libgl_always_software;
    /// A DRM render node (/dev/dri/renderD*) is there for a GPU to draw through.
    bool render_node = false;
    /// The characters are drawn natively: the page holds only a few small
    /// things that come and go, and is still between them.
    bool characters_native = false;
};

/// Whether GL here is drawn by the CPU. Page views (the library's) draw
/// without compositing where it is, and composited (WebKit's default) where
/// a GPU draws.
bool gl_is_software(const StageDrawingInputs& inputs);

/// Whether the folder (normally /dev/dri) holds a DRM render node.
bool has_render_node(const std::filesystem::path& dri);

/// What decides it on this machine: KOBALUNE_STAGE_DRAWING and
/// LIBGL_ALWAYS_SOFTWARE from the environment, and the render nodes in `dri`.
/// The views and the tools that must draw as they do (the page tests'
/// browser) all read it here.
StageDrawingInputs drawing_inputs_here(const std::filesystem::path& dri = "/dev/dri");

StageDrawing choose_stage_drawing(const StageDrawingInputs& inputs);

/// Whether the stage page's passing texts (bubbles, tips, the mode toast)
/// animate in a few discrete steps instead of smoothly. Composited on a GL
/// that runs on the CPU, WebKit composes the whole view on every frame a
/// text moves (well over a core for each pop or fade); in steps it composes
/// only a few frames. With a GPU, or drawn directly, they stay smooth.
bool stage_motion_stepped(const StageDrawingInputs& inputs);

std::string_view to_string(StageDrawing drawing);

} // namespace kobalune::platform
