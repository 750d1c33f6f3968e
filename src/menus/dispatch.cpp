/*
 * Turns menu item ids into operations. The shell's callback only queues a task; on the blocking
 * pool on_menu_event parses the id into a MenuAction and hands it to tray_action or
 * overlay_action. Parsing touches no program state, so ids that match nothing fall out as None or
 * as an overlay action of kind Nothing. Overlay choices also consume the focused window that
 * stage_context_menu saved, and usually give it the focus back once the action is done. State is
 * read under short locks whose results are copied out before the operations run.
 */
#include "menus/dispatch.h"

#include "model/events.h"
#include "base/log.h"
#include "state/quit.h"
#include "stage/stage_pages.h"
#include "stage/stage_windows.h"
#include "menus/tray.h"
#include "overlays/broadcast.h"
#include "library_window/library_window.h"
#include "overlays/operations.h"
#include "overlays/switches.h"
#include "platform/autostart.h"

#include <charconv>
#include <cmath>

namespace kobalune {

namespace {

// The pieces are views into the id, so they are valid only while its text lives. The result always
// has at least one piece: an empty id gives one empty piece, and "tray|" gives "tray" and an empty
// one.
std::vector<std::string_view> split_pieces(std::string_view id)
{
    // Every "|" splits, so empty pieces count.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t bar = id.find('|', start);
        if (bar == std::string_view::npos) {
            pieces.push_back(id.substr(start));
            return pieces;
        }
        pieces.push_back(id.substr(start, bar - start));
        start = bar + 1;
    }
}

/// A decimal number, read without regard to the locale; nothing for any text
/// that is not a finite number ("nan" and "inf" included).
std::optional<double> parse_decimal(std::string_view text)
{
    // std::from_chars takes no leading "+", so it is stripped by hand. The "-" test then keeps
    // "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be consumed, so "50%" is refused although its start is a number. A value
    // too large for a double comes back as an error code.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Keep this list in step with toggle_patch: a name accepted here but without a branch there would
// produce an empty patch.
bool is_toggle_name(std::string_view name)
{
    for (std::string_view known : { "mirror", "paused", "clickThrough", "locked", "alwaysOnTop", "petMode" }) {
        if (name == known)
            return true;
    }
    return false;
}

// Sets just the named switch, to the opposite of its value in the given overlay, and leaves the
// other fields as a new patch has them. An unknown name gives an untouched patch.
OverlayPatch toggle_patch(const OverlayInstance& overlay, std::string_view name)
{
    OverlayPatch patch;
    if (name == "mirror")
        patch.mirror = !overlay.mirror;
    else if (name == "paused")
        patch.paused = !overlay.paused;
    else if (name == "clickThrough")
        patch.click_through = !overlay.click_through;
    else if (name == "locked")
        patch.locked = !overlay.locked;
    else if (name == "alwaysOnTop")
        patch.always_on_top = !overlay.always_on_top;
    else if (name == "petMode")
        patch.pet_mode = !overlay.pet_mode;
    return patch;
}

// Needs at least two pieces, which parse_menu_id checks before calling. The kind starts as Nothing
// and changes only once a form is recognised, so early returns still carry the overlay id.
// "ov|a1|opacity|75" becomes a Patch with opacity 0.75, and "ov|a1|speed|fast" stays Nothing.
menu_action::Overlay parse_overlay_action(std::vector<std::string_view> const& pieces)
{
    using Kind = menu_action::Overlay::Kind;
    menu_action::Overlay action;
    action.overlay_id = std::string(pieces[1]);
    if (pieces.size() == 3) {
        if (pieces[2] == "duplicate")
            action.kind = Kind::Duplicate;
        else if (pieces[2] == "change")
            action.kind = Kind::Change;
        else if (pieces[2] == "remove")
            action.kind = Kind::Remove;
        return action;
    }
    if (pieces.size() != 4)
        return action;
    std::string_view group = pieces[2];
    std::string_view value = pieces[3];
    if (group == "size") {
        if (value == "custom") {
            action.kind = Kind::CustomSize;
            return action;
        }
        action.kind = Kind::Patch;
        // An unknown size name is still a patch, since size_preset falls back to 180.
        action.patch.size = size_preset(value);
        return action;
    }
    if (group == "opacity" || group == "speed") {
        auto number = parse_decimal(value);
        if (!number)
            return action;
        action.kind = Kind::Patch;
        if (group == "opacity")
            action.patch.opacity = *number / 100;
        else
            action.patch.speed = *number;
        return action;
    }
    if (group == "toggle" && is_toggle_name(value)) {
        action.kind = Kind::Toggle;
        action.toggle = std::string(value);
    }
    return action;
}

void tray_action(App& app, std::string_view action)
{
    if (action == "open") {
        open_library(app);
    } else if (action == "edit" || action == "play") {
        // The action text doubles as the mode name that set_mode receives.
        log_if_error(set_mode(app, action), "menu: mode");
    } else if (action == "hide") {
        toggle_hidden(app);
    } else if (action == "pause") {
        // Only the flag is read under the lock; set_all_paused is called after it is released,
        // with the opposite value.
        bool paused = app.state().state.with_locked([](CoreState& state) { return state.all_paused; });
        set_all_paused(app, !paused);
    } else if (action == "removeall") {
        remove_all_overlays(app);
    } else if (action == "autostart") {
        toggle_launch_at_login(app);
    } else if (action == "quit") {
        quit_app(app);
    }
}

/// Performs an overlay action; false when the handler must stop before the refocus.
bool overlay_action(App& app, const menu_action::Overlay& action)
{
    using Kind = menu_action::Overlay::Kind;
    switch (action.kind) {
    case Kind::Nothing:
        return true;
    case Kind::Duplicate:
        log_if_error(duplicate_overlay(app, action.overlay_id), "menu: duplicate overlay");
        return true;
    case Kind::Change:
        // The "replace:" prefix passes on which overlay the library window was opened for.
        open_library(app, "replace:" + action.overlay_id);
        return true;
    case Kind::Remove:
        log_if_error(remove_overlay(app, action.overlay_id), "menu: remove overlay");
        return true;
    case Kind::Patch:
        log_if_error(update_overlay(app, action.overlay_id, action.patch), "menu: change overlay");
        return true;
    case Kind::CustomSize: {
        // Lookup and label happen under one lock, so the overlay pointer is not used after the
        // lock is gone. The event is sent afterwards, and an overlay that no longer exists sends
        // none.
        auto label = app.state().state.with_locked([&](CoreState& state) { return stage_window_of(find_overlay(state, action.overlay_id), state); });
        if (label)
            emit_to_stage(app, *label, events::CustomSize, to_compact_text(Json { { "overlayId", action.overlay_id } }));
        return true;
    }
    case Kind::Toggle: {
        // The switch is flipped from the overlay's present state, not from the tick the menu
        // showed. If it was paused by other means while the menu was open, choosing "paused"
        // resumes it.
        auto copy = app.state().state.with_locked([&](CoreState& state) -> std::optional<OverlayInstance> {
            auto* overlay = find_overlay(state, action.overlay_id);
            if (!overlay)
                return std::nullopt;
            return *overlay;
        });
        if (!copy)
            return false;
        log_if_error(update_overlay(app, action.overlay_id, toggle_patch(*copy, action.toggle)), "menu: change overlay");
        return true;
    }
    }
    return true;
}

} // namespace

double size_preset(std::string_view name)
{
    if (name == "small")
        return 96;
    if (name == "large")
        return 320;
    return 180;
}

std::optional<std::string> stage_window_of(const OverlayInstance* overlay, CoreState& state)
{
    if (!overlay)
        return std::nullopt;
    return stage_label(state, overlay->display_id, overlay_layer(*overlay));
}

// Tray ids need exactly two pieces, so "tray|open|x" is None. Overlay ids need two or more, and
// "ov|a1" alone gives an overlay action of kind Nothing.
MenuAction parse_menu_id(std::string_view id)
{
    auto pieces = split_pieces(id);
    if (pieces.size() == 2 && pieces[0] == "tray")
        return menu_action::Tray { std::string(pieces[1]) };
    if (pieces.size() >= 2 && pieces[0] == "ov")
        return parse_overlay_action(pieces);
    return menu_action::None {};
}

void menu_event_hook(App& app, const std::string& id)
{
    // The id is captured by value because the task may run after the caller's string is gone. The
    // app is captured by reference and must outlive the queued task.
    app.blocking.spawn([&app, id] { on_menu_event(app, id); });
}

void on_menu_event(App& app, const std::string& id)
{
    log("menu action {}", id);
    MenuAction action = parse_menu_id(id);
    if (auto* tray = std::get_if<menu_action::Tray>(&action)) {
        tray_action(app, tray->action);
        return;
    }
    auto* overlay = std::get_if<menu_action::Overlay>(&action);
    if (!overlay)
        return;

    // Reads and clears the saved window in one step under the lock, so a later choice cannot reuse
    // it. This happens before the action runs and even if the action then fails.
    auto saved = app.state().state.with_locked([](CoreState& state) { return std::exchange(state.saved_foreground_window, std::nullopt); });
    if (!overlay_action(app, *overlay))
        return;
    // The library window takes the focus after "change".
    if (saved && overlay->kind != menu_action::Overlay::Kind::Change)
        log_if_error(app.shell.activate_window(*saved), "menu: activate the window that had the focus");
}

void toggle_launch_at_login(App& app)
{
    Core& core = app.state();
    auto before = platform::is_autostart_enabled();
    // An unreadable autostart state counts as off, so the toggle then tries to enable it.
    bool target = before.is_error() || !*before;
    auto switched = target ? platform::enable_autostart(platform::current_launcher()) : platform::disable_autostart();
    if (switched.is_error())
        log("autostart toggle failed: {}", switched.error().message);
    auto after = platform::is_autostart_enabled();
    // When the switch worked the target holds even if the read-back fails;
    // when both failed nothing is known, so the setting keeps what it said.
    std::optional<bool> value;
    // The read-back wins over the intended target. If enabling fails and the entry still reads as
    // off, the setting becomes false; if enabling works but the read-back fails, it becomes true.
    if (!after.is_error())
        value = *after;
    else if (!switched.is_error())
        value = target;
    if (value)
        core.state.with_locked([&](CoreState& state) { state.settings.launch_at_startup = *value; });
    // Save, broadcast and tray refresh follow the setting's update so that they see the new value.
    // They also run when nothing could be learned, which redraws the tray's tick from the actual
    // state.
    core.request_save("settings");
    emit_state(app);
    refresh_tray(app);
}

} // namespace kobalune
