// The commands that put new overlays on screen.

#include "assets/localize.h"
#include "commands/router.h"
#include "overlays/add_overlay.h"

namespace kobalune {

namespace {

Result<CommandBody> prepare_add_overlay(CommandCall& call)
{
    TRY_RESULT(value, call.args.object("input"));
    auto input = read_add_overlay_input(call.args.document(), *value);
    if (input.is_error())
        return call.args.error("input", input.error().message);
    // Localizing may download files: it runs here in the command's task,
    // outside every lock, and its failure is the call's rejection.
    TRY_RESULT(source, localize_source(call.app.state(), std::move(input.value().source)));
    input.value().source = std::move(source);
    App& app = call.app;
    return CommandBody([&app, input = std::move(input).value()]() mutable -> Result<OrderedJson> {
        TRY_RESULT(overlay, add_overlay(app, std::move(input)));
        return to_json(overlay);
    });
}

} // namespace

std::vector<Command> overlay_add_commands()
{
    return {
        { "add_overlay", Runs::BlockingPool, prepare_add_overlay },
    };
}

} // namespace kobalune
