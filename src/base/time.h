#pragma once

#include <chrono>
#include <string>

namespace kobalune {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

/// RFC 3339 UTC text with exactly three fraction digits and "Z":
/// "2026-12-15T19:22:18.123Z". Milliseconds are truncated, not rounded.
std::string format_rfc3339_utc(SystemTime time);

/// The current time as format_rfc3339_utc gives it.
std::string now_rfc3339_utc();

} // namespace kobalune
