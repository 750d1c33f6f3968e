// The commands of the library window for the user's imported assets. The
// imports and the delete do file work, so their bodies run on the blocking
// pool; the list and the edit only touch the state.

#include "assets/local_library.h"
#include "commands/router.h"

namespace kobalune {

namespace {

// Overload for the whole list; each element goes through the single-asset to_json, so list entries
// have the same shape as the answers of the import and update commands.
OrderedJson to_json(const std::vector<LocalAsset>& assets)
{
    // Starting from an explicit array makes an empty library answer [] instead of null.
    OrderedJson list = OrderedJson::array();
    for (auto& asset : assets)
        list.push_back(to_json(asset));
    return list;
}

Result<CommandBody> prepare_import_local_file(CommandCall& call)
{
    TRY_RESULT(path, call.args.text("path"));
    TRY_RESULT(name, call.args.optional_text("name"));
    Core& core = call.app.state();
    // The body owns its strings: it runs on the pool, when the call and its parsed arguments may
    // already be destroyed.
    return CommandBody([&core, path = std::move(path), name = std::move(name)]() -> Result<OrderedJson> {
        TRY_RESULT(asset, import_local_file(core, path, name));
        return to_json(asset);
    });
}

Result<CommandBody> prepare_import_local_frames(CommandCall& call)
{
    // The list pointer leads into the call's document, so the strings are copied out before the
    // body is built.
    TRY_RESULT(list, call.args.array("paths"));
    std::vector<std::string> paths;
    for (auto& entry : *list) {
        // One wrong entry refuses the whole list before any import starts: ["a.png", 3] fails at
        // the 3, under the key "paths".
        if (!entry.is_string())
            return call.args.error("paths", describe_mismatch(entry, "a string"));
        paths.push_back(entry.get<std::string>());
    }
    TRY_RESULT(name, call.args.text("name"));
    TRY_RESULT(fps, call.args.number("fps"));
    Core& core = call.app.state();
    return CommandBody([&core, paths = std::move(paths), name = std::move(name), fps]() -> Result<OrderedJson> {
        TRY_RESULT(asset, import_local_frames(core, paths, name, fps));
        return to_json(asset);
    });
}

Result<CommandBody> prepare_list_local_assets(CommandCall& call)
{
    Core& core = call.app.state();
    // The list is built when the body runs, so it shows the assets as they are then.
    return CommandBody([&core]() -> Result<OrderedJson> { return to_json(list_local_assets(core)); });
}

Result<CommandBody> prepare_update_local_asset(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    TRY_RESULT(value, call.args.object("patch"));
    // The patch is parsed while the document still exists, and a failure inside it is reported as
    // an error of the "patch" argument.
    auto patch = read_local_asset_patch(call.args.document(), *value);
    if (patch.is_error())
        return call.args.error("patch", patch.error().message);
    Core& core = call.app.state();
    return CommandBody([&core, id = std::move(id), patch = std::move(patch).value()]() -> Result<OrderedJson> {
        TRY_RESULT(asset, update_local_asset(core, id, patch));
        return to_json(asset);
    });
}

Result<CommandBody> prepare_delete_local_asset(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    // Unlike the other bodies here, the delete needs the App and not just its Core.
    App& app = call.app;
    return CommandBody([&app, id = std::move(id)]() -> Result<OrderedJson> {
        TRY_VOID(delete_local_asset(app, id));
        return OrderedJson(nullptr);
    });
}

} // namespace

// No entry sets a stage flag, so the default No keeps all five from the stage pages.
std::vector<Command> local_asset_commands()
{
    return {
        { "import_local_file", Runs::BlockingPool, prepare_import_local_file },
        { "import_local_frames", Runs::BlockingPool, prepare_import_local_frames },
        { "list_local_assets", Runs::Task, prepare_list_local_assets },
        { "update_local_asset", Runs::Task, prepare_update_local_asset },
        { "delete_local_asset", Runs::BlockingPool, prepare_delete_local_asset },
    };
}

} // namespace kobalune
