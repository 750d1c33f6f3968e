// The read side of the stores: every store file becomes part of the Core, a
// missing one silently gives its default, a broken one is logged, set aside
// and replaced by its default, and allowed-but-odd values are repaired.

#include "state/core.h"

#include "model/account.h"
#include "base/fs.h"
#include "base/log.h"
#include "state/migrate.h"
#include "base/uuid.h"
#include "state/displays.h"

#include <fstream>
#include <limits>
#include <system_error>

namespace kobalune {

namespace {

struct InstallFile {
    std::string install_id;
    std::string first_run_at;
    bool tips_shown { false };
    uint64_t launches { 0 };
};

struct OverlaysFile {
    std::string mode { "edit" };
    bool all_paused { false };
    std::vector<OverlayInstance> overlays;
};

Result<InstallFile> read_install_file(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "InstallFile"));
    InstallFile install;
    // Every field may be missing; none may be null.
    if (r.find("installId")) {
        TRY_RESULT(id, r.text("installId"));
        install.install_id = std::move(id);
    }
    if (r.find("firstRunAt")) {
        TRY_RESULT(at, r.text("firstRunAt"));
        install.first_run_at = std::move(at);
    }
    if (r.find("tipsShown")) {
        TRY_RESULT(shown, r.boolean("tipsShown"));
        install.tips_shown = shown;
    }
    if (r.find("launches")) {
        TRY_RESULT(launches, r.u64("launches"));
        install.launches = launches;
    }
    return install;
}

Result<OverlaysFile> read_overlays_file(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "OverlaysFile"));
    OverlaysFile file;
    if (r.find("mode")) {
        TRY_RESULT(mode, r.text("mode"));
        file.mode = std::move(mode);
    }
    if (r.find("allPaused")) {
        TRY_RESULT(paused, r.boolean("allPaused"));
        file.all_paused = paused;
    }
    if (r.find("overlays")) {
        TRY_RESULT(list, r.array("overlays"));
        for (auto& element : *list) {
            TRY_RESULT(overlay, read_overlay_instance(document, element));
            file.overlays.push_back(std::move(overlay));
        }
    }
    return file;
}

Result<std::vector<LocalAsset>> read_library_file(const JsonDocument& document, const Json& value)
{
    if (!value.is_array())
        return Error { describe_mismatch(value, "a sequence") };
    std::vector<LocalAsset> assets;
    for (auto& element : value) {
        TRY_RESULT(asset, read_local_asset(document, element));
        assets.push_back(std::move(asset));
    }
    return assets;
}

Result<std::map<std::string, bool>> read_flags_file(const JsonDocument&, const Json& value)
{
    // A free-form map: a repeated name keeps its last value.
    if (!value.is_object())
        return Error { describe_mismatch(value, "a map") };
    std::map<std::string, bool> flags;
    for (auto& [name, flag] : value.items()) {
        if (!flag.is_boolean())
            return Error { describe_mismatch(flag, "a boolean") };
        flags[name] = flag.get<bool>();
    }
    return flags;
}

Result<std::vector<Json>> read_queue_file(const JsonDocument&, const Json& value)
{
    if (!value.is_array())
        return Error { describe_mismatch(value, "a sequence") };
    return std::vector<Json>(value.begin(), value.end());
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension)
{
    auto out = path;
    out.replace_extension(extension);
    return out;
}

// The reader's message without the texts it quotes. A type mismatch shows
// the value it found ("invalid type: string \"...\", expected a boolean"),
// and in a store that value can be the account token.
std::string without_quoted_texts(std::string_view reason)
{
    std::string out;
    for (size_t i = 0; i < reason.size(); ++i) {
        if (reason[i] != '"') {
            out += reason[i];
            continue;
        }
        for (++i; i < reason.size() && reason[i] != '"'; ++i) {
            if (reason[i] == '\\')
                ++i;
        }
        if (!out.empty() && out.back() == ' ')
            out.pop_back();
    }
    return out;
}

} // namespace

void set_aside_broken_store(const std::filesystem::path& path, const std::string& reason)
{
    log("could not parse {}: {}", path.string(), without_quoted_texts(reason));
    // The newest broken copy takes the .json.broken name; an earlier one is
    // moved to the first free .json.broken.N so that no copy is ever lost.
    auto broken = with_extension(path, "json.broken");
    std::error_code ec;
    if (std::filesystem::exists(broken, ec)) {
        for (int n = 1; n < 10000; ++n) {
            auto older = broken;
            older += "." + std::to_string(n);
            if (!std::filesystem::exists(older, ec)) {
                std::filesystem::rename(broken, older, ec);
                break;
            }
        }
    }
    std::filesystem::copy_file(path, broken, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        std::filesystem::permissions(broken, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
}

std::optional<JsonDocument> read_store(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return std::nullopt;
    auto bytes = read_file(path);
    if (bytes.is_error())
        return std::nullopt;
    // JsonDocument::parse skips a byte-order mark and refuses trailing text.
    auto document = JsonDocument::parse(*bytes);
    if (document.is_error()) {
        set_aside_broken_store(path, document.error().message);
        return std::nullopt;
    }
    return std::move(document).value();
}

std::shared_ptr<Core> Core::load(std::filesystem::path data_dir, std::string app_version, std::shared_ptr<platform::TokenProtector> protector, platform::MonitorReader read_monitors)
{
    migrate_former_data(data_dir);

    for (auto dir : { data_dir, data_dir / "cache", data_dir / "library" }) {
        if (auto made = ensure_private_dir(dir); made.is_error())
            log("could not create {}: {}", dir.string(), made.error().message);
    }

    auto core = std::make_shared<Core>(data_dir, std::move(app_version));
    core->m_protector = std::move(protector);

    auto install = read_store_record<InstallFile>(data_dir / "install.json", read_install_file);
    bool first_run = !install;
    InstallFile install_file = install.value_or(InstallFile {});
    if (install_file.install_id.empty())
        install_file.install_id = new_uuid_v4();
    if (install_file.first_run_at.empty())
        install_file.first_run_at = now_rfc3339_utc();

    auto overlays = read_store_record<OverlaysFile>(data_dir / "overlays.json", read_overlays_file).value_or(OverlaysFile {});

    auto settings = read_store_record<AppSettings>(data_dir / "settings.json", read_app_settings).value_or(AppSettings {});
    repair_settings(settings);

    const auto* sealer = core->m_protector.get();
    auto account = read_store_record<AccountState>(data_dir / "account.json", [sealer](const JsonDocument& document, const Json& value) {
        return read_account_state(document, value, sealer);
    }).value_or(AccountState {});

    auto assets = read_store_record<std::vector<LocalAsset>>(data_dir / "library.json", read_library_file).value_or(std::vector<LocalAsset> {});

    if (install_file.launches < std::numeric_limits<uint64_t>::max())
        install_file.launches += 1;

    auto flags = default_flags();
    if (auto stored = read_store_record<std::map<std::string, bool>>(data_dir / "flags.json", read_flags_file)) {
        for (auto& [name, value] : *stored)
            flags[name] = value;
    }

    auto queue = read_store_record<std::vector<Json>>(data_dir / "analytics-queue.json", read_queue_file).value_or(std::vector<Json> {});

    std::string mode = overlays.mode == "play" ? "play" : "edit";
    auto now = std::chrono::steady_clock::now();

    core->state.with_locked([&](CoreState& state) {
        state.install_id = std::move(install_file.install_id);
        state.first_run_at = std::move(install_file.first_run_at);
        state.tips_shown = install_file.tips_shown;
        state.launches = install_file.launches;
        state.first_run = first_run;
        state.mode = mode;
        state.all_paused = overlays.all_paused;
        for (auto& overlay : overlays.overlays)
            state.placements[overlay.id] = Placement { now, false };
        state.overlays = std::move(overlays.overlays);
        state.settings = std::move(settings);
        state.account = std::move(account);
        state.local_assets = std::move(assets);
        state.flags = std::move(flags);
    });
    core->analytics_state.with_locked([&](AnalyticsState& analytics) {
        analytics.events = std::move(queue);
        analytics.session_id = new_uuid_v4();
    });
    core->is_edit = mode == "edit";

    // The monitors are read before the lock is taken; nothing else can hold
    // it yet, but no lock should wait on the display server.
    auto monitors = read_monitors ? read_monitors() : std::vector<platform::Monitor> {};
    core->state.with_locked([&](CoreState& state) {
        // Overlays of a display that is gone move to the fallback display.
        // refresh_displays clamps only when it took a new layout; the clamp
        // after it fits every overlay whatever it reported, since a stored
        // file may hold any position.
        refresh_displays(state, monitors);
        std::vector<std::string> ids;
        for (auto& overlay : state.overlays)
            ids.push_back(overlay.id);
        for (auto& id : ids)
            clamp_into_display(state, id);
    });

    core->request_save("install");
    return core;
}

} // namespace kobalune
