/*
 * Keeps the user's imported assets: files are checked and copied into the library folder under a
 * fresh id, then described by a record in the shared CoreState. Content is written before its
 * record is added, so a failed import leaves no record behind. Listing, patching and deleting work
 * on those records under the state lock, while file work, save requests and broadcasts happen
 * outside it. Deleting an asset also takes its overlays off the state.
 */
#include "assets/local_library.h"

#include "base/sniff.h"
#include "base/log.h"
#include "base/time.h"
#include "base/uuid.h"
#include "overlays/broadcast.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace kobalune {

namespace {

const Error AssetNotFound { "Asset not found" };

// The lock and the hook are function-local statics, built on first use, so they do not depend on
// the order in which globals are initialised.
std::mutex& write_hook_lock()
{
    static std::mutex lock;
    return lock;
}

ImportWriteHook& write_hook()
{
    static ImportWriteHook hook;
    return hook;
}

std::optional<std::string> run_write_hook(const std::filesystem::path& file)
{
    // The lock is held while the hook runs, so a hook must not call set_import_write_hook: the
    // mutex is not recursive and would deadlock.
    std::lock_guard lock(write_hook_lock());
    if (!write_hook())
        return std::nullopt;
    return write_hook()(file);
}

std::string system_message(int error_number)
{
    return std::generic_category().message(error_number);
}

Result<void> write_bytes(int fd, std::string_view bytes)
{
    // write may take fewer bytes than asked, so the loop drops what was written and offers the
    // rest. An interrupted call is repeated; a call that writes nothing is reported as a full
    // disk, since repeating it could loop forever.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error { system_message(errno) };
        }
        if (written == 0)
            return Error { system_message(ENOSPC) };
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

Result<void> write_open_file(int fd, const std::filesystem::path& path, std::string_view bytes)
{
    // The hook runs between the halves, so a failure it returns leaves a truly half-written file
    // for the caller to remove. Five bytes are split into two and three; an empty file still
    // reaches the hook.
    size_t half = bytes.size() / 2;
    TRY_VOID(write_bytes(fd, bytes.substr(0, half)));
    if (auto failure = run_write_hook(path))
        return Error { *failure };
    return write_bytes(fd, bytes.substr(half));
}

// Writes a file that must not exist yet (the name holds a fresh id), without
// following a link of that name. A failed write removes what it left.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes)
{
    // With O_EXCL an existing name makes the open fail, and that path returns before the removal
    // below, so a file this call did not create is never deleted.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error { system_message(errno) };
    auto written = write_open_file(fd, path, bytes);
    // close comes first in the condition so that it runs after a failed write too. Its own error
    // counts, as some file systems report lost data only then, but it does not replace an earlier
    // write error.
    if (::close(fd) != 0 && !written.is_error())
        written = Error { system_message(errno) };
    if (written.is_error()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return written;
}

Result<void> make_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error { error.message() };
    return {};
}

// The record is stored first and the save requested once the lock is released.
void append_record(Core& core, const LocalAsset& asset)
{
    core.state.with_locked([&](CoreState& state) { state.local_assets.push_back(asset); });
    core.request_save("library");
}

} // namespace

std::filesystem::path library_dir(const Core& core)
{
    return core.data_dir() / "library";
}

void set_import_write_hook(ImportWriteHook hook)
{
    std::lock_guard lock(write_hook_lock());
    write_hook() = std::move(hook);
}

Result<LocalAsset> import_local_file(Core& core, const std::filesystem::path& path, std::optional<std::string> name)
{
    TRY_RESULT(file, read_import_file(path, FileImportTypes));
    std::string id = new_uuid_v4();
    auto folder = library_dir(core);
    TRY_VOID(make_folder(folder));
    auto target = folder / fmt::format("{}.{}", id, storage_extension(file.type));
    // The bytes that passed the checks are the ones stored: the source is not read again.
    TRY_VOID(write_new_file(target, file.bytes));

    PixelSize size = image_size(file.bytes);
    LocalAsset asset;
    asset.id = std::move(id);
    asset.name = clean_asset_name(name ? *name : import_file_stem(path));
    // The stored path names the copy in the library, so the asset does not depend on the user's
    // original staying in place.
    asset.path = asset_path_text(target);
    asset.asset_type = file.type;
    asset.file_size = file.bytes.size();
    asset.width = size.width;
    asset.height = size.height;
    asset.created_at = now_rfc3339_utc();
    append_record(core, asset);
    return asset;
}

Result<LocalAsset> import_local_frames(Core& core, const std::vector<std::string>& paths, std::string_view name, double fps)
{
    if (paths.empty())
        return Error { "Pick at least one frame" };
    if (paths.size() > MaxFrames)
        return Error { fmt::format("At most {} frames", MaxFrames) };

    // All frames are read and checked in memory before the folder is made, so a bad file or too
    // large a total leaves nothing on disk. The total is tested after each file, which ends the
    // reading at the first one that crosses the limit.
    std::vector<ImportedFile> frames;
    uint64_t total = 0;
    for (auto& path : paths) {
        TRY_RESULT(frame, read_import_file(path, FrameImportTypes));
        total += frame.bytes.size();
        if (total > MaxFramesTotalBytes)
            return Error { "Frames are larger than 100 MB in total" };
        frames.push_back(std::move(frame));
    }

    std::string id = new_uuid_v4();
    auto folder = library_dir(core) / id;
    TRY_VOID(make_folder(folder));
    std::vector<std::string> frame_paths;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Numbers start at 1 and are padded to three digits, so names sort in playing order: index
        // 0 gives frame_001 and index 11 gives frame_012.
        auto target = folder / fmt::format("frame_{:03}.{}", i + 1, storage_extension(frames[i].type));
        if (auto written = write_new_file(target, frames[i].bytes); written.is_error()) {
            // No half sequence stays behind.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return written.release_error();
        }
        frame_paths.push_back(asset_path_text(target));
    }

    // The first frame stands for the whole sequence: its size becomes the asset's size and its
    // path the asset's path. The path is copied before the list is moved into the record.
    PixelSize size = image_size(frames.front().bytes);
    LocalAsset asset;
    asset.id = std::move(id);
    asset.name = clean_asset_name(name);
    asset.path = frame_paths.front();
    asset.asset_type = "frames";
    asset.file_size = total;
    asset.width = size.width;
    asset.height = size.height;
    asset.frames = std::move(frame_paths);
    asset.fps = clamp_frame_rate(fps);
    asset.created_at = now_rfc3339_utc();
    append_record(core, asset);
    return asset;
}

std::vector<LocalAsset> list_local_assets(Core& core)
{
    // Returns a copy made under the lock, so callers can walk it while others change the library.
    return core.state.with_locked([](CoreState& state) { return state.local_assets; });
}

Result<LocalAsset> update_local_asset(Core& core, std::string_view id, const LocalAssetPatch& patch)
{
    auto changed = core.state.with_locked([&](CoreState& state) -> Result<LocalAsset> {
        auto it = std::find_if(state.local_assets.begin(), state.local_assets.end(), [&](const LocalAsset& asset) { return asset.id == id; });
        if (it == state.local_assets.end())
            return AssetNotFound;
        apply_local_asset_patch(*it, patch);
        // The result is a copy taken before the lock is released; the iterator must not be used
        // after that.
        return *it;
    });
    if (changed.is_error())
        return changed;
    core.request_save("library");
    return changed;
}

Result<void> delete_local_asset(App& app, std::string_view id)
{
    Core& core = app.state();
    struct Removed {
        LocalAsset asset;
        bool overlays_removed { false };
    };
    // The record, its overlays and their placements go in one locked step, so no other thread sees
    // an overlay whose asset is already gone. The record is moved out because its path is still
    // needed to delete the files afterwards.
    auto removed = core.state.with_locked([&](CoreState& state) -> Result<Removed> {
        auto it = std::find_if(state.local_assets.begin(), state.local_assets.end(), [&](const LocalAsset& asset) { return asset.id == id; });
        if (it == state.local_assets.end())
            return AssetNotFound;
        Removed result { std::move(*it) };
        state.local_assets.erase(it);
        // Built from the moved-out record, as the list element is gone by now. An asset with id
        // "42" is matched by overlays whose asset_id is "local:42".
        std::string asset_id = "local:" + result.asset.id;
        std::erase_if(state.overlays, [&](const OverlayInstance& overlay) {
            if (overlay.source.asset_id != asset_id)
                return false;
            state.placements.erase(overlay.id);
            result.overlays_removed = true;
            return true;
        });
        return result;
    });
    if (removed.is_error())
        return removed.release_error();

    const LocalAsset& asset = removed->asset;
    // A frame sequence owns a folder and needs the recursive removal; other assets are a single
    // file. By now the record has left the state, so a failure here is logged and the deletion
    // still succeeds.
    if (auto content = deletable_content(asset, library_dir(core))) {
        std::error_code error;
        if (asset.asset_type == "frames")
            std::filesystem::remove_all(*content, error);
        else
            std::filesystem::remove(*content, error);
        if (error)
            log("local asset {}: could not delete its files: {}", asset.id, error.message());
    } else {
        log("local asset {}: no stored file of it is left inside the library folder to delete", asset.id);
    }
    core.request_save("library");
    // Published only when an overlay went with the asset; otherwise nothing on screen has changed.
    if (removed->overlays_removed)
        broadcast(app, true);
    return {};
}

} // namespace kobalune
