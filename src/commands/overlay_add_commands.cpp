// The commands that put new overlays on screen.

#include "assets/localize.h"
#include "base/log.h"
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
    // outside every lock, and its failure is the call's rejection. The log
    // names the asset and the reason, since the page only shows the reason.
    std::string asset_id = input.value().source.asset_id;
    auto source = localize_source(call.app.state(), std::move(input.value().source));
    if (source.is_error()) {
        log("add_overlay failed for {}: {}", asset_id, source.error().message);
        return source.release_error();
    }
    input.value().source = std::move(source).value();
    App& app = call.app;
    return CommandBody([&app, asset_id = std::move(asset_id), input = std::move(input).value()]() mutable -> Result<OrderedJson> {
        auto overlay = add_overlay(app, std::move(input));
        if (overlay.is_error()) {
            log("add_overlay failed for {}: {}", asset_id, overlay.error().message);
            return overlay.release_error();
        }
        return to_json(overlay.value());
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
