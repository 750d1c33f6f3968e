// The command table: each command's argument keys, where its body runs and
// which module does the work. Commands join the table as their handlers exist.

#include "analytics/flags.h"
#include "commands/router.h"
#include "features/quit.h"
#include "ops/library_window.h"

#include <array>

namespace kobalune {

namespace {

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

Result<CommandBody> prepare_quit_app(CommandCall& call)
{
    App& app = call.app;
    return CommandBody([&app]() -> Result<OrderedJson> {
        quit_app(app);
        return OrderedJson(nullptr);
    });
}

} // namespace

std::span<const Command> command_table()
{
    static const std::array<Command, 3> table { {
        { "open_library", Runs::BlockingPool, prepare_open_library },
        { "get_flags", Runs::Task, prepare_get_flags },
        { "quit_app", Runs::Task, prepare_quit_app },
    } };
    return table;
}

} // namespace kobalune
