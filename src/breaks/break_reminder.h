#pragma once

// Break reminders: one of the characters on screen tells the user to stretch,
// drink water or rest their eyes. The housekeeping loop decides when one is
// due; this module picks the kind, the speaker and the line, tells the
// speaker's stage window, and restarts the break timer.

#include "state/app.h"
#include "base/json.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

/// The lines a character definition has for a language and a kind: the
/// strings of `lines[lang][kind]`, in order (other elements skipped, empty
/// strings kept); empty when any level is missing or of another type.
std::vector<std::string> break_lines(const Json& definition, std::string_view lang, std::string_view kind);

/// The built-in lines of a kind ("stretch", "water", "eyes") in a language
/// ("en", else Turkish).
std::vector<std::string> builtin_break_lines(std::string_view lang, std::string_view kind);

/// Shows one reminder now. `test` reminders use every kind when none is
/// enabled. Fails with "no reminder kinds enabled", "no character on screen"
/// or "stage not ready", and then changes nothing but the kind rotation.
Result<void> show_break_reminder(App& app, bool test);

/// Postpones the next reminder by `minutes` (clamped to 1..120; a non-finite
/// value counts as 1) and returns the minutes used.
double break_snooze(App& app, double minutes);

} // namespace kobalune
