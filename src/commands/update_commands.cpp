// The commands of the updates: check for one, and install the one found.

#include "commands/router.h"
#include "updates/update.h"

namespace kobalune {

std::vector<Command> update_commands()
{
    return {
        { "check_for_update", Runs::Task, [](CommandCall& call) -> Result<CommandBody> {
             App& app = call.app;
             return CommandBody([&app]() -> Result<OrderedJson> { return to_json(run_update_check(app)); });
         } },
        { "install_update", Runs::Task, [](CommandCall& call) -> Result<CommandBody> {
             App& app = call.app;
             return CommandBody([&app]() -> Result<OrderedJson> {
                 TRY_VOID(install_update(app));
                 return OrderedJson(nullptr);
             });
         } },
    };
}

} // namespace kobalune
