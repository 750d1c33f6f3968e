#pragma once

// The one shared state object of the running program. It is made once at
// start-up, shared with every handler and thread, and never destroyed: the
// process ends with _exit while worker threads may still hold it.
//
// Lock order (the locks are not re-entrant):
//   stage_sync_lock -> state -> stage_registry
//   the library window's lock -> state, and -> analytics_state
//   state and analytics_state are never held together.
//   save_channel and cursor_thread_handle are leaf locks.

#include "model/local_asset.h"
#include "base/guarded.h"
#include "base/json.h"
#include "model/settings.h"
#include "base/time.h"
#include "model/account.h"
#include "model/names.h"
#include "model/overlay.h"
#include "platform/desktop.h"
#include "platform/sprite_surface.h"
#include "platform/menu_model.h"
#include "platform/monitors.h"
#include "platform/token_protector.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kobalune {

/// The update status shown by the library window.
struct UpdateInfo {
    bool available { false };
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<double> progress;
    std::optional<std::string> error;
};

OrderedJson to_json(const UpdateInfo& info);

/// A display's work area in logical pixels.
struct LogicalRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

using PhysRect = platform::PhysRect;

/// One display of the display list. The library window sees the first five
/// fields; the physical rectangles are for the stage windows and the cursor.
struct DisplayInfo {
    std::string id;
    std::string name;
    bool primary { false };
    LogicalRect work_area;
    double scale_factor { 1 };
    PhysRect monitor_rect;
    PhysRect work_rect;
};

OrderedJson to_json(const DisplayInfo& display);

/// One reading of the user's environment, taken every other second while
/// stage windows exist and sent to their pages.
struct EnvInfo {
    uint64_t idle_ms { 0 }; ///< since the last keyboard or mouse input
    std::optional<double> battery; ///< percent, only while on battery and known
    bool on_battery { false };
    bool fullscreen_app { false };

    bool operator==(const EnvInfo&) const = default;
};

/// A transparent window over one display's work area that shows the
/// overlays of that display and layer, by its label ("stage-...").
struct StageWindow {
    std::string label;
    std::string display_id;
    StageLayer layer { StageLayer::Normal };
    platform::NativeWindow handle { 0 };
    PhysRect rect; ///< the display's physical work area when last placed
};

/// One clickable rectangle that a stage page reported, in the stage's
/// logical pixels. An id beginning "ui:" is the page's own interface (the
/// break bubble); any other id is the overlay's.
struct HitRect {
    std::string id;
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    bool operator==(const HitRect&) const = default;
};

/// The last kobalune://cursor payload sent to a stage.
struct CursorSent {
    enum class Kind {
        Nothing, ///< nothing sent yet (or reset)
        Null, ///< the pointer was outside
        Point,
    };
    Kind kind { Kind::Nothing };
    int64_t x { 0 };
    int64_t y { 0 };

    bool operator==(const CursorSent&) const = default;
};

/// Where a stage window's page stands (see stage/stage_pages.h).
enum class StagePageState {
    /// Loaded; it asked for its stage.
    Ready,
    /// Loading (the window's first page, one loaded again after an unload,
    /// or after its web process ended); it has not asked for its stage yet.
    Loading,
    /// The window has no web view.
    Unloaded,
};

/// An event held for a stage page that is not there yet.
struct HeldStageEvent {
    std::string event;
    std::string payload_json;
};

/// What the worker threads need of one stage window, kept apart from the
/// state so that they never wait for the state lock.
struct StageRuntime {
    platform::NativeWindow handle { 0 };
    PhysRect rect;
    double scale { 1 };
    bool is_top { false };
    bool has_pet { false };
    bool needs_platforms { false };
    /// The backend runs the stage's characters in play mode; the page has none to move.
    bool cast_in_backend { false };
    std::set<std::string> click_through_ids;
    std::vector<HitRect> hit_rects;
    bool has_ui { false };
    /// The click-through state last applied to the window.
    bool ignore_cursor_events { true };
    /// The input region last applied while clickable (physical pixels,
    /// relative to the window).
    std::vector<PhysRect> input_rects;
    CursorSent last_cursor;
    std::optional<SteadyTime> last_cursor_at;
    std::string last_platforms;
    StagePageState page { StagePageState::Loading };
    /// Since when the page has had nothing to do; nothing while it has.
    std::optional<SteadyTime> page_idle_since;
    /// Until when a text handed to the page may still show.
    std::optional<SteadyTime> page_busy_until;
    /// Events that show something, for the page once it asked for its stage.
    std::vector<HeldStageEvent> held_events;
    /// The page is loaded again for a change of mode, which its first update is to show (the mode toast).
    bool mode_toast_on_ready { false };
};

/// Lets a worker thread sleep until it is woken or a timeout passes. A wake
/// that comes while the thread is not parked makes its next park return at
/// once (one token, not a count).
class Parker {
public:
    /// Waits until woken or `timeout` passed; consumes the token.
    void park(std::chrono::milliseconds timeout);
    void unpark();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_token { false };
};

/// When an overlay came on screen, and whether its use was reported.
struct Placement {
    SteadyTime placed_at;
    bool reported { false };
};

/// Everything under the state lock.
struct CoreState {
    UpdateInfo update_info;
    std::optional<EnvInfo> last_env;
    Mode mode { Mode::Edit };
    std::vector<OverlayInstance> overlays;
    AppSettings settings;
    std::string install_id;
    std::string first_run_at;
    uint64_t launches { 0 };
    bool tips_shown { false };
    std::vector<DisplayInfo> displays;
    std::vector<LocalAsset> local_assets;
    std::vector<std::string> shortcut_errors;
    std::deque<std::pair<std::string, Json>> pending_library_events;
    bool library_ready { false };
    AccountState account;
    std::optional<SteadyTime> snoozed_until;
    uint64_t active_ms { 0 };
    uint64_t break_kind_counter { 0 };
    std::unordered_map<std::string, StageWindow> stage_windows;
    /// The number in each display's stage labels: handed out from 0 in order,
    /// kept for the whole run, never reused.
    std::map<std::string, uint32_t> display_numbers;
    uint32_t next_display_number { 0 };
    std::unordered_map<std::string, Placement> placements;
    std::map<std::string, bool> flags;
    bool hidden { false };
    bool auto_hidden { false };
    bool all_paused { false };
    bool first_run { false };
    /// How the stages draw their characters natively, if they do (set at
    /// start-up). Composited: always. Shaped (no compositing manager): in
    /// play mode only, where no click reaches a character; in edit mode the
    /// page paints them, inside its window, where the pointer finds them.
    std::optional<platform::SpriteSurfaceMode> native_sprites;
    /// The window that had the focus when an overlay menu opened; taken (and
    /// cleared) by the next overlay-menu choice. Never saved.
    std::optional<platform::WindowHandle> saved_foreground_window;
};

/// The first overlay whose id is exactly the given text, or null. The caller
/// holds the state lock.
OverlayInstance* find_overlay(CoreState& state, std::string_view id);
const OverlayInstance* find_overlay(const CoreState& state, std::string_view id);

/// Everything under the analytics lock.
struct AnalyticsState {
    std::vector<Json> events;
    std::string session_id;
    std::chrono::seconds backoff { 30 };
    std::optional<SteadyTime> retry_at;
    /// How many events were ever appended to `events` in this run. The event at
    /// index i is number `appended - events.size() + i` (modulo 2^64), however
    /// many were dropped from the front or cleared since, so an upload can
    /// remove exactly the events it sent.
    uint64_t appended { 0 };
    /// Set while an upload is under way; a second attempt meanwhile returns
    /// without sending.
    bool upload_in_flight { false };
};

/// The seven stores and their files, in the order save_all writes them.
struct StoreInfo {
    std::string_view name;
    std::string_view file;
};
inline constexpr std::array<StoreInfo, 7> Stores { {
    { "overlays", "overlays.json" },
    { "settings", "settings.json" },
    { "account", "account.json" },
    { "install", "install.json" },
    { "library", "library.json" },
    { "flags", "flags.json" },
    { "analytics", "analytics-queue.json" },
} };

/// The built-in flag values, before flags.json and the server override them.
std::map<std::string, bool> default_flags();

/// A store file's content, or nothing when it is missing or unreadable (said
/// nothing about) or does not parse (logged as "could not parse {}: {}" and
/// copied aside as .json.broken, earlier copies kept as .json.broken.1, ...).
/// A leading byte-order mark is skipped.
std::optional<JsonDocument> read_store(const std::filesystem::path& path);

/// Like read_store, but also runs the record reader; a reader failure counts
/// as a parse failure.
template<typename T, typename Reader>
std::optional<T> read_store_record(const std::filesystem::path& path, Reader reader);

/// Logs a store that cannot be used and copies it aside (shared by the loader
/// and the migration).
void set_aside_broken_store(const std::filesystem::path& path, const std::string& reason);

/// The saver's queue: unbounded, first in first out, many senders, one reader.
/// Store names are the static names of `Stores`, never copies.
class SaveChannel {
public:
    void send(std::string_view name);
    /// Blocks until a name arrives.
    std::string_view receive();
    /// A name if one is queued now.
    std::optional<std::string_view> try_receive();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string_view> m_names;
};

class Core {
public:
    /// Builds the state for the data folder: migrates the former product's
    /// data once, creates the folder (0700) with its cache and library
    /// subfolders and fills the state from the stores. It reports no failure: a
    /// store it cannot use is logged, set aside and replaced by its default.
    /// `protector` seals the account token on disk; without one no token is
    /// ever written. `read_monitors` gives the first display list; without
    /// one the list stays empty until the housekeeping loop reads it.
    static std::shared_ptr<Core> load(std::filesystem::path data_dir, std::string app_version, std::shared_ptr<platform::TokenProtector> protector = nullptr, platform::MonitorReader read_monitors = nullptr);

    const std::filesystem::path& data_dir() const { return m_data_dir; }
    const std::string& app_version() const { return m_app_version; }
    SteadyTime session_started_at() const { return m_session_started_at; }

    Guarded<CoreState> state;
    Guarded<AnalyticsState> analytics_state;
    std::mutex stage_sync_lock;
    /// The stage windows' runtime records, by label.
    Guarded<std::map<std::string, StageRuntime>> stage_registry;
    /// Wakes the cursor thread early (after a change, a drag, new hit rectangles).
    Parker cursor_parker;
    /// Wakes the walkable-edges thread when a new stage page starts listening.
    Parker platforms_parker;

    std::atomic<bool> is_edit { false };
    std::atomic<bool> hidden_or_auto { false };
    std::atomic<bool> drag_active { false };
    std::atomic<bool> quitting { false };

    /// Asks the saver to write a store soon. Never blocks on I/O; safe from any
    /// thread with any lock held. Names outside `Stores` are dropped.
    void request_save(std::string_view name);

    /// Writes one store now on the calling thread; a failure is logged as
    /// "save {} failed: {}". Writes of one store never overlap. A name outside
    /// `Stores` does nothing. The caller must not hold the state or analytics lock.
    void save_store(std::string_view name);

    /// Writes all seven stores, in order, even when nothing changed.
    void save_all();

    /// The body of the saver thread: waits for a request, lets a burst settle
    /// for `settle`, then writes each requested store once. Never returns.
    void saver_loop(std::chrono::milliseconds settle = std::chrono::milliseconds(400));

    /// Records a usage event.
    void track(std::string_view name, std::optional<std::string> asset_id = std::nullopt, std::optional<Json> props = std::nullopt);

    /// The serialised content of a store as it would be written now (exposed for tests).
    std::optional<std::string> store_text(std::string_view name);

    SaveChannel& save_channel() { return m_save_channel; }

    Core(std::filesystem::path data_dir, std::string app_version);

    const std::shared_ptr<platform::TokenProtector>& token_protector() const { return m_protector; }

private:
    std::shared_ptr<platform::TokenProtector> m_protector;
    std::filesystem::path m_data_dir;
    std::string m_app_version;
    SteadyTime m_session_started_at;
    SaveChannel m_save_channel;
    std::array<std::mutex, Stores.size()> m_store_write_locks;
};

template<typename T, typename Reader>
std::optional<T> read_store_record(const std::filesystem::path& path, Reader reader)
{
    auto document = read_store(path);
    if (!document)
        return std::nullopt;
    Result<T> record = reader(*document, document->root());
    if (record.is_error()) {
        set_aside_broken_store(path, record.error().message);
        return std::nullopt;
    }
    return std::move(record).value();
}

} // namespace kobalune
