#pragma once

// The library window: opened on request, created when missing, and fed the
// events addressed to its page once that page is ready for them.

#include "state/app.h"
#include "base/json.h"
#include "model/windows.h"

#include <optional>
#include <string>
#include <string_view>

namespace kobalune {

/// Shows the library window, creating it when it does not exist, and sends
/// the page the view when one is given. Runs on the blocking pool; reports
/// nothing (failures are logged).
void open_library(App& app, std::optional<std::string> view = std::nullopt);

/// Sends an event to the library page now when it is ready, otherwise queues it.
void emit_to_library(App& app, std::string event, Json payload);

/// Marks the library page ready and sends every queued event in order.
void flush_library_queue(App& app);

/// The shell's window-event hook: the library window's destruction clears readiness.
void on_window_event(App& app, const std::string& label, platform::WindowEvent event);

/// Starts the short wait after which a page that asked for the state is
/// treated as ready (400 ms).
void start_library_ready_fallback(App& app);

} // namespace kobalune
