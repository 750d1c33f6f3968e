/*
 * Reads a settings patch from JSON, applies it to the shared state and carries out its side
 * effects. read_settings_patch only checks types; apply_settings_patch checks values, writes them
 * under one state lock and notes what changed. The autostart switch, the analytics queue, the
 * shortcuts, the save and the broadcast follow after that lock is released. set_account stores the
 * account in the same state, with its own save and notice.
 */
#include "commands/settings.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/url.h"
#include "menus/shortcuts.h"
#include "overlays/broadcast.h"
#include "platform/autostart.h"
#include "updates/update.h"

#include <cmath>

namespace kobalune {

namespace {

// Small readers for patch entries: missing or null means absent.
Result<std::optional<BreakKindsPatch>> read_kinds(const ObjectReader& parent)
{
    // An absent group gives an empty optional, while an empty object gives a patch with three
    // absent flags. Both leave the kinds as they are.
    TRY_RESULT(reader, parent.optional_object("kinds", "BreakKindsPatch"));
    if (!reader)
        return std::optional<BreakKindsPatch>();
    BreakKindsPatch kinds;
    TRY_RESULT(stretch, reader->optional_boolean("stretch"));
    TRY_RESULT(water, reader->optional_boolean("water"));
    TRY_RESULT(eyes, reader->optional_boolean("eyes"));
    kinds.stretch = stretch;
    kinds.water = water;
    kinds.eyes = eyes;
    return std::optional<BreakKindsPatch>(kinds);
}

// Bad shortcuts are ignored, not refused: an absent, blank or overlong text leaves the entry
// untouched and the rest of the patch still applies.
void set_shortcut_if_valid(const std::optional<std::string>& value, std::string& entry)
{
    if (!value)
        return;
    std::string trimmed = trim_white_space(*value);
    // The limit applies after trimming and counts bytes: " Ctrl+K " is stored as "Ctrl+K", and 65
    // bytes are skipped.
    if (!trimmed.empty() && trimmed.size() <= 64)
        entry = std::move(trimmed);
}

} // namespace

// Fails at the first entry of a wrong type, and since nothing is applied here, such a patch has no
// effect at all. Ranges and known words are left to apply_settings_patch.
Result<SettingsPatch> read_settings_patch(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "SettingsPatch"));
    SettingsPatch p;
    TRY_RESULT(theme, r.optional_text("theme"));
    TRY_RESULT(launch, r.optional_boolean("launchAtStartup"));
    TRY_RESULT(fps, r.optional_number("fpsCap"));
    TRY_RESULT(battery, r.optional_boolean("batterySaver"));
    TRY_RESULT(fullscreen, r.optional_boolean("hideInFullscreen"));
    TRY_RESULT(analytics, r.optional_boolean("analyticsEnabled"));
    TRY_RESULT(api, r.optional_text("apiBaseUrl"));
    TRY_RESULT(web, r.optional_text("webBaseUrl"));
    TRY_RESULT(onboarding, r.optional_boolean("onboardingDone"));
    TRY_RESULT(shortcuts, r.optional_object("shortcuts", "ShortcutsPatch"));
    if (shortcuts) {
        ShortcutsPatch s;
        TRY_RESULT(mode, shortcuts->optional_text("toggleMode"));
        TRY_RESULT(hidden, shortcuts->optional_text("toggleHidden"));
        TRY_RESULT(library, shortcuts->optional_text("openLibrary"));
        s.toggle_mode = std::move(mode);
        s.toggle_hidden = std::move(hidden);
        s.open_library = std::move(library);
        p.shortcuts = std::move(s);
    }
    TRY_RESULT(locale, r.optional_text("locale"));
    TRY_RESULT(walking, r.optional_boolean("windowWalking"));
    TRY_RESULT(interactions, r.optional_boolean("characterInteractions"));
    TRY_RESULT(buddy, r.optional_object("breakBuddy", "BreakBuddyPatch"));
    if (buddy) {
        BreakBuddyPatch b;
        TRY_RESULT(enabled, buddy->optional_boolean("enabled"));
        TRY_RESULT(interval, buddy->optional_number("intervalMin"));
        TRY_RESULT(kinds, read_kinds(*buddy));
        TRY_RESULT(quiet, buddy->optional_boolean("quietWhenBusy"));
        b.enabled = enabled;
        b.interval_min = interval;
        b.kinds = kinds;
        b.quiet_when_busy = quiet;
        p.break_buddy = b;
    }
    TRY_RESULT(update, r.optional_boolean("autoUpdate"));
    p.theme = std::move(theme);
    p.launch_at_startup = launch;
    p.fps_cap = fps;
    p.battery_saver = battery;
    p.hide_in_fullscreen = fullscreen;
    p.analytics_enabled = analytics;
    p.api_base_url = std::move(api);
    p.web_base_url = std::move(web);
    p.onboarding_done = onboarding;
    p.locale = std::move(locale);
    p.window_walking = walking;
    p.character_interactions = interactions;
    p.auto_update = update;
    return p;
}

// The limits are the midpoints between the steps, and a midpoint goes up: 22 gives 15, 22.5 gives
// 30, 44 gives 30 and 45 gives 60.
uint32_t snap_fps_cap(double value)
{
    // Written as a negated comparison because each comparison with NaN is false, which sends it to
    // the lowest step.
    if (!(value >= 22.5))
        return 15; // NaN too
    if (value < 45)
        return 30;
    return 60;
}

uint32_t clamp_interval_min(double value)
{
    // Both infinities and NaN take the minimum, so positive infinity gives 20 and not 120.
    if (!std::isfinite(value))
        return 20;
    // Clamping comes first, so the rounding only sees 20 to 120: 5 gives 20, 37.5 gives 38 and 500
    // gives 120.
    return round_to_u32(std::clamp(value, 20.0, 120.0));
}

Result<AppSettings> apply_settings_patch(App& app, const SettingsPatch& patch)
{
    // Both addresses are checked before anything is written, so a refused
    // patch leaves the settings exactly as they were.
    std::optional<std::string> api_url;
    // These stay empty when the patch has no address, and the locked block below writes only the
    // ones that were filled.
    std::optional<std::string> web_url;
    if (patch.api_base_url) {
        std::string trimmed = trim_white_space(*patch.api_base_url);
        if (!is_http_url(trimmed))
            return Error { "apiBaseUrl must be an http(s) URL" };
        api_url = strip_trailing_slashes(std::move(trimmed));
    }
    if (patch.web_base_url) {
        std::string trimmed = trim_white_space(*patch.web_base_url);
        if (!is_http_url(trimmed))
            return Error { "webBaseUrl must be an http(s) URL" };
        web_url = strip_trailing_slashes(std::move(trimmed));
    }

    Core& core = app.state();
    // The old values that the side effects depend on, copied before the first write.
    struct Before {
        bool launch_at_startup;
        bool analytics_enabled;
        Shortcuts shortcuts;
        std::string locale;
    };
    // What the locked block reports to the code after it, so the slow follow-up work needs no
    // lock.
    struct Changes {
        bool shortcuts_changed;
        bool analytics_switched_off;
        bool launch_at_startup_before;
        bool locale_changed;
    };
    // All plain settings are written under one lock, so no other holder of the state sees half a
    // patch. Launch at startup is left out, because its value depends on what the platform reports
    // later.
    Changes changes = core.state.with_locked([&](CoreState& state) {
        AppSettings& s = state.settings;
        Before before { s.launch_at_startup, s.analytics_enabled, s.shortcuts, s.locale };
        // An unknown theme is skipped without an error, as is an unknown locale further down.
        if (patch.theme && (*patch.theme == "dark" || *patch.theme == "light" || *patch.theme == "system"))
            s.theme = *patch.theme;
        if (patch.window_walking)
            s.window_walking = *patch.window_walking;
        if (patch.character_interactions)
            s.character_interactions = *patch.character_interactions;
        if (patch.auto_update)
            s.auto_update = *patch.auto_update;
        if (patch.break_buddy) {
            auto& b = *patch.break_buddy;
            if (b.enabled)
                s.break_buddy.enabled = *b.enabled;
            // Out-of-range numbers are adjusted instead of refused, here and for the fps cap.
            if (b.interval_min)
                s.break_buddy.interval_min = clamp_interval_min(*b.interval_min);
            if (b.quiet_when_busy)
                s.break_buddy.quiet_when_busy = *b.quiet_when_busy;
            if (b.kinds) {
                if (b.kinds->stretch)
                    s.break_buddy.kinds.stretch = *b.kinds->stretch;
                if (b.kinds->water)
                    s.break_buddy.kinds.water = *b.kinds->water;
                if (b.kinds->eyes)
                    s.break_buddy.kinds.eyes = *b.kinds->eyes;
            }
        }
        if (patch.locale && (*patch.locale == "tr" || *patch.locale == "en"))
            s.locale = *patch.locale;
        if (patch.fps_cap)
            s.fps_cap = snap_fps_cap(*patch.fps_cap);
        if (patch.battery_saver)
            s.battery_saver = *patch.battery_saver;
        if (patch.hide_in_fullscreen)
            s.hide_in_fullscreen = *patch.hide_in_fullscreen;
        if (patch.analytics_enabled)
            s.analytics_enabled = *patch.analytics_enabled;
        if (patch.onboarding_done)
            s.onboarding_done = *patch.onboarding_done;
        if (api_url)
            s.api_base_url = *api_url;
        if (web_url)
            s.web_base_url = *web_url;
        if (patch.shortcuts) {
            set_shortcut_if_valid(patch.shortcuts->toggle_mode, s.shortcuts.toggle_mode);
            set_shortcut_if_valid(patch.shortcuts->toggle_hidden, s.shortcuts.toggle_hidden);
            set_shortcut_if_valid(patch.shortcuts->open_library, s.shortcuts.open_library);
        }
        // Compares stored values, not the patch: sending the current shortcut again, or one that
        // was ignored, does not register the shortcuts anew.
        bool shortcuts_changed = s.shortcuts.toggle_mode != before.shortcuts.toggle_mode || s.shortcuts.toggle_hidden != before.shortcuts.toggle_hidden
            || s.shortcuts.open_library != before.shortcuts.open_library;
        return Changes { shortcuts_changed, before.analytics_enabled && !s.analytics_enabled, before.launch_at_startup, s.locale != before.locale };
    });

    // Touches the platform only when the wanted value differs from the stored one, and without the
    // state lock held.
    if (patch.launch_at_startup && *patch.launch_at_startup != changes.launch_at_startup_before) {
        auto switched = *patch.launch_at_startup ? platform::enable_autostart(platform::current_launcher()) : platform::disable_autostart();
        if (switched.is_error())
            log("autostart: {}", switched.error().message);
        // The platform's own answer wins over the request: if enabling reports an error but the
        // read-back says on, true is stored. A failed switch is logged and does not fail the
        // patch.
        auto enabled = platform::is_autostart_enabled();
        // Without a read-back the requested value holds only when the switch
        // itself worked; when both failed the setting keeps what it said.
        bool now_on = !enabled.is_error() ? *enabled : (switched.is_error() ? changes.launch_at_startup_before : *patch.launch_at_startup);
        core.state.with_locked([&](CoreState& state) { state.settings.launch_at_startup = now_on; });
    }
    // Only the step from on to off clears the queue. The save that follows carries the emptied
    // queue to storage, so old events do not stay there.
    if (changes.analytics_switched_off) {
        core.analytics_state.with_locked([](AnalyticsState& analytics) { analytics.events.clear(); });
        core.request_save("analytics");
    }
    if (changes.shortcuts_changed)
        register_shortcuts(app);
    // A failed update's sentence follows the language, as every other text does.
    if (changes.locale_changed)
        retell_update_failure(app);
    // Runs for each accepted patch, even an empty one, and after the autostart result is stored,
    // so the save and the broadcast include it.
    core.request_save("settings");
    broadcast(app, false);
    // Takes the lock again for a fresh copy, so the caller sees the adjusted values, such as an
    // fps cap of 30 for a requested 24, and not the raw patch.
    return core.state.with_locked([](CoreState& state) { return state.settings; });
}

// Replaces the whole account without merging, so the caller must pass a complete one.
void set_account(App& app, AccountState account)
{
    // The lock ends with this statement; the save and the notice come after it and so work with
    // the new account.
    app.state().state.with_locked([&](CoreState& state) { state.account = std::move(account); });
    app.state().request_save("account");
    emit_state(app);
}

} // namespace kobalune
