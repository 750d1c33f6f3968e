/*
 * Grabs the global shortcuts named in the settings and runs their actions. register_shortcuts
 * drops the old grabs, translates each accelerator and registers a callback that queues
 * shortcut_action on the blocking pool. A failure with one shortcut does not stop the others; the
 * messages are gathered and stored in the state at the end.
 */
#include "menus/shortcuts.h"

#include "base/log.h"
#include "library_window/library_window.h"
#include "overlays/switches.h"
#include "platform/accelerator.h"

#include <array>
#include <fmt/format.h>
#include <mutex>

namespace kobalune {

namespace {

// Two registrations at once (set-up and a settings change, or two settings
// changes) would interleave their release and grabs; this lock keeps them
// apart. It is never held with the state lock taken first.
std::mutex s_register_mutex;

} // namespace

std::string_view shortcut_key(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::ToggleMode:
        return "toggleMode";
    case ShortcutAction::ToggleHidden:
        return "toggleHidden";
    case ShortcutAction::OpenLibrary:
        return "openLibrary";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "";
}

void register_shortcuts(App& app)
{
    // Held through the final write of the errors, so the stored list belongs to the latest
    // completed registration. The state lock is taken inside this one, so calling with it already
    // held would reverse the order.
    std::lock_guard serial(s_register_mutex);
    (void)app.shell.unregister_all_global_shortcuts();
    // Works on a copy, so the state lock is not held while the shell grabs keys.
    Shortcuts accelerators = app.state().state.with_locked([](CoreState& state) { return state.settings.shortcuts; });

    std::vector<std::string> errors;
    const std::array<std::pair<ShortcutAction, std::string>, 3> wanted { {
        { ShortcutAction::ToggleMode, accelerators.toggle_mode },
        { ShortcutAction::ToggleHidden, accelerators.toggle_hidden },
        { ShortcutAction::OpenLibrary, accelerators.open_library },
    } };
    for (auto& [action, text] : wanted) {
        std::string_view key = shortcut_key(action);
        auto translated = platform::translate_accelerator(text);
        // Folds a translation error and a grab error into one result, so both reach the same
        // logging and error list. The callback copies the action because it outlives this loop.
        Result<void> registered = translated.is_error() ? Result<void>(translated.release_error())
                                                        : app.shell.register_global_shortcut(*translated, [&app, action] {
                                                              app.blocking.spawn([&app, action] { shortcut_action(app, action); });
                                                          });
        if (registered.is_error()) {
            log("shortcut {} = {} failed: {}", key, text, registered.error().message);
            errors.push_back(fmt::format("{}: {} ({})", key, text, registered.error().message));
            continue;
        }
        log("shortcut {} = {} registered", key, text);
    }
    // Replaces the whole list, so a run without failures clears older messages.
    app.state().state.with_locked([&](CoreState& state) { state.shortcut_errors = std::move(errors); });
}

void shortcut_action(App& app, ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::ToggleMode:
        // The mode as of the last broadcast, read without the lock.
        (void)set_mode(app, app.state().is_edit.load() ? "play" : "edit");
        return;
    case ShortcutAction::ToggleHidden:
        toggle_hidden(app);
        return;
    case ShortcutAction::OpenLibrary:
        open_library(app);
        return;
    }
}

} // namespace kobalune
