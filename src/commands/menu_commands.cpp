// The command of an overlay's own menu, opened by a right click on the stage.

#include "commands/router.h"
#include "menus/context_menu.h"

namespace kobalune {

namespace {

Result<CommandBody> prepare_stage_context_menu(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    App& app = call.app;
    return CommandBody([&app, label = call.window_label, id = std::move(id)]() -> Result<OrderedJson> {
        TRY_VOID(stage_context_menu(app, label, id));
        return OrderedJson(nullptr);
    });
}

} // namespace

std::vector<Command> menu_commands()
{
    return {
        { "stage_context_menu", Runs::Task, prepare_stage_context_menu, StageAllowed::Yes },
    };
}

} // namespace kobalune
