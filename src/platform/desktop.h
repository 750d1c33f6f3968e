#pragma once

// What the stage windows need of the desktop beside the monitors: the
// native windows themselves, the pointer with its button, and the other
// programs' windows that characters can walk on.

#include "platform/monitors.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kobalune::platform {

/// A native window (the X window id); 0 is no window.
using NativeWindow = uint64_t;

/// A stage window: undecorated, transparent, never focused, out of the
/// taskbar, over one display's work area.
struct StageWindowSpec {
    std::string label;
    std::string page; ///< "/stage.html"
    std::string title;
    PhysRect rect; ///< where it goes, in physical pixels
    double scale { 1 }; ///< physical pixels per logical pixel of the page
    bool keep_above { false }; ///< the "top" layer
    /// The characters are drawn natively below the window: its page shows
    /// only what comes and goes (bubbles, tips, the toast, edit handles).
    bool characters_native { false };
};

/// The pointer and whether the left button is held.
struct PointerState {
    PhysPoint position;
    bool left_button_down { false };
};

/// What kind of window the window manager says it is.
enum class DesktopWindowKind {
    Normal,
    Dialog,
    Tool, ///< utility, toolbar, menu, splash or notification
    Dock,
    Desktop,
};

/// One top-level window of another program (or of ours), as the desktop
/// describes it. The program decides from these facts which windows carry
/// characters and which hide the edges below them.
struct DesktopWindow {
    NativeWindow handle { 0 };
    bool viewable { false }; ///< mapped and on screen
    bool minimized { false }; ///< iconified or hidden by the window manager
    bool on_other_desktop { false };
    std::optional<PhysRect> frame; ///< the visible frame, decorations included
    DesktopWindowKind kind { DesktopWindowKind::Normal };
    bool skip_taskbar { false };
    bool maximized { false }; ///< maximised both ways, or full-screen
    bool passes_input { false }; ///< its input region is empty
    bool own_process { false };
    size_t title_length { 0 };
};

} // namespace kobalune::platform
