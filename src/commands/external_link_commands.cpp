// The command that opens a web or mail link in the user's default program.

#include "commands/router.h"
#include "links/external_link.h"

namespace kobalune {

std::vector<Command> external_link_commands()
{
    return {
        { "open_external", Runs::Task, [](CommandCall& call) -> Result<CommandBody> {
             TRY_RESULT(url, call.args.text("url"));
             App& app = call.app;
             return CommandBody([&app, url = std::move(url)]() -> Result<OrderedJson> {
                 TRY_VOID(open_external(app, url));
                 return OrderedJson(nullptr);
             });
         } },
    };
}

} // namespace kobalune
