// The commands of the break reminder: a test reminder and the snooze.

#include "commands/router.h"
#include "breaks/break_reminder.h"

namespace kobalune {

// Neither command reads state itself: each wraps one break reminder call in a body. Only
// break_snooze is open to stage pages.
std::vector<Command> break_reminder_commands()
{
    return {
        { "test_break_reminder", Runs::BlockingPool, [](CommandCall& call) -> Result<CommandBody> {
             // Captures just the App reference, because on the blocking pool the body can run
             // after the call is gone.
             App& app = call.app;
             return CommandBody([&app]() -> Result<OrderedJson> {
                 TRY_VOID(show_break_reminder(app, true));
                 return OrderedJson(nullptr);
             });
         } },
        { "break_snooze", Runs::Task, [](CommandCall& call) -> Result<CommandBody> {
             // A missing or mistyped value rejects the call here, before any body exists.
             TRY_RESULT(minutes, call.args.number("minutes"));
             App& app = call.app;
             return CommandBody([&app, minutes]() -> Result<OrderedJson> {
                 break_snooze(app, minutes);
                 return OrderedJson(nullptr);
             });
         }, StageAllowed::Yes },
    };
}

} // namespace kobalune
