#pragma once

// Changing the settings through the one validated path, and storing the
// account that the library window hands over.

#include "state/app.h"
#include "base/json.h"

#include <optional>
#include <string>

namespace kobalune {

struct ShortcutsPatch {
    std::optional<std::string> toggle_mode;
    std::optional<std::string> toggle_hidden;
    std::optional<std::string> open_library;
};

struct BreakKindsPatch {
    std::optional<bool> stretch;
    std::optional<bool> water;
    std::optional<bool> eyes;
};

struct BreakBuddyPatch {
    std::optional<bool> enabled;
    std::optional<double> interval_min;
    std::optional<BreakKindsPatch> kinds;
    std::optional<bool> quiet_when_busy;
};

/// Any subset of the settings; an absent entry stays as it is.
struct SettingsPatch {
    std::optional<std::string> theme;
    std::optional<bool> launch_at_startup;
    std::optional<double> fps_cap;
    std::optional<bool> battery_saver;
    std::optional<bool> hide_in_fullscreen;
    std::optional<bool> analytics_enabled;
    std::optional<std::string> api_base_url;
    std::optional<std::string> web_base_url;
    std::optional<bool> onboarding_done;
    std::optional<ShortcutsPatch> shortcuts;
    std::optional<std::string> locale;
    std::optional<bool> window_walking;
    std::optional<bool> character_interactions;
    std::optional<BreakBuddyPatch> break_buddy;
    std::optional<bool> auto_update;
};

/// Reads a patch; a key that is missing or null is absent, a wrong type fails.
Result<SettingsPatch> read_settings_patch(const JsonDocument& document, const Json& value);

/// Validates and applies a patch, then carries out what the change implies
/// (launch at login, clearing the usage queue, shortcuts, save, broadcast).
/// A patch with a bad server address is refused and changes nothing.
Result<AppSettings> apply_settings_patch(App& app, const SettingsPatch& patch);

/// fpsCap as the settings page sends it, snapped to 15, 30 or 60.
uint32_t snap_fps_cap(double value);
/// intervalMin clamped to 20..120 and rounded half away from zero.
uint32_t clamp_interval_min(double value);

/// Replaces the account, saves it and tells the library window.
void set_account(App& app, AccountState account);

} // namespace kobalune
