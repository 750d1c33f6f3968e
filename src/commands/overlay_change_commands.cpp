// The commands that change, duplicate, replace and remove overlays, and the
// mode, hide and pause switches. Arguments are read in the command's task;
// the bodies run on the blocking pool.

#include "assets/localize.h"
#include "commands/router.h"
#include "overlays/operations.h"
#include "overlays/switches.h"

namespace kobalune {

namespace {

// Follows the pattern of this group: prepare turns the JSON into owned values, and the body makes
// the change and answers with the resulting overlay.
Result<CommandBody> prepare_update_overlay(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    TRY_RESULT(value, call.args.object("patch"));
    // The patch must be a plain value before prepare returns, since the JSON it is read from
    // belongs to the call and ends with it.
    auto patch = read_overlay_patch(call.args.document(), *value);
    if (patch.is_error())
        return call.args.error("patch", patch.error().message);
    App& app = call.app;
    return CommandBody([&app, id = std::move(id), patch = std::move(patch).value()]() -> Result<OrderedJson> {
        TRY_RESULT(overlay, update_overlay(app, id, patch));
        return to_json(overlay);
    });
}

// The one command here with slow work in prepare. Its order matters: arguments first, then
// localizing, then the swap in the body.
Result<CommandBody> prepare_replace_overlay_source(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    TRY_RESULT(value, call.args.object("source"));
    auto source = read_overlay_source(call.args.document(), *value);
    if (source.is_error())
        return call.args.error("source", source.error().message);
    // The downloads happen here, in the task and outside every lock, so a
    // slow server never holds up the state; the overlay may be gone by the
    // time the body runs, which it then reports.
    App& app = call.app;
    // By now the id and the source are both read, so a bad argument costs no download. A failed
    // download returns here, before a body exists, and the overlay keeps its old source.
    TRY_RESULT(localized, localize_source(app.state(), std::move(source).value()));
    return CommandBody([&app, id = std::move(id), localized = std::move(localized)]() -> Result<OrderedJson> {
        TRY_RESULT(overlay, replace_overlay_source(app, id, localized));
        return to_json(overlay);
    });
}

Result<CommandBody> prepare_remove_overlay(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    App& app = call.app;
    return CommandBody([&app, id = std::move(id)]() -> Result<OrderedJson> {
        // A failure of remove_overlay becomes the rejection; success has nothing to tell and
        // answers null.
        TRY_VOID(remove_overlay(app, id));
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_duplicate_overlay(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    App& app = call.app;
    return CommandBody([&app, id = std::move(id)]() -> Result<OrderedJson> {
        // The answer is the overlay that duplicate_overlay returns, so the page needs no second
        // call to learn about it.
        TRY_RESULT(overlay, duplicate_overlay(app, id));
        return to_json(overlay);
    });
}

// Reads no arguments, so this prepare has no error path and the body answers null.
Result<CommandBody> prepare_remove_all_overlays(CommandCall& call)
{
    App& app = call.app;
    return CommandBody([&app]() -> Result<OrderedJson> {
        remove_all_overlays(app);
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_set_mode(CommandCall& call)
{
    // Only the type is checked here. Whether the word is a known mode is left to set_mode, whose
    // error becomes the rejection.
    TRY_RESULT(mode, call.args.text("mode"));
    App& app = call.app;
    return CommandBody([&app, mode = std::move(mode)]() -> Result<OrderedJson> {
        TRY_VOID(set_mode(app, mode));
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_set_hidden(CommandCall& call)
{
    // The page sends the wanted state, not a toggle, so repeating a call asks for the same state
    // again.
    TRY_RESULT(hidden, call.args.boolean("hidden"));
    App& app = call.app;
    return CommandBody([&app, hidden]() -> Result<OrderedJson> {
        set_hidden(app, hidden);
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_set_all_paused(CommandCall& call)
{
    TRY_RESULT(paused, call.args.boolean("paused"));
    App& app = call.app;
    return CommandBody([&app, paused]() -> Result<OrderedJson> {
        set_all_paused(app, paused);
        return OrderedJson(nullptr);
    });
}

} // namespace

// Only update_overlay is open to stage pages. A new entry stays limited to the library window
// unless it says StageAllowed::Yes.
std::vector<Command> overlay_change_commands()
{
    return {
        { "update_overlay", Runs::BlockingPool, prepare_update_overlay, StageAllowed::Yes },
        { "replace_overlay_source", Runs::BlockingPool, prepare_replace_overlay_source },
        { "remove_overlay", Runs::BlockingPool, prepare_remove_overlay },
        { "duplicate_overlay", Runs::BlockingPool, prepare_duplicate_overlay },
        { "remove_all_overlays", Runs::BlockingPool, prepare_remove_all_overlays },
        { "set_mode", Runs::BlockingPool, prepare_set_mode },
        { "set_hidden", Runs::BlockingPool, prepare_set_hidden },
        { "set_all_paused", Runs::BlockingPool, prepare_set_all_paused },
    };
}

} // namespace kobalune
