/*
 * Carries out the pass that follows setup: it brings the built-in characters of the saved state in
 * line with the seed catalog, applies the KOBALUNE_DEBUG_* variables, then publishes the overlays
 * and decides whether the library window opens. The last two steps come at the end because the
 * earlier ones may change the list of overlays. That list lives in the shared CoreState and is
 * read and changed here under its lock. The timed debug hooks sleep on threads of their own, so
 * the pass does not wait for them.
 */
#include "app/startup.h"

#include "assets/localize.h"
#include "assets/seed_catalog.h"
#include "base/log.h"
#include "base/text.h"
#include "breaks/break_reminder.h"
#include "updates/update.h"
#include "overlays/add_overlay.h"
#include "overlays/broadcast.h"
#include "library_window/library_window.h"
#include "overlays/operations.h"
#include "overlays/switches.h"
#include "base/pools.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

namespace kobalune {

namespace {

std::optional<std::string> env(const char* name)
{
    // A value that is not valid text counts as not set.
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    // The text is copied out of the environment block, so callers hold a value that does not
    // depend on the pointer getenv returned.
    return std::string(value);
}

// Returns at once and leaves the waiting to a named thread. The thread takes the seconds by value
// because this call is over before the sleep ends, and the App by reference, so the App has to
// outlive the thread.
void start_quit_after(App& app, uint64_t seconds)
{
    auto started = start_named_thread("kobalune-quit", [&app, seconds] {
        // The cap of 4294967295 seconds keeps the count within what the signed chrono types can
        // hold, even as nanoseconds (about 4.3e18 of 9.2e18). A larger uint64_t could turn
        // negative and end the sleep at once.
        std::this_thread::sleep_for(std::chrono::seconds(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max())));
        log("KOBALUNE_DEBUG_QUIT_AFTER \u2192 quitting");
        app.shell.request_exit(0);
    });
    if (started.is_error())
        log("KOBALUNE_DEBUG_QUIT_AFTER: {}", started.error().message);
}

void start_debug_break(App& app, uint64_t seconds)
{
    auto started = start_named_thread("kobalune-break", [&app, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max())));
        auto shown = show_break_reminder(app, true);
        if (shown.is_error())
            log("KOBALUNE_DEBUG_BREAK: {}", shown.error().message);
    });
    if (started.is_error())
        log("KOBALUNE_DEBUG_BREAK: {}", started.error().message);
}

/// Puts the built-in character of each slug in the comma-separated list on
/// screen, unless it is already there.
void debug_add_characters(App& app, std::string_view value)
{
    auto catalog = find_seed_catalog();
    if (!catalog) {
        log("KOBALUNE_DEBUG_ADD: catalog.json not found");
        return;
    }
    // Static, because entries below is a reference and needs something that outlives the
    // expression when the catalog has no usable list. The search then finds nothing and each slug
    // is logged as unknown.
    static const Json no_entries = Json::array();
    auto entries_it = catalog->is_object() ? catalog->find("entries") : catalog->end();
    const Json& entries = (catalog->is_object() && entries_it != catalog->end() && entries_it->is_array()) ? *entries_it : no_entries;

    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // After the last piece, start moves one past the end, which stops the loop. With "a," the
        // comma at 1 sets start to 2, still within the bound, so one empty piece is read and
        // skipped before start becomes 3.
        start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
        std::string slug = trim_white_space(piece);
        if (slug.empty())
            continue;

        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Json& candidate) {
            if (!candidate.is_object())
                return false;
            auto candidate_slug = candidate.find("slug");
            return candidate_slug != candidate.end() && candidate_slug->is_string() && candidate_slug->get<std::string>() == slug;
        });
        if (entry == entries.end()) {
            log("KOBALUNE_DEBUG_ADD: unknown slug {}", slug);
            continue;
        }
        std::string asset_id = "seed:" + slug;
        // Looked up afresh for each slug and under the lock for the lookup alone, so the slower
        // localizing and adding below do not hold up other users of the state.
        bool on_screen = app.state().state.with_locked([&](CoreState& state) {
            return std::any_of(state.overlays.begin(), state.overlays.end(), [&](const OverlayInstance& overlay) { return overlay.source.asset_id == asset_id; });
        });
        if (on_screen)
            continue;

        AddOverlayInput input;
        input.via = "debug";
        auto source = block_on_localize(app.state(), catalog_entry_source(*entry));
        if (source.is_error()) {
            log("KOBALUNE_DEBUG_ADD {}: {}", slug, source.error().message);
            continue;
        }
        input.source = std::move(source).value();
        auto added = add_overlay(app, std::move(input));
        if (added.is_error())
            log("KOBALUNE_DEBUG_ADD {}: {}", slug, added.error().message);
    }
}

} // namespace

// A catalog definition names its files relative to the seed folder; a stored
// overlay holds them as "seed/" references. References that already say
// where they are (a seed path, an absolute path, or anything with a URL scheme
// such as https: or data:) stay as they are.
bool is_bare_seed_name(const std::string& src)
{
    if (src.starts_with("seed/") || src.starts_with("/") || src.find("://") != std::string::npos)
        return false;
    // No colon means no scheme, and a scheme cannot be empty, so a leading colon belongs to a file
    // name too.
    auto colon = src.find(':');
    if (colon == std::string::npos || colon == 0)
        return true;
    for (size_t i = 0; i < colon; ++i) {
        char c = src[i];
        // Letters may stand anywhere in a scheme; digits, "+", "-" and "." may not come first. So
        // "data:x" has a scheme and is left alone, while "1:2.png" fails at its first character
        // and counts as a bare name.
        bool scheme_char = std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!scheme_char)
            return true;
    }
    return false;
}

namespace {

// Takes the definition by value and rewrites the src of each state's animation where it is a bare
// name: "idle.webp" becomes "seed/idle.webp". A second run changes nothing, since the prefix
// already marks the name as placed. Parts with an unexpected shape pass through untouched.
Json with_seed_references(Json definition)
{
    if (!definition.is_object())
        return definition;
    auto states = definition.find("states");
    if (states == definition.end() || !states->is_object())
        return definition;
    for (auto& [name, state] : states->items()) {
        if (!state.is_object())
            continue;
        auto animation = state.find("animation");
        if (animation == state.end() || !animation->is_object())
            continue;
        auto src = animation->find("src");
        if (src != animation->end() && src->is_string() && is_bare_seed_name(src->get<std::string>()))
            *src = "seed/" + src->get<std::string>();
    }
    return definition;
}

} // namespace

size_t refresh_builtin_definitions(Core& core)
{
    auto catalog = find_seed_catalog();
    if (!catalog)
        return 0;
    static const Json no_entries = Json::array();
    auto entries_it = catalog->is_object() ? catalog->find("entries") : catalog->end();
    const Json& entries = (catalog->is_object() && entries_it != catalog->end() && entries_it->is_array()) ? *entries_it : no_entries;
    if (entries.empty())
        return 0;
    // The catalog was loaded before the lock was taken, so no file is read while others wait for
    // the state. Saving is left to the caller, which uses the returned count to tell whether it is
    // needed.
    return core.state.with_locked([&](CoreState& state) {
        size_t refreshed = 0;
        for (auto& overlay : state.overlays) {
            const std::string& asset_id = overlay.source.asset_id;
            if (asset_id.size() < 5 || !asset_id.starts_with("seed:"))
                continue;
            for (auto& entry : entries) {
                auto slug = entry.is_object() ? entry.find("slug") : entry.end();
                if (!entry.is_object() || slug == entry.end() || !slug->is_string() || "seed:" + slug->get<std::string>() != asset_id)
                    continue;
                if (entry.contains("character")) {
                    // The references have to be rewritten before the comparison. Stored overlays
                    // hold the "seed/" form, so a raw catalog definition with bare names would
                    // look changed at each start and cause a needless save.
                    Json fresh = with_seed_references(*catalog_entry_source(entry).character);
                    if (!json_strictly_equal(fresh, *overlay.source.character)) {
                        overlay.source.character = std::move(fresh);
                        ++refreshed;
                    }
                }
                // The first entry with the matching slug decides, even if it has no character;
                // later duplicates are not looked at.
                break;
            }
        }
        return refreshed;
    });
}

std::optional<uint64_t> parse_debug_seconds(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With
        // value 1844674407370955161, a digit of 5 gives exactly the 64-bit maximum and passes; for
        // a 6 the bound drops to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void startup_pass_task(App& app, bool had_deep_link, bool autostarted)
{
    if (size_t refreshed = refresh_builtin_definitions(app.state()); refreshed > 0) {
        log("refreshed {} built-in character definition(s) from the catalog", refreshed);
        app.state().request_save("overlays");
    }

    // Clearing comes before KOBALUNE_DEBUG_ADD is handled, so setting both replaces the characters
    // on screen instead of removing the ones just added.
    if (env("KOBALUNE_DEBUG_CLEAR") == "1")
        remove_all_overlays(app);
    if (auto mode = env("KOBALUNE_DEBUG_MODE")) {
        // A mode other than edit or play is a developer's typo; the start goes on.
        log_if_error(set_mode(app, trim_white_space(*mode)), "KOBALUNE_DEBUG_MODE");
    }
    if (auto break_after = env("KOBALUNE_DEBUG_BREAK")) {
        if (auto seconds = parse_debug_seconds(*break_after))
            start_debug_break(app, *seconds);
    }
    if (auto update = env("KOBALUNE_DEBUG_UPDATE"))
        start_debug_update(app, trim_white_space(*update));
    if (auto quit_after = env("KOBALUNE_DEBUG_QUIT_AFTER")) {
        if (auto seconds = parse_debug_seconds(*quit_after))
            start_quit_after(app, *seconds);
    }
    if (auto add = env("KOBALUNE_DEBUG_ADD"))
        debug_add_characters(app, *add);

    broadcast(app, false);

    // Both values are copied under one lock, so they describe the same moment, and the lock is
    // free again before the window opens. Read this late, the count reflects what the debug hooks
    // cleared or added.
    auto [first_run, overlay_count] = app.state().state.with_locked([](CoreState& state) {
        return std::make_pair(state.first_run, state.overlays.size());
    });
    // A deep link keeps the window closed in any case. Otherwise a first run opens it, even when
    // autostarted, while an empty screen opens it only if the user started the program: no
    // overlays with autostarted set stays quiet.
    if (!had_deep_link && (first_run || (overlay_count == 0 && !autostarted)))
        open_library(app);
}

} // namespace kobalune
