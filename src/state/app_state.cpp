#include "state/app_state.h"

#include "model/account.h"

#include <atomic>

namespace kobalune {

namespace {

// Snapshots from overlapping broadcasts may reach the library page out of
// order; it keeps the one with the highest revision. Snapshots are built
// under the state lock, so revisions follow the order the state was read in.
// One counter serves the whole process: revisions only need to grow.
constinit std::atomic<uint64_t> s_state_revision { 0 };

} // namespace

OrderedJson build_app_state(const CoreState& state, const std::string& app_version, TokenVisibility token, CharacterJson characters)
{
    OrderedJson overlays = to_json(state.overlays, characters);
    OrderedJson displays = OrderedJson::array();
    for (auto& display : state.displays)
        displays.push_back(to_json(display));

    OrderedJson out = OrderedJson::object();
    out["mode"] = mode_name(state.mode);
    out["hidden"] = state.hidden;
    out["allPaused"] = state.all_paused;
    out["overlays"] = std::move(overlays);
    out["settings"] = to_json(state.settings);
    out["displays"] = std::move(displays);
    out["account"] = to_json(state.account, token == TokenVisibility::Shown);
    out["installId"] = state.install_id;
    out["appVersion"] = app_version;
    out["firstRun"] = state.first_run;
    out["shortcutErrors"] = OrderedJson(state.shortcut_errors);
    if (state.shortcut_errors.empty())
        out["shortcutErrors"] = OrderedJson::array();
    out["update"] = to_json(state.update_info);
    out["revision"] = s_state_revision.fetch_add(1, std::memory_order_relaxed) + 1;
    return out;
}

} // namespace kobalune
