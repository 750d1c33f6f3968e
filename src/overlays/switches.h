#pragma once

// The three switches that act on every overlay at once: the mode ("edit",
// where overlays take the pointer, or "play", where clicks pass through),
// hiding every stage window, and pausing every animation. Each change is
// published with a broadcast, which also refreshes the flags that the
// worker threads read.

#include "state/app.h"
#include "base/result.h"

#include <string_view>

namespace kobalune {

/// Sets the mode; anything but exactly "edit" or "play" fails with "mode
/// must be edit or play" and changes nothing. Saved.
Result<void> set_mode(App& app, std::string_view mode);

/// Hides or shows every stage window. Not saved: every start shows them.
void set_hidden(App& app, bool hidden);

/// Flips the hidden switch (tray menu and shortcut). The read and the write
/// are one hold of the lock, so two quick toggles never collapse into one.
void toggle_hidden(App& app);

/// Pauses or resumes every overlay's animation. Saved.
void set_all_paused(App& app, bool paused);

} // namespace kobalune
