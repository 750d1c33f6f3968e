/*
 * Converts the settings record to and from JSON and brings values that parsed but are not allowed
 * back into range. Reading starts from a record full of defaults and overwrites just the entries
 * that are present, so an older or shorter file still loads. It checks types but not meaning: any
 * text passes as a theme and any 32-bit number as a frame cap. That is left to repair_settings,
 * which has to run on the record after the read.
 */
#include "model/settings.h"

#include "base/text.h"
#include "base/url.h"

#include <algorithm>

namespace kobalune {

// Both texts are fixed by build macros. They also initialise the address fields of AppSettings, so
// a missing key and a repaired address end up with the same value.
std::string default_api_base_url() { return KOBALUNE_API_BASE_URL; }
std::string default_web_base_url() { return KOBALUNE_WEB_BASE_URL; }

OrderedJson to_json(const AppSettings& s)
{
    // The nested objects are built first and moved in further down; their place in the output
    // comes from the assignment to `out`, not from the order in which they are built.
    OrderedJson shortcuts = OrderedJson::object();
    shortcuts["toggleMode"] = s.shortcuts.toggle_mode;
    shortcuts["toggleHidden"] = s.shortcuts.toggle_hidden;
    shortcuts["openLibrary"] = s.shortcuts.open_library;

    OrderedJson kinds = OrderedJson::object();
    kinds["stretch"] = s.break_buddy.kinds.stretch;
    kinds["water"] = s.break_buddy.kinds.water;
    kinds["eyes"] = s.break_buddy.kinds.eyes;

    OrderedJson buddy = OrderedJson::object();
    buddy["enabled"] = s.break_buddy.enabled;
    buddy["intervalMin"] = s.break_buddy.interval_min;
    buddy["kinds"] = std::move(kinds);
    buddy["quietWhenBusy"] = s.break_buddy.quiet_when_busy;

    OrderedJson out = OrderedJson::object();
    out["theme"] = s.theme;
    out["launchAtStartup"] = s.launch_at_startup;
    out["fpsCap"] = s.fps_cap;
    out["batterySaver"] = s.battery_saver;
    out["hideInFullscreen"] = s.hide_in_fullscreen;
    out["analyticsEnabled"] = s.analytics_enabled;
    out["apiBaseUrl"] = s.api_base_url;
    out["webBaseUrl"] = s.web_base_url;
    out["onboardingDone"] = s.onboarding_done;
    out["shortcuts"] = std::move(shortcuts);
    out["locale"] = s.locale;
    out["windowWalking"] = s.window_walking;
    out["characterInteractions"] = s.character_interactions;
    out["breakBuddy"] = std::move(buddy);
    out["autoUpdate"] = s.auto_update;
    return out;
}

} // namespace kobalune

namespace kobalune {

namespace {

// A settings entry: missing keeps the default, anything else must read.
template<typename T, typename Read>
Result<void> read_entry(const ObjectReader& reader, std::string_view key, T& target, Read read)
{
    // Success with the target untouched: it still holds the initialiser from the header, and that
    // is how a default survives a missing key.
    if (!reader.find(key))
        return {};
    // A key that is present but null gets this far and fails in the reader, so null does not mean
    // "use the default". The target is assigned only after a successful read.
    auto value = read(key);
    if (value.is_error())
        return value.release_error();
    target = std::move(value).value();
    return {};
}

Result<void> read_text(const ObjectReader& r, std::string_view key, std::string& target)
{
    return read_entry(r, key, target, [&](std::string_view k) { return r.text(k); });
}

Result<void> read_bool(const ObjectReader& r, std::string_view key, bool& target)
{
    return read_entry(r, key, target, [&](std::string_view k) { return r.boolean(k); });
}

Result<void> read_u32(const ObjectReader& r, std::string_view key, uint32_t& target)
{
    return read_entry(r, key, target, [&](std::string_view k) { return r.u32(k); });
}

// White space as the settings page trims it (Unicode), so that a shortcut
// the page would refuse as blank is not kept from the file either.
bool is_blank(const std::string& text)
{
    return trim_white_space(text).empty();
}

} // namespace

Result<AppSettings> read_app_settings(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "AppSettings"));
    AppSettings s;
    TRY_VOID(read_text(r, "theme", s.theme));
    TRY_VOID(read_bool(r, "launchAtStartup", s.launch_at_startup));
    TRY_VOID(read_u32(r, "fpsCap", s.fps_cap));
    TRY_VOID(read_bool(r, "batterySaver", s.battery_saver));
    TRY_VOID(read_bool(r, "hideInFullscreen", s.hide_in_fullscreen));
    TRY_VOID(read_bool(r, "analyticsEnabled", s.analytics_enabled));
    TRY_VOID(read_text(r, "apiBaseUrl", s.api_base_url));
    TRY_VOID(read_text(r, "webBaseUrl", s.web_base_url));
    TRY_VOID(read_bool(r, "onboardingDone", s.onboarding_done));
    // Defaults work per entry inside the nested object too: {"toggleMode": "F9"} replaces that one
    // shortcut and keeps the other two. Without the object, all three stay at their defaults.
    if (r.find("shortcuts")) {
        TRY_RESULT(shortcuts, r.object("shortcuts", "Shortcuts"));
        TRY_VOID(read_text(shortcuts, "toggleMode", s.shortcuts.toggle_mode));
        TRY_VOID(read_text(shortcuts, "toggleHidden", s.shortcuts.toggle_hidden));
        TRY_VOID(read_text(shortcuts, "openLibrary", s.shortcuts.open_library));
    }
    TRY_VOID(read_text(r, "locale", s.locale));
    TRY_VOID(read_bool(r, "windowWalking", s.window_walking));
    TRY_VOID(read_bool(r, "characterInteractions", s.character_interactions));
    if (r.find("breakBuddy")) {
        TRY_RESULT(buddy, r.object("breakBuddy", "BreakBuddy"));
        TRY_VOID(read_bool(buddy, "enabled", s.break_buddy.enabled));
        TRY_VOID(read_u32(buddy, "intervalMin", s.break_buddy.interval_min));
        if (buddy.find("kinds")) {
            TRY_RESULT(kinds, buddy.object("kinds", "BreakKinds"));
            TRY_VOID(read_bool(kinds, "stretch", s.break_buddy.kinds.stretch));
            TRY_VOID(read_bool(kinds, "water", s.break_buddy.kinds.water));
            TRY_VOID(read_bool(kinds, "eyes", s.break_buddy.kinds.eyes));
        }
        TRY_VOID(read_bool(buddy, "quietWhenBusy", s.break_buddy.quiet_when_busy));
    }
    TRY_VOID(read_bool(r, "autoUpdate", s.auto_update));
    return s;
}

std::string strip_trailing_slashes(std::string text)
{
    // back() on an empty string is undefined, hence the first test; a text made only of slashes
    // ends up empty. For example, "a/b//" becomes "a/b".
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

void repair_settings(AppSettings& s)
{
    // The comparison is exact, so "Dark" also falls back to "system".
    if (s.theme != "dark" && s.theme != "light" && s.theme != "system")
        s.theme = "system";
    if (s.locale != "tr" && s.locale != "en")
        s.locale = "tr";
    // 5 becomes 20, 50 stays and 300 becomes 120. The explicit template argument is needed because
    // the int literals would otherwise conflict with the uint32_t field in type deduction.
    s.break_buddy.interval_min = std::clamp<uint32_t>(s.break_buddy.interval_min, 20, 120);

    // A development build's addresses left in the file go back to production.
    if (s.api_base_url == "http://localhost:4000")
        s.api_base_url = default_api_base_url();
    if (s.web_base_url == "http://localhost:5173")
        s.web_base_url = default_web_base_url();

    // Snaps to the nearest of 15, 30 and 60: 22 gives 15, 23 and 45 give 30, 46 gives 60. 45 lies
    // exactly halfway between 30 and 60 and goes to the lower one. A cap of 0 becomes 15, not
    // unlimited.
    if (s.fps_cap < 23)
        s.fps_cap = 15;
    else if (s.fps_cap <= 45)
        s.fps_cap = 30;
    else
        s.fps_cap = 60;

    // Replacement comes before the slashes are stripped, so a default put in here is stripped as
    // well. Stripping first would let a default that ends in "/" through unchanged.
    if (!is_http_url(s.api_base_url))
        s.api_base_url = default_api_base_url();
    if (!is_http_url(s.web_base_url))
        s.web_base_url = default_web_base_url();
    s.api_base_url = strip_trailing_slashes(std::move(s.api_base_url));
    s.web_base_url = strip_trailing_slashes(std::move(s.web_base_url));

    // A fresh record supplies the header's defaults. Each shortcut is tested by itself and only
    // for being blank; whether the text names a usable key combination, or repeats another
    // shortcut, is not looked at here.
    Shortcuts defaults;
    if (is_blank(s.shortcuts.toggle_mode))
        s.shortcuts.toggle_mode = defaults.toggle_mode;
    if (is_blank(s.shortcuts.toggle_hidden))
        s.shortcuts.toggle_hidden = defaults.toggle_hidden;
    if (is_blank(s.shortcuts.open_library))
        s.shortcuts.open_library = defaults.open_library;
}

} // namespace kobalune
