// The command table: each command's argument keys, where its body runs and
// which module does the work. Commands join the table as their handlers exist.

#include "analytics/flags.h"
#include "commands/settings.h"
#include "model/account.h"
#include "state/app_state.h"
#include "commands/router.h"
#include "state/quit.h"
#include "library_window/library_window.h"

#include <array>
#include <vector>

namespace kobalune {

namespace {

// The view is optional and is passed on as it came, so deciding what a missing one means is left
// to open_library.
Result<CommandBody> prepare_open_library(CommandCall& call)
{
    TRY_RESULT(view, call.args.optional_text("view"));
    App& app = call.app;
    return CommandBody([&app, view]() -> Result<OrderedJson> {
        open_library(app, view);
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_get_flags(CommandCall& call)
{
    App& app = call.app;
    return CommandBody([&app]() -> Result<OrderedJson> { return flags_json(app.state()); });
}

Result<CommandBody> prepare_track_event(CommandCall& call)
{
    TRY_RESULT(name, call.args.text("name"));
    TRY_RESULT(asset_id, call.args.optional_text("assetId"));
    TRY_RESULT(props_value, call.args.optional_object("props"));
    // The object is copied into a value the body will own, so the body does not lean on the call's
    // arguments. Without props in the call this stays empty, which is distinct from an empty
    // object.
    std::optional<Json> props;
    if (props_value)
        props = *props_value;
    App& app = call.app;
    return CommandBody([&app, name = std::move(name), asset_id = std::move(asset_id), props = std::move(props)]() mutable -> Result<OrderedJson> {
        app.state().track(name, std::move(asset_id), std::move(props));
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_quit_app(CommandCall& call)
{
    App& app = call.app;
    return CommandBody([&app]() -> Result<OrderedJson> {
        quit_app(app);
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_get_state(CommandCall& call)
{
    App& app = call.app;
    // The label is compared while the call is at hand; the body keeps only the outcome.
    bool from_library = call.window_label == LibraryLabel;
    return CommandBody([&app, from_library]() -> Result<OrderedJson> {
        Core& core = app.state();
        // The lock is held just for the look at the flag and released before the fallback starts.
        // The snapshot below takes it again, so it may already show a later state than the one
        // tested here.
        if (from_library && !core.state.with_locked([](CoreState& state) { return state.library_ready; }))
            start_library_ready_fallback(app);
        // Only the library window signed the user in; no other page gets the token.
        auto visibility = from_library ? TokenVisibility::Shown : TokenVisibility::Hidden;
        return core.state.with_locked([&](CoreState& state) { return build_app_state(state, core.app_version(), visibility); });
    });
}

Result<CommandBody> prepare_set_settings(CommandCall& call)
{
    TRY_RESULT(value, call.args.object("patch"));
    // The patch is read in full before a body exists, so a malformed one is reported as an
    // argument error and changes no setting.
    auto patch = read_settings_patch(call.args.document(), *value);
    if (patch.is_error())
        return call.args.error("patch", patch.error().message);
    App& app = call.app;
    return CommandBody([&app, patch = std::move(patch).value()]() -> Result<OrderedJson> {
        // The answer is the settings as returned by the change, not the patch that was sent. If
        // applying fails, that error is the answer.
        TRY_RESULT(settings, apply_settings_patch(app, patch));
        return to_json(settings);
    });
}

Result<CommandBody> prepare_set_account(CommandCall& call)
{
    TRY_RESULT(value, call.args.object("account"));
    auto account = read_account_state(call.args.document(), *value, nullptr);
    if (account.is_error())
        return call.args.error("account", account.error().message);
    App& app = call.app;
    // The account is moved into set_account, which is why the lambda is mutable and meant for a
    // single run.
    return CommandBody([&app, account = std::move(account).value()]() mutable -> Result<OrderedJson> {
        set_account(app, std::move(account));
        return OrderedJson(nullptr);
    });
}

} // namespace

std::span<const Command> command_table()
{
    // The table is built on the first call, and C++ makes that safe when several threads arrive
    // together. The span points into this static vector, so it stays valid for the rest of the run
    // as long as nobody changes the vector.
    static const std::vector<Command> table = [] {
        std::vector<Command> all {
            { "get_state", Runs::Task, prepare_get_state, StageAllowed::Yes },
            { "set_settings", Runs::BlockingPool, prepare_set_settings },
            { "set_account", Runs::Task, prepare_set_account },
            { "open_library", Runs::BlockingPool, prepare_open_library },
            { "track_event", Runs::Task, prepare_track_event, StageAllowed::Yes },
            { "get_flags", Runs::Task, prepare_get_flags },
            { "quit_app", Runs::Task, prepare_quit_app },
        };
        // A module's commands can be found in the table only when its function is named here.
        for (auto& group : { overlay_add_commands(), overlay_change_commands(), stage_commands(), local_asset_commands(), break_reminder_commands(), update_commands(), external_link_commands(), menu_commands() })
            all.insert(all.end(), group.begin(), group.end());
        return all;
    }();
    return table;
}

} // namespace kobalune
