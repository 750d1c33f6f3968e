#pragma once

// The pages reach the backend only through named commands. invoke_handler
// takes each call the shell delivers, and runs the command as a task of its
// own: the arguments are read there, then the body runs in the task or on the
// blocking pool, and the answer goes back through the call's responder.

#include "state/app.h"
#include "commands/args.h"
#include "base/json.h"
#include "platform/platform.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

enum class Runs {
    Task,
    BlockingPool,
};

struct CommandCall {
    App& app;
    const std::string& window_label;
    const CommandArgs& args;
};

/// A command body: its answer as JSON (null for commands without a result) or
/// the rejection sentence.
using CommandBody = std::function<Result<OrderedJson>()>;

/// Whether the stage pages may call a command. Stage pages draw third-party
/// pictures, so they get only what the stage page itself needs: the list
/// STAGE_COMMANDS of web/shared/ipc.ts, which a test compares with the table.
enum class StageAllowed {
    No,
    Yes,
};

struct Command {
    std::string_view name;
    Runs runs;
    /// Reads the arguments (in the task) and returns the body to run.
    std::function<Result<CommandBody>(CommandCall& call)> prepare;
    /// The library window may call every command; a stage page only these.
    StageAllowed stage_allowed { StageAllowed::No };
};

/// The commands whose handlers exist, in the order of the pages' command list.
std::span<const Command> command_table();

/// The overlay commands, each group from the module that owns it.
std::vector<Command> overlay_add_commands();
std::vector<Command> overlay_change_commands();
/// The stage pages' own commands.
std::vector<Command> stage_commands();
/// The library window's commands for the user's imported assets.
std::vector<Command> local_asset_commands();

/// Break reminders, updates and external links.
std::vector<Command> break_reminder_commands();
std::vector<Command> update_commands();
std::vector<Command> external_link_commands();
/// The overlay context menu (menus/context_menu.cpp).
std::vector<Command> menu_commands();

/// Whether a command of the table is marked for the stage windows.
bool is_stage_command(std::string_view name);

/// Whether a window may call a command: "library" may call every command, a
/// "stage-…" window only the stage commands, any other window none.
bool window_may_call(std::string_view window_label, std::string_view command);

/// The shell's handler for page calls. Returns false for a name outside the
/// table (the shell then answers "Command {} not found"); otherwise takes the
/// call over and returns at once.
bool invoke_handler(App& app, platform::PageCall& call);

} // namespace kobalune
