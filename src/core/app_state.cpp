/*
 * Turns the core state into the JSON snapshot that get_state answers with; it takes no lock
 * itself, so the caller holds the state lock while it runs.
 */
#include "core/app_state.h"

#include "core/account.h"

namespace kobalune {

OrderedJson build_app_state(const CoreState& state, const std::string& app_version, TokenVisibility token)
{
    OrderedJson overlays = OrderedJson::array();
    for (auto& overlay : state.overlays)
        overlays.push_back(to_json(overlay));
    OrderedJson displays = OrderedJson::array();
    for (auto& display : state.displays)
        displays.push_back(to_json(display));

    OrderedJson out = OrderedJson::object();
    out["mode"] = state.mode;
    out["hidden"] = state.hidden;
    out["allPaused"] = state.all_paused;
    out["overlays"] = std::move(overlays);
    out["settings"] = to_json(state.settings);
    out["displays"] = std::move(displays);
    // The visibility reaches only the account; the other fields are the same for either value.
    out["account"] = to_json(state.account, token == TokenVisibility::Shown);
    out["installId"] = state.install_id;
    out["appVersion"] = app_version;
    out["firstRun"] = state.first_run;
    out["shortcutErrors"] = OrderedJson(state.shortcut_errors);
    // An empty collection goes out as [] whatever the conversion above makes of it.
    if (state.shortcut_errors.empty())
        out["shortcutErrors"] = OrderedJson::array();
    out["update"] = to_json(state.update_info);
    return out;
}

} // namespace kobalune
