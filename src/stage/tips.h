#pragma once

// The first-run tips: the first character a new user puts on screen shows
// three speech bubbles, one after another, teaching the basic gestures.

#include "state/app.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kobalune {

struct Tip {
    std::chrono::milliseconds wait; ///< before this tip, after the previous one
    std::string_view english;
    std::string_view turkish;
};

/// The tips in the order they come.
std::span<const Tip> first_run_tips();

using SleepFor = std::function<void(std::chrono::milliseconds)>;

/// Sends the tips to the overlay's stage ("kobalune://tip" with
/// {"overlayId","text"}), each after its wait. Ends early, for good, when a
/// tip falls due while the mode is not "edit" or the overlay is gone.
void show_tips(App& app, std::string overlay_id, bool turkish, const SleepFor& sleep);

/// Runs show_tips on a thread of its own, with real sleeps.
void start_tips(App& app, std::string overlay_id, bool turkish);

} // namespace kobalune
