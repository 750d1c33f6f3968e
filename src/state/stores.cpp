// The write side of the stores: each store is copied out under its lock,
// serialised outside it, and replaced atomically on disk.

#include "state/core.h"

#include "model/account.h"
#include "base/fs.h"
#include "base/log.h"

namespace kobalune {

namespace {

std::optional<size_t> store_index(std::string_view name)
{
    for (size_t i = 0; i < Stores.size(); ++i) {
        if (Stores[i].name == name)
            return i;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> Core::store_text(std::string_view name)
{
    if (name == "analytics") {
        auto events = analytics_state.with_locked([](AnalyticsState& analytics) { return analytics.events; });
        OrderedJson array = OrderedJson::array();
        for (auto& event : events)
            array.push_back(to_ordered(event));
        return to_store_text(array);
    }

    OrderedJson document;
    std::optional<AccountState> account;
    std::optional<std::vector<OverlayInstance>> overlays;
    bool known = state.with_locked([&](CoreState& s) {
        if (name == "overlays") {
            document = OrderedJson::object();
            document["mode"] = mode_name(s.mode);
            document["allPaused"] = s.all_paused;
            // Copying the overlays shares their characters (megabytes with
            // large definitions); they are converted after the lock is
            // released, so that a save never holds up a change.
            overlays = s.overlays;
            return true;
        }
        if (name == "settings") {
            document = to_json(s.settings);
            return true;
        }
        if (name == "account") {
            account = s.account;
            return true;
        }
        if (name == "install") {
            document = OrderedJson::object();
            document["installId"] = s.install_id;
            document["firstRunAt"] = s.first_run_at;
            document["tipsShown"] = s.tips_shown;
            document["launches"] = s.launches;
            return true;
        }
        if (name == "library") {
            document = OrderedJson::array();
            for (auto& asset : s.local_assets)
                document.push_back(to_json(asset));
            return true;
        }
        if (name == "flags") {
            document = OrderedJson::object();
            for (auto& [flag, value] : s.flags)
                document[flag] = value;
            return true;
        }
        return false;
    });
    if (!known)
        return std::nullopt;
    if (overlays)
        document["overlays"] = to_json(*overlays);
    // Sealing the token happens outside the state lock.
    if (account)
        document = account_file_json(*account, m_protector.get());
    return to_store_text(document);
}

void Core::save_store(std::string_view name)
{
    auto index = store_index(name);
    if (!index)
        return;
    const StoreInfo& store = Stores[*index];
    // One writer per store at a time: the saver thread and save_all at exit (or
    // before an update) would otherwise share the temp file. Holding the lock
    // from the copy to the rename also keeps the newest copy the one on disk.
    std::lock_guard write_lock(m_store_write_locks[*index]);
    auto text = store_text(store.name);
    if (!text)
        return;
    auto path = m_data_dir / store.file;
    auto temp = path;
    temp.replace_extension("json.tmp");
    if (auto written = atomic_write(path, temp, *text); written.is_error())
        log("save {} failed: {}", store.name, written.error().message);
}

void Core::save_all()
{
    for (auto& store : Stores)
        save_store(store.name);
}

} // namespace kobalune
