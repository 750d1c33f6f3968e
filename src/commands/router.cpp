/*
 * Takes a page call from its name to its answer. invoke_handler looks the name up and spawns a
 * task, which checks the window, parses the arguments, lets the command prepare a body and then
 * runs that body in place or on the blocking pool. Each path in the task ends in one resolve or
 * reject on the call's responder.
 */
#include "commands/router.h"

#include "base/log.h"

#include <exception>
#include <fmt/format.h>

namespace kobalune {

namespace {

// The spawned task keeps this pointer into the table, so the table's entries must stay in place as
// long as tasks run.
const Command* find_command(std::string_view name)
{
    for (auto& command : command_table()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

void answer(platform::Responder& responder, Result<OrderedJson> result)
{
    if (result.is_error()) {
        responder.reject(result.error().message);
        return;
    }
    responder.resolve(to_compact_text(result.value()));
}

/// Runs a body and turns anything it throws into a rejection.
Result<OrderedJson> run_body(std::string_view name, const CommandBody& body)
{
    // Bodies report failures as a Result; this catches what the calls beneath them throw, so the
    // page still gets an answer.
    try {
        return body();
    } catch (const std::exception& error) {
        return Error { fmt::format("command {} failed: {}", name, error.what()) };
    } catch (...) {
        return Error { fmt::format("command {} failed", name) };
    }
}

} // namespace

// An unknown name gives false, the same as a command without the stage mark.
bool is_stage_command(std::string_view name)
{
    auto* command = find_command(name);
    return command && command->stage_allowed == StageAllowed::Yes;
}

bool window_may_call(std::string_view window_label, std::string_view command)
{
    if (window_label == "library")
        return true;
    if (platform::label_matches("stage-*", window_label))
        return is_stage_command(command);
    return false;
}

bool invoke_handler(App& app, platform::PageCall& call)
{
    const Command* command = find_command(call.command);
    if (!command)
        return false;

    // The call is moved only after the lookup succeeded; on a false return the shell still has it
    // intact.
    app.tasks.spawn([&app, command, call = std::move(call)]() mutable {
        auto& responder = *call.responder;
        // Checked before parsing, so a window without permission never gets its arguments read.
        if (!window_may_call(call.window_label, command->name)) {
            responder.reject(fmt::format("Command {} not allowed in this window", command->name));
            return;
        }
        auto document = JsonDocument::parse(call.args_json);
        if (document.is_error()) {
            responder.reject(fmt::format("invalid args for command `{}`: {}", command->name, document.error().message));
            return;
        }
        // args refers to the document and context refers to args, so all three must live until
        // prepare returns.
        CommandArgs args(command->name, *document);
        CommandCall context { app, call.window_label, args };
        Result<CommandBody> body = Error { "" };
        try {
            body = command->prepare(context);
        } catch (const std::exception& error) {
            body = Error { fmt::format("command {} failed: {}", command->name, error.what()) };
        }
        if (body.is_error()) {
            responder.reject(body.error().message);
            return;
        }
        if (command->runs == Runs::Task) {
            answer(responder, run_body(command->name, *body));
            return;
        }
        // The task may end before the pool runs this, so the body is moved in and the responder is
        // captured by its own handle, not through the local reference.
        app.blocking.spawn([name = command->name, body = std::move(body).value(), responder = call.responder] {
            answer(*responder, run_body(name, body));
        });
    });
    return true;
}

} // namespace kobalune
