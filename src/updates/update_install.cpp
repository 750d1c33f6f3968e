/*
 * Installs a release into a folder named after its version and switches the "current" link to it.
 * install_update takes the pending release and hands it to download_and_install, which finds the
 * layout, reads key and signature, downloads, verifies, unpacks, renames and switches, in that
 * order. The kind of failure is set ahead of the steps, so an early return already carries it. On
 * success the launcher's path is kept in the shared state until the program exits and starts it.
 * Whatever an interrupted run leaves behind is removed by sweep_update_leftovers.
 */
#include "updates/update.h"

#include "base/fs.h"
#include "base/http.h"
#include "base/log.h"
#include "links/deep_links.h"
#include "base/uuid.h"
#include "updates/minisign.h"
#include "updates/update_state.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kobalune {

namespace fs = std::filesystem;
using update_detail::update_state;

namespace {

// Used by staging_folder and by the sweep; leftovers under another name would not be found. The
// same holds for the link prefix below.
constexpr std::string_view StagingName = ".kobalune-staging";
constexpr std::string_view LinkTempPrefix = ".current-";
// The size limits apply separately to the compressed download and to the unpacked data, as a small
// archive can unpack to far more.
constexpr uint64_t MaxDownloadBytes = 1024ull * 1024 * 1024;
constexpr uint64_t MaxUnpackedBytes = 2048ull * 1024 * 1024;
constexpr size_t MaxEntries = 100'000;
// Limits the whole transfer, while the stall limit is a separate setting of the request. A package
// of the full 1 GiB needs about 600 kB per second to finish within 30 minutes.
constexpr std::chrono::minutes DownloadTimeLimit { 30 };
constexpr std::chrono::seconds DownloadStallLimit { 20 };
// download_and_install compares an error's message with this text to recognise a system-managed
// copy, so both places must go on using the constant.
constexpr std::string_view SystemManagedText = "Updates for this installation are managed by the system package manager";

// Where package managers, image formats and the system keep programs. A copy
// installed there is updated by its packaging, never by itself.
constexpr std::string_view SystemPrefixes[] = { "/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/opt/", "/snap/", "/nix/", "/gnu/", "/app/", "/var/lib/flatpak/" };

/// Removes a file or a whole folder when it goes out of scope, unless kept.
class RemoveOnExit {
public:
    // An empty path means there is nothing to remove, so a guard can be declared before its file
    // exists and armed later with set().
    explicit RemoveOnExit(fs::path path = {})
        : m_path(std::move(path))
    {
    }
    ~RemoveOnExit()
    {
        if (m_path.empty())
            return;
        // A destructor must not throw, so errors are dropped. What stays in the staging folder is
        // removed by the next sweep.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // Two copies would both remove the same path, and keep() on one would not stop the other.
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void set(fs::path path) { m_path = std::move(path); }
    void keep() { m_path.clear(); }

private:
    fs::path m_path;
};

/// Flushes every file of the unpacked tree at once, before the switch makes
/// it the version in use.
void sync_file_system(const fs::path& folder)
{
    // The descriptor only tells syncfs which file system to flush. If the folder cannot be opened
    // the flush is skipped, and the installation goes on.
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.is_valid())
        ::syncfs(fd.get());
}

// Compares text, not path parts. The slash that ends each prefix keeps "/optional/app" from
// matching "/opt/".
bool is_under_system_prefix(const fs::path& path)
{
    std::string text = path.string();
    return std::any_of(std::begin(SystemPrefixes), std::end(SystemPrefixes), [&](std::string_view prefix) { return text.starts_with(prefix); });
}

/// The private folder for downloads and half-built trees, inside the install
/// root so that every rename stays on one file system.
Result<fs::path> staging_folder(const fs::path& root)
{
    fs::path staging = root / StagingName;
    // A folder left from an earlier run is fine, so EEXIST passes here and the checks below decide
    // whether it can be used.
    if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST)
        return Error { fmt::format("could not create {}: {}", staging.string(), errno_text(errno)) };
    struct stat info { };
    // lstat looks at the name itself, so a link is refused even if it leads to a folder. A folder
    // of another user is refused too; the chmod then narrows the mode of one that already existed.
    if (::lstat(staging.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return Error { fmt::format("{} is not a private folder", staging.string()) };
    ::chmod(staging.c_str(), 0700);
    return staging;
}

/// Whether a name of the package is a plain relative path: not absolute, no
/// "..", after dropping leading "./".
std::optional<std::string> clean_entry_name(std::string_view name)
{
    // Leading "./" goes first, so ".//etc" becomes "/etc" and is caught by the test for absolute
    // names. "./bin/tool/" becomes "bin/tool".
    while (name.starts_with("./"))
        name.remove_prefix(2);
    while (name.ends_with("/"))
        name.remove_suffix(1);
    // An empty string stands for the package's top folder, which the unpacker skips. Only nullopt
    // means the name is refused.
    if (name.empty() || name == ".")
        return std::string();
    if (name.starts_with("/"))
        return std::nullopt;
    std::string_view rest = name;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Compares whole parts, so "a/../b" is refused while a file called "..notes" is accepted.
        if (part == "..")
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return std::string(name);
}

/// Whether a link at `name` pointing to `target` stays inside the tree.
bool link_stays_inside(const std::string& name, std::string_view target)
{
    if (target.empty() || target.starts_with("/"))
        return false;
    // Works on the text alone, before the link exists. A link "lib/a" to "../b" becomes "b" and
    // stays inside; "lib/a" to "../../b" becomes "../b" and is refused.
    fs::path resolved = (fs::path(name).parent_path() / fs::path(target)).lexically_normal();
    if (resolved.empty())
        return false;
    auto first = *resolved.begin();
    return first != ".." && !resolved.is_absolute();
}

/// Links are checked by name as they are unpacked; a chain of links (one
/// leading through another) is only seen on disk, so every link is resolved
/// once more at the end.
Result<void> check_links_on_disk(const fs::path& tree)
{
    std::error_code error;
    // The canonical form is needed because the targets below are resolved too; comparing them with
    // an unresolved tree path could make an inside target look outside.
    fs::path real_tree = fs::canonical(tree, error);
    if (error)
        return Error { "could not check the unpacked update" };
    for (auto it = fs::recursive_directory_iterator(tree, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        // Follow the link by hand: a dangling one is not resolved by the
        // library, and may still point through another link.
        fs::path target = it->path();
        // The hop limit ends the walk for links that lead in a circle.
        for (int hop = 0; hop < 40 && !error && fs::is_symlink(target, error); ++hop) {
            fs::path next = fs::read_symlink(target, error);
            // A relative target counts from the folder of the link that holds it, not from the
            // working directory.
            target = fs::weakly_canonical(next.is_absolute() ? next : target.parent_path() / next, error);
        }
        // With the tree at /r/t, a target /r/t/bin/a gives "bin/a" and passes, while /r/x gives
        // "../x" and is refused.
        auto relative = target.lexically_relative(real_tree);
        if (error || relative.empty() || *relative.begin() == "..")
            return Error { fmt::format("the update package holds a link leading outside it: {}", it->path().lexically_relative(tree).string()) };
    }
    if (error)
        return Error { "could not check the unpacked update" };
    return {};
}

std::string archive_text(archive* handle)
{
    // libarchive returns null when no error text is set, and a null pointer must not become a
    // std::string.
    const char* text = archive_error_string(handle);
    return text ? text : "unknown error";
}

struct ArchiveReadDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct ArchiveWriteDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

// The launcher may be a link inside the package, so it is resolved before its place, type and mode
// are checked. Without this, "current" could be switched to a version that does not start.
Result<void> check_launcher(const fs::path& tree)
{
    fs::path launcher = tree / LauncherName;
    std::error_code error;
    auto real = fs::canonical(launcher, error);
    if (error)
        return Error { fmt::format("the update package has no {} launcher", LauncherName) };
    auto tree_real = fs::canonical(tree, error);
    auto relative = real.lexically_relative(tree_real);
    if (error || relative.empty() || *relative.begin() == "..")
        return Error { fmt::format("the update package's {} launcher lies outside the package", LauncherName) };
    struct stat info { };
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
        return Error { fmt::format("the update package's {} launcher is not a program", LauncherName) };
    return {};
}

// Streams the package into a new file in the staging folder and feeds the same bytes to the
// hasher. `problem` is updated ahead of the tests because the returned error carries only text.
// The caller owns `cleanup`, so the file outlives this function and is removed when the
// installation ends.
Result<fs::path> download_package(App& app, const UpdateRelease& release, const fs::path& staging, RemoveOnExit& cleanup, MinisignHasher& hasher, const std::function<void(uint64_t, std::optional<uint64_t>)>& on_bytes, UpdateProblem& problem)
{
    auto url = parse_url(release.url);
    problem = UpdateProblem::UnusableAnswer;
    if (url.is_error() || (url->scheme != "http" && url->scheme != "https"))
        return Error { "the update's download address is not valid" };
    problem = UpdateProblem::InsecureDownload;
    if (url->scheme != "https" && !release.from_local_feed)
        return Error { "the update download must use https" };

    problem = UpdateProblem::CannotWrite;
    fs::path part = staging / fmt::format("download-{}.part", new_uuid_v4());
    // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a link there.
    FileDescriptor file(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0)
        return Error { fmt::format("could not create the download file: {}", errno_text(errno)) };
    // Armed only after the open succeeded, so a file that this call did not create is never
    // removed.
    cleanup.set(part);

    std::string locale = app.state().state.with_locked([](CoreState& state) { return state.settings.locale; });
    std::optional<std::string> write_failure;
    bool quitting = false;

    HttpRequest request;
    request.url = url->href();
    request.headers.emplace_back("x-kobalune-locale", locale);
    request.timeout = DownloadTimeLimit;
    request.stall_limit = DownloadStallLimit;
    request.https_redirects_only = !release.from_local_feed;
    request.max_body_bytes = MaxDownloadBytes;
    request.on_data = [&](std::string_view chunk) {
        // A quit does not wait for the download; the next start sweeps the file.
        if (app.state().quitting.load()) {
            quitting = true;
            return false;
        }
        // Hashing the chunks as they arrive spares a second pass over the file before
        // verification.
        hasher.update(chunk);
        if (auto written = write_all(file.get(), chunk); written.is_error()) {
            write_failure = written.error().message;
            return false;
        }
        return true;
    };
    request.on_progress = on_bytes;

    auto response = http_request(request);
    // The two flags set by the callback are read before the response's own error. That way a stop
    // has its real cause reported, a full disk or a quit, and not a failed download.
    if (write_failure)
        return Error { fmt::format("could not write the download: {}", *write_failure) };
    problem = UpdateProblem::Quitting;
    if (quitting)
        return Error { "the download stopped because Kobalune is quitting" };
    if (response.is_error()) {
        problem = response.error().message == "timed out" ? UpdateProblem::DownloadTimedOut : UpdateProblem::DownloadFailed;
        return Error { fmt::format("download failed: {}", response.error().message) };
    }
    problem = UpdateProblem::DownloadFailed;
    // Only 200 will do: another 2xx, such as 206 for a partial body, would not be the whole
    // package.
    if (response->status != 200)
        return Error { fmt::format("the update download answered HTTP {}", response->status) };
    problem = UpdateProblem::CannotWrite;
    // Closed by hand because a write error may show up only at fsync or close, and a destructor
    // could not report it.
    if (fsync_retrying(file.get()) != 0 || ::close(file.release()) != 0)
        return Error { fmt::format("could not write the download: {}", errno_text(errno)) };
    return part;
}

} // namespace

// Limits updates to whole percent steps. With last_sent starting at -1, the first call sends 0. Of
// 200 bytes, 50 give 25, 51 give 25.5, rounded down to 25 and not sent, and 52 give 26. Without a
// known total the value stays 0 and is sent once.
std::optional<double> next_update_progress(double& last_sent, uint64_t received, std::optional<uint64_t> total)
{
    double percent = 0;
    if (total) {
        // A total of 0 is raised to 1 to avoid dividing by zero, and the result is capped at 100
        // when more arrives than was announced.
        double whole = static_cast<double>(std::max<uint64_t>(*total, 1));
        percent = std::floor(std::min(static_cast<double>(received) / whole * 100.0, 100.0));
    }
    if (percent - last_sent < 1)
        return std::nullopt;
    last_sent = percent;
    return percent;
}

Result<InstallLayout> current_install_layout()
{
    {
        auto& shared = update_state();
        std::lock_guard lock(shared.testing_lock);
        if (shared.layout_override)
            return *shared.layout_override;
    }
    std::error_code error;
    // The kernel gives the program's real path here, with links already followed, so it names the
    // version folder and not "current".
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return Error { "Kobalune cannot tell where it is installed" };
    return install_layout_for(exe);
}

// For /home/me/app/1.4.0/program the running folder is /home/me/app/1.4.0 and the root is
// /home/me/app. The copy qualifies only if "current" in that root is a link to the running folder,
// so an old copy that is still running no longer qualifies once the link has been switched.
Result<InstallLayout> install_layout_for(const fs::path& exe)
{
    std::error_code error;
    if (is_under_system_prefix(exe))
        return Error { std::string(SystemManagedText) };
    InstallLayout layout { exe.parent_path().parent_path(), exe.parent_path() };
    fs::path current = layout.root / "current";
    if (!fs::is_symlink(current, error) || !fs::equivalent(current, layout.running_dir, error) || error)
        return Error { "This copy of Kobalune cannot update itself: it does not run from a versioned folder behind a \"current\" link" };
    return layout;
}

// Checks each entry before it is written and stops at the first one refused. Entries already
// unpacked stay on disk; the caller's guard removes the tree.
Result<void> unpack_update_package(const fs::path& package, const fs::path& destination, uint64_t max_bytes)
{
    // mkdir fails if the folder exists, so a package is never unpacked over older content.
    if (::mkdir(destination.c_str(), 0700) != 0)
        return Error { fmt::format("could not create {}: {}", destination.string(), errno_text(errno)) };

    std::unique_ptr<archive, ArchiveReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, ArchiveWriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return Error { "could not start unpacking" };
    // Only gzip and tar are enabled; libarchive rejects a package in another format.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // No owners, no set-id bits, no extended attributes; never write through
    // a link, never follow "..".
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        return Error { fmt::format("the update package cannot be read: {}", archive_text(reader.get())) };

    uint64_t unpacked = 0;
    size_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A mere warning from libarchive ends the unpacking as well, since it is not ARCHIVE_OK.
        if (status != ARCHIVE_OK)
            return Error { fmt::format("the update package is damaged: {}", archive_text(reader.get())) };
        if (++entries > MaxEntries)
            return Error { "the update package holds too many files" };

        const char* raw_name = archive_entry_pathname(entry);
        auto name = clean_entry_name(raw_name ? raw_name : "");
        if (!name)
            return Error { fmt::format("the update package holds a name outside its folder: {}", raw_name ? raw_name : "") };
        if (name->empty())
            continue;
        // A hard link entry names a second path, which the name and link checks here do not cover,
        // so it is refused outright.
        if (archive_entry_hardlink(entry))
            return Error { fmt::format("the update package holds a hard link: {}", *name) };
        auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*name, target))
                return Error { fmt::format("the update package holds a link leading outside it: {}", *name) };
        } else if (type == AE_IFREG) {
            auto size = archive_entry_size(entry);
            // The header's size is compared with what is left, which cannot overflow as a sum
            // could; the min keeps the subtraction from wrapping below zero. With 2048 MiB allowed
            // and 2000 used, a file of 60 MiB is refused before anything of it is written.
            if (size < 0 || static_cast<uint64_t>(size) > max_bytes - std::min(unpacked, max_bytes))
                return Error { "the update package is larger than allowed" };
            // Drops the set-id bits and write access for group and others, and makes sure the
            // owner can read and write: 04777 becomes 0755 and 0444 becomes 0644. Folders also
            // keep the owner's execute bit, without which nothing could be created inside them.
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | 0600);
        } else if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | 0700);
        } else {
            return Error { fmt::format("the update package holds something that is neither a file nor a folder: {}", *name) };
        }
        // Set after the checks, which need the name relative to the package.
        archive_entry_set_pathname(entry, (destination / *name).c_str());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return Error { fmt::format("could not unpack {}: {}", *name, archive_text(writer.get())) };
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            while (true) {
                int read = archive_read_data_block(reader.get(), &block, &length, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return Error { fmt::format("the update package is damaged: {}", archive_text(reader.get())) };
                // Counted as written, whatever the header claimed.
                unpacked += length;
                if (unpacked > max_bytes)
                    return Error { "the update package is larger than allowed" };
                if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                    return Error { fmt::format("could not unpack {}: {}", *name, archive_text(writer.get())) };
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return Error { fmt::format("could not unpack {}: {}", *name, archive_text(writer.get())) };
    }
    // libarchive holds back some folder attributes until close, so the tree is complete only after
    // this; the links are checked afterwards.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return Error { fmt::format("could not unpack the update: {}", archive_text(writer.get())) };
    return check_links_on_disk(destination);
}

// Returns the launcher's path through "current", so it leads to the new version. Until the last
// rename the link still points to the running version, and an earlier return leaves it unchanged.
Result<fs::path> download_and_install(App& app, const UpdateRelease& release, const std::function<void(uint64_t, std::optional<uint64_t>)>& on_bytes, UpdateProblem* problem_out)
{
    // Each step names the kind of failure it would be before it runs.
    UpdateProblem unused = UpdateProblem::InstallFailed;
    UpdateProblem& problem = problem_out ? *problem_out : unused;

    auto layout_result = current_install_layout();
    if (layout_result.is_error()) {
        problem = layout_result.error().message == SystemManagedText ? UpdateProblem::ManagedBySystem : UpdateProblem::NotSelfUpdating;
        return layout_result.release_error();
    }
    InstallLayout layout = std::move(layout_result).value();
    problem = UpdateProblem::CannotWrite;
    // Tested before the download, so a read-only install folder is reported at once and not after
    // the transfer.
    if (::access(layout.root.c_str(), W_OK) != 0)
        return Error { fmt::format("Kobalune cannot write to its install folder {}", layout.root.string()) };
    // The folder name comes from the feed: it must be a plain version.
    problem = UpdateProblem::UnusableAnswer;
    // The leading dot is refused because it would allow ".." and hidden names such as the staging
    // folder. Slashes are not in the allowed set, so the name stays one folder deep:
    // "1.5.0-beta+2" passes, "1.5/x" does not.
    bool plain = !release.version.empty() && release.version[0] != '.' && std::all_of(release.version.begin(), release.version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    });
    if (!plain)
        return Error { "the update's version cannot name a folder" };

    // Both are read before anything is downloaded: without them nothing
    // could ever be installed.
    problem = UpdateProblem::Signature;
    auto key = read_minisign_public_key(update_public_key_text());
    if (key.is_error())
        return key.release_error();
    TRY_RESULT(signature, read_minisign_signature(release.signature));

    problem = UpdateProblem::CannotWrite;
    TRY_RESULT(staging, staging_folder(layout.root));
    // The guards are declared here and not inside the steps, so the package, the tree and a
    // replaced folder stay until the function returns, on success as well as on failure.
    RemoveOnExit download_cleanup;
    MinisignHasher hasher;
    TRY_RESULT(package, download_package(app, release, staging, download_cleanup, hasher, on_bytes, problem));

    // Nothing of the download is unpacked, renamed or run before this holds.
    problem = UpdateProblem::Signature;
    TRY_VOID(verify_minisign(*key, signature, hasher.finish()));

    fs::path tree = staging / fmt::format("tree-{}", new_uuid_v4());
    RemoveOnExit tree_cleanup(tree);
    problem = UpdateProblem::BadPackage;
    TRY_VOID(unpack_update_package(package, tree, MaxUnpackedBytes));
    TRY_VOID(check_launcher(tree));
    // The data must be on disk before the renames that put it to use; otherwise a power loss could
    // leave the link pointing to a version with missing contents.
    sync_file_system(tree);

    problem = UpdateProblem::InstallFailed;

    fs::path target = layout.root / release.version;
    std::error_code error;
    RemoveOnExit old_cleanup;
    // symlink_status looks at the name itself, so a dangling link with this name is also found and
    // moved aside.
    if (fs::exists(fs::symlink_status(target, error))) {
        // Moving the running version's folder away would pull its files from under this process.
        if (fs::equivalent(target, layout.running_dir, error))
            return Error { fmt::format("version {} is the one running", release.version) };
        // A leftover of an earlier attempt: moved aside, removed at the end.
        fs::path aside = staging / fmt::format("old-{}", new_uuid_v4());
        if (::rename(target.c_str(), aside.c_str()) != 0)
            return Error { fmt::format("could not replace {}: {}", target.string(), errno_text(errno)) };
        old_cleanup.set(aside);
    }
    if (::rename(tree.c_str(), target.c_str()) != 0)
        return Error { fmt::format("could not install {}: {}", target.string(), errno_text(errno)) };
    tree_cleanup.keep();
    // Makes the new folder's name durable before a link refers to it.
    fsync_folder(layout.root);

    // The switch is one rename of a new link over the old one: a quit or a
    // crash leaves either the old version in use or the new one, never half.
    fs::path link_temp = layout.root / fmt::format("{}{}", LinkTempPrefix, new_uuid_v4());
    // The target is only the version, as in "1.5.0", so the link is relative to the install root.
    // rename then replaces the old link itself and does not follow it.
    if (::symlink(release.version.c_str(), link_temp.c_str()) != 0)
        return Error { fmt::format("could not switch to the new version: {}", errno_text(errno)) };
    if (::rename(link_temp.c_str(), (layout.root / "current").c_str()) != 0) {
        int saved = errno;
        ::unlink(link_temp.c_str());
        return Error { fmt::format("could not switch to the new version: {}", errno_text(saved)) };
    }
    fsync_folder(layout.root);
    return layout.root / "current" / LauncherName;
}

// Checks first if nothing is pending, then installs. It returns only errors: even after a success
// the caller gets "Kobalune is restarting", once quitting has begun.
Result<void> install_update(App& app)
{
    auto& shared = update_state();
    bool none_pending = false;
    {
        std::lock_guard lock(shared.pending_lock);
        none_pending = !shared.pending;
    }
    // The returned status is not needed, because a release found by the check is read from
    // shared.pending below.
    if (none_pending)
        (void)run_update_check(app);

    std::optional<UpdateRelease> release;
    {
        std::lock_guard lock(shared.pending_lock);
        release = std::move(shared.pending);
        // A moved-from optional still counts as filled, so it is emptied explicitly; otherwise the
        // next call would find a hollow release.
        shared.pending.reset();
    }
    if (!release)
        return Error { "No update available" };
    // exchange sets the flag and reads its old value in one step, so of two calls at the same time
    // only one goes on.
    if (shared.installing.exchange(true))
        return Error { "Update already installing" };

    Core& core = app.state();
    Result<fs::path> installed = Error { "" };
    UpdateProblem problem = UpdateProblem::InstallFailed;
    {
        // Clears the flag however the block is left, even by an exception. A flag left set would
        // make later checks return early and later installations be refused.
        struct ClearInstalling {
            std::atomic<bool>& flag;
            ~ClearInstalling() { flag = false; }
        } clear { shared.installing };

        auto copy = core.state.with_locked([](CoreState& state) {
            state.update_info.progress = 0.0;
            state.update_info.error.reset();
            return state.update_info;
        });
        emit_update(app, copy);

        core.save_all();

        // Starts below zero so that the first report is sent even at 0 percent.
        double last_sent = -1;
        auto on_bytes = [&](uint64_t received, std::optional<uint64_t> total) {
            auto percent = next_update_progress(last_sent, received, total);
            if (!percent)
                return;
            auto status = core.state.with_locked([&](CoreState& state) {
                state.update_info.progress = *percent;
                return state.update_info;
            });
            emit_update(app, status);
        };
        installed = download_and_install(app, *release, on_bytes, &problem);
    }

    if (installed.is_error()) {
        // The log gets the technical detail, the user a sentence in their language.
        log("update install failed: {}", installed.error().message);
        auto copy = update_detail::tell_update_failure(core, UpdateFailure { problem, installed.error().message });
        emit_update(app, copy);
        // The caller gets the sentence in the user's language, not the technical detail;
        // tell_update_failure has just set it.
        return Error { *copy.error };
    }

    log("update installed, restarting");
    set_update_info(app);
    {
        std::lock_guard lock(shared.restart_lock);
        // Stored before the exit is requested, so it is in place when the exit sequence ends.
        shared.restart_launcher = *installed;
    }
    // The exit sequence runs as for any quit; main then starts the launcher.
    app.shell.request_exit(0);
    // The call is not answered: the program is on its way out.
    while (!core.quitting.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Error { "Kobalune is restarting" };
}

// Removes what an interrupted installation left: the contents of the staging folder and temporary
// links in the install root. The staging folder itself stays, and errors on single entries are
// ignored.
void sweep_update_leftovers()
{
    // What an installation of this run has under way is not a leftover.
    if (update_state().installing.load())
        return;
    auto layout = current_install_layout();
    if (layout.is_error())
        return;
    std::error_code error;
    size_t removed = 0;
    fs::path staging = layout->root / StagingName;
    struct stat info { };
    // lstat keeps the sweep from following a link with the staging name into another folder.
    if (::lstat(staging.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        for (auto& entry : fs::directory_iterator(staging, error)) {
            std::error_code ignored;
            // remove_all returns the number of files removed, but each entry counts once here,
            // however large the tree.
            removed += fs::remove_all(entry.path(), ignored) > 0 ? 1 : 0;
        }
    }
    for (auto& entry : fs::directory_iterator(layout->root, error)) {
        std::error_code ignored;
        if (entry.path().filename().string().starts_with(LinkTempPrefix) && entry.is_symlink(ignored))
            removed += fs::remove(entry.path(), ignored) ? 1 : 0;
    }
    if (removed > 0)
        log("removed {} leftover(s) of an interrupted update", removed);
}

std::optional<fs::path> take_restart_launcher()
{
    auto& shared = update_state();
    std::lock_guard lock(shared.restart_lock);
    auto launcher = std::move(shared.restart_launcher);
    // Emptied so that the launcher is handed out only once; the move alone would leave the
    // optional filled.
    shared.restart_launcher.reset();
    return launcher;
}

// Replaces this process with the launcher, so on success it does not return. A return means that
// execv failed, and the reason is in the log.
void exec_launcher(const fs::path& launcher, const std::vector<std::string>& argv)
{
    std::vector<std::string> kept;
    for (size_t i = 0; i < argv.size(); ++i) {
        // The links of this launch were handled; the new copy must not act on them again.
        if (i > 0 && is_deep_link_arg(argv[i]))
            continue;
        // The first argument becomes the launcher's path and the others are kept in order. An
        // empty argv is given the path as its only argument below.
        kept.push_back(i == 0 ? launcher.string() : argv[i]);
    }
    if (kept.empty())
        kept.push_back(launcher.string());
    // Pointers are taken only when `kept` is complete, since a growing vector moves its strings.
    // execv needs the null pointer at the end.
    std::vector<char*> pointers;
    for (auto& arg : kept)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // execv discards what is still in the stdio buffers, so they are written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(launcher.c_str(), pointers.data());
    log("restart into {} failed: {}", launcher.string(), errno_text(errno));
}

// The override is returned by current_install_layout without further checks; nullopt brings back
// detection from the running program.
void set_install_layout_for_testing(std::optional<InstallLayout> layout)
{
    auto& shared = update_state();
    std::lock_guard lock(shared.testing_lock);
    shared.layout_override = std::move(layout);
}

} // namespace kobalune
