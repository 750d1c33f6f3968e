#pragma once

// The log writer: one line per event on standard error,
// "[kobalune HH:MM:SS.mmm] message", local time. No levels, no file.

#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>

namespace kobalune {

/// Writes one log line. Safe from any thread; lines never interleave.
void log_line(std::string_view message);

template<typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args)
{
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

/// Whether the developer's extra lines are asked for: KOBALUNE_DEBUG_LOG is
/// set to any value that is text, the empty one included. Read at each call;
/// the worker threads read it once when they start.
bool is_debug_log_requested();

/// Formats a log line for the given local wall-clock time (exposed for tests).
std::string format_log_line(std::string_view message, int hour, int minute, int second, int millisecond);

/// Lets tests capture log lines. Pass an empty function to restore stderr.
/// The sink is called with the message only (no prefix), under the writer's lock.
void set_log_sink_for_testing(std::function<void(std::string_view)> sink);

} // namespace kobalune
