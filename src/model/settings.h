#pragma once

#include "base/json.h"

#include <cstdint>
#include <string>

namespace kobalune {

/// The production addresses, set at build time.
std::string default_api_base_url();
std::string default_web_base_url();

struct Shortcuts {
    std::string toggle_mode { "CommandOrControl+Alt+L" };
    std::string toggle_hidden { "CommandOrControl+Alt+H" };
    std::string open_library { "CommandOrControl+Alt+O" };
};

struct BreakKinds {
    bool stretch { true };
    bool water { true };
    bool eyes { true };
};

struct BreakBuddy {
    bool enabled { false };
    uint32_t interval_min { 50 };
    BreakKinds kinds;
    bool quiet_when_busy { true };
};

/// The user's settings, kept in settings.json.
struct AppSettings {
    std::string theme { "system" };
    bool launch_at_startup { false };
    uint32_t fps_cap { 30 };
    bool battery_saver { true };
    bool hide_in_fullscreen { true };
    bool analytics_enabled { true };
    std::string api_base_url { default_api_base_url() };
    std::string web_base_url { default_web_base_url() };
    bool onboarding_done { false };
    Shortcuts shortcuts;
    std::string locale { "tr" };
    bool window_walking { true };
    bool character_interactions { true };
    BreakBuddy break_buddy;
    bool auto_update { true };
};

/// The record as JSON, every key in field order.
OrderedJson to_json(const AppSettings& settings);

/// Reads settings.json's object. A missing key keeps its default (also
/// inside the nested records); a repeated key, a wrong type or null rejects
/// the record; fpsCap and intervalMin must be integers within 32 bits.
Result<AppSettings> read_app_settings(const JsonDocument& document, const Json& value);

/// The load-time repair of values that parsed but are not allowed.
void repair_settings(AppSettings& settings);

/// Removes every trailing "/".
std::string strip_trailing_slashes(std::string text);

} // namespace kobalune
