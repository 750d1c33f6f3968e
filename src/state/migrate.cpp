/*
 * Moves the stores and folders kept by the former product into this program's data folder,
 * rewriting the absolute paths inside the stores on the way. The stores are first read into
 * memory, then the folders are copied, and the stores are written last. An unreadable store or a
 * failed folder copy therefore ends the run before any store is written, and a later start can try
 * again. The presence of overlays.json in the data folder marks the migration as done, so the
 * order of these steps matters.
 */
#include "state/migrate.h"

#include "state/core.h"
#include "base/fs.h"
#include "base/log.h"

#include <fmt/format.h>
#include <system_error>

namespace kobalune {

namespace {

constexpr std::string_view FormerFolder = "app.tavro.desktop";
// overlays.json stands last because its presence stops later migrations: the other stores are in
// place by the time it is written.
constexpr std::array<std::string_view, 5> MigratedStores { "settings.json", "account.json", "install.json", "library.json", "overlays.json" };
constexpr std::array<std::string_view, 2> MigratedFolders { "library", "cache" };

// Copies a folder tree. Links are skipped (with one line each): following
// them could pull files from anywhere on the disk into the library.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code ec;
    // An existing folder is no error here, so a retry after a half-finished copy can go over the
    // same tree.
    std::filesystem::create_directories(to, ec);
    if (ec)
        return Error { ec.message() };
    std::filesystem::directory_iterator it(from, ec);
    if (ec)
        return Error { ec.message() };
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return Error { ec.message() };
        // symlink_status describes the link itself; status would follow it and the link test below
        // would never match.
        auto status = it->symlink_status(ec);
        if (ec)
            continue;
        auto target = to / it->path().filename();
        if (std::filesystem::is_symlink(status)) {
            log("migration: skipped the link {}", it->path().string());
            continue;
        }
        if (std::filesystem::is_directory(status)) {
            TRY_VOID(copy_dir_recursive(it->path(), target));
            continue;
        }
        // Whatever is neither a link nor a folder is copied here. The first failure ends the whole
        // copy and leaves the files copied so far, which a retry overwrites.
        std::filesystem::copy_file(it->path(), target, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return Error { ec.message() };
    }
    return {};
}

// Trailing slashes are cut because rewrite_path_prefix expects the separator right after the
// prefix, not as its last character. A lone "/" is kept.
std::string path_text(const std::filesystem::path& path)
{
    // Not-valid-UTF-8 bytes are replaced when the text is written out.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

// Adds up the tree by recursion. A folder that cannot be opened counts as 0 and a file whose size
// cannot be read is left out, so the result can be lower than the real size.
uint64_t dir_size(const std::filesystem::path& dir)
{
    uint64_t total = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto status = it->symlink_status(ec);
        if (ec)
            continue;
        if (std::filesystem::is_directory(status)) {
            total += dir_size(it->path());
            continue;
        }
        if (std::filesystem::is_regular_file(status)) {
            auto size = it->file_size(ec);
            if (!ec)
                total += size;
        }
    }
    return total;
}

// Walks arrays and objects down to their strings and edits them in place; numbers, booleans and
// null stay as they are. With the prefix "/d/app.tavro.desktop" and the replacement "/d/new",
// "/d/app.tavro.desktop/library/a.png" becomes "/d/new/library/a.png". The length is tested first,
// so the character after the prefix is read only when there is one.
void rewrite_path_prefix(Json& value, std::string_view from, std::string_view to)
{
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // Paths on Linux are case-sensitive, and "app.tavro.desktop-old" is
        // another folder: the prefix must match exactly and end at a separator.
        if (text.size() >= from.size() && std::string_view(text).substr(0, from.size()) == from
            && (text.size() == from.size() || text[from.size()] == '/'))
            text = std::string(to) + text.substr(from.size());
        return;
    }
    if (value.is_array() || value.is_object()) {
        for (auto& element : value)
            rewrite_path_prefix(element, from, to);
    }
}

void migrate_former_data(const std::filesystem::path& data_dir_as_given)
{
    // "…/app.kobalune.desktop/" names the same folder as without the slash,
    // and the former folder lies beside it, not inside it.
    auto data_dir = data_dir_as_given.has_filename() ? data_dir_as_given : data_dir_as_given.parent_path();
    std::error_code ec;
    if (std::filesystem::exists(data_dir / "overlays.json", ec))
        return;
    // A bare relative name such as "data" has no parent in its text, so there is no place to look
    // for the former folder.
    if (!data_dir.has_parent_path())
        return;
    auto former = data_dir.parent_path() / FormerFolder;
    if (!std::filesystem::exists(former / "overlays.json", ec) && !std::filesystem::exists(former / "settings.json", ec))
        return;

    auto skipped = [](const std::string& reason) { log("Tavro data migration skipped: {}", reason); };
    std::string former_text = path_text(former);
    std::string data_text = path_text(data_dir);

    // Holds the stores, already rewritten, until the folders are copied. A store absent from the
    // former folder is left out, not treated as a failure.
    std::vector<std::pair<std::string_view, Json>> stores;
    for (auto name : MigratedStores) {
        auto path = former / name;
        if (!std::filesystem::exists(path, ec))
            continue;
        auto document = read_store(path);
        if (!document) {
            skipped(fmt::format("unreadable {}", name));
            return;
        }
        Json value = document->root();
        rewrite_path_prefix(value, former_text, data_text);
        stores.emplace_back(name, std::move(value));
    }

    if (auto made = ensure_private_dir(data_dir); made.is_error()) {
        skipped(made.error().message);
        return;
    }

    for (auto folder : MigratedFolders) {
        auto source = former / folder;
        // A link standing in place of the folder does not count as a folder here and is passed
        // over.
        auto status = std::filesystem::symlink_status(source, ec);
        if (ec || !std::filesystem::is_directory(status))
            continue;
        // A folder of exactly the limit is still copied. A larger one is left out alone; the rest
        // of the migration goes on.
        if (dir_size(source) > MigrationFolderLimit) {
            log("migration: {}/ is larger than 512 MB, not copied", folder);
            continue;
        }
        if (auto copied = copy_dir_recursive(source, data_dir / folder); copied.is_error()) {
            skipped(fmt::format("copy {}: {}", folder, copied.error().message));
            return;
        }
    }

    bool wrote_any = false;
    bool wrote_overlays = false;
    // Once anything has been taken over, overlays.json must exist: without it
    // the next start would migrate again and overwrite newer data.
    auto seal = [&] {
        // With nothing written, the next start may simply try again; with the migrated
        // overlays.json written, an empty one must not replace it.
        if (!wrote_any || wrote_overlays)
            return;
        auto path = data_dir / "overlays.json";
        auto temp = data_dir / "overlays.json.tmp";
        if (auto written = atomic_write(path, temp, "{\n  \"mode\": \"edit\",\n  \"allPaused\": false,\n  \"overlays\": []\n}"); written.is_error())
            log("migration: could not write overlays.json: {}", written.error().message);
    };
    for (auto& [name, value] : stores) {
        auto path = data_dir / name;
        auto temp = path;
        // replace_extension adds the dot itself: "settings.json" becomes "settings.json.tmp".
        temp.replace_extension("json.tmp");
        if (auto written = atomic_write(path, temp, to_store_text(value)); written.is_error()) {
            // Stores written before this failure stay, so the mark is set for them; if the first
            // write failed, seal does nothing.
            seal();
            skipped(written.error().message);
            return;
        }
        wrote_any = true;
        wrote_overlays = wrote_overlays || name == "overlays.json";
    }
    // Needed when the former folder had no overlays.json, for instance only settings.json.
    seal();
    log("migrated data from {}", former.string());
}

} // namespace kobalune
