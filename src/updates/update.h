#pragma once

// Updates: the check against the product server's release feed, and the
// installation of a found release (download, signature check, unpacking
// beside the running copy, the switch of the `current` link, the restart).
//
// Locks: the pending-update lock and the state lock are never held together;
// the failure lock (the sentence told for the last failure) is taken before
// the state lock.

#include "state/app.h"
#include "base/result.h"
#include "base/url.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

/// A newer release offered by the feed.
struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    std::string url; ///< where the package is downloaded from
    std::string signature; ///< minisign signature of the package
    /// The feed that offered it is on this machine, so plain http is allowed
    /// for the download too.
    bool from_local_feed { false };
};

/// What went wrong with an update check or installation, as the user is
/// told it. The technical detail (the HTTP client's, the archive reader's,
/// the signature check's words) goes to the log only.
enum class UpdateProblem {
    BadAddress, ///< the server address is not a URL
    InsecureEndpoint, ///< plain http to another machine
    Unreachable, ///< no connection to the update server
    TimedOut, ///< the update server did not answer in time
    FeedStatus, ///< the feed answered with an HTTP error
    UnusableAnswer, ///< the feed's answer cannot be read
    CheckFailed, ///< the request could not be made at all
    ManagedBySystem, ///< installed by a package manager
    NotSelfUpdating, ///< not a copy that can replace itself
    CannotWrite, ///< the install folder cannot be written
    InsecureDownload, ///< plain http for the package from another machine
    DownloadFailed, ///< the package could not be downloaded
    DownloadTimedOut, ///< the download ran out of time or stalled
    Signature, ///< the package's signature does not hold
    BadPackage, ///< the package is damaged or holds no launcher
    InstallFailed, ///< the new version could not be put in place
    Quitting, ///< the program quit during the download
};

/// A failed update step: its kind and what the log gets.
struct UpdateFailure {
    UpdateProblem problem { UpdateProblem::CheckFailed };
    std::string detail;
    long http_status { 0 }; ///< for FeedStatus
};

/// The short sentence for the user, in English when the locale setting is
/// exactly "en" and in Turkish otherwise. In English an unparsable address
/// is described by the URL parser's own words, the detail.
std::string update_failure_text(const UpdateFailure& failure, std::string_view locale);

/// The feed's path under the server address; the updater fills the
/// placeholders.
inline constexpr std::string_view UpdateFeedPath = "/api/v1/updates/{{target}}-{{arch}}/{{current_version}}";
inline constexpr std::string_view UpdateTarget = "linux";
inline constexpr std::string_view UpdateArch = "x86_64";

/// Whether a host may be reached over plain http for updates: exactly
/// "localhost", "127.0.0.1" or "[::1]" as the URL parser normalises hosts.
bool is_update_local_host(const Url& url);

/// The feed address for a server address and the running version. Fails with
/// the URL parser's reason, or "update endpoint must use https".
Result<std::string> update_feed_address(std::string_view api_base_url, std::string_view current_version);

/// Reads a 2xx answer of the feed: {version, notes, pub_date, url, signature},
/// or the same with url and signature under platforms["linux-x86_64"].
/// Nothing when the offered version is not newer than the running one.
Result<std::optional<UpdateRelease>> read_release_document(std::string_view body, std::string_view current_version);

/// One update check. Never fails: the outcome is in the returned status
/// (and in the state's update status, and sent to the library window).
UpdateInfo run_update_check(App& app);

/// Sends the status to the library window when it exists.
void emit_update(App& app, const UpdateInfo& info);

/// After the language setting changed: the update status's error sentence,
/// when it still tells the last failed check or installation, is told again
/// in the new language (nothing is sent; the caller's broadcast carries it).
void retell_update_failure(App& app);

/// After an installation: progress back to null; the status is sent.
void set_update_info(App& app);

/// Installs the pending update (checking first when none is pending). On
/// success the program restarts into the new version and this does not
/// return until the exit has begun. Fails with "No update available",
/// "Update already installing" or the reason the installation failed, in
/// the user's language (the detail is logged).
Result<void> install_update(App& app);

/// The whole percent to send after `received` bytes of `total` (none when
/// unknown), or nothing when it has not grown by one since `last_sent`
/// (which it then becomes).
std::optional<double> next_update_progress(double& last_sent, uint64_t received, std::optional<uint64_t> total);

// The install on Linux: the install tree lives in a versioned folder beside
// its siblings, "<root>/<version>/", and "<root>/current" links to the one in
// use. The launcher is "<root>/current/kobalune".

struct InstallLayout {
    std::filesystem::path root; ///< holds the versions and `current`
    std::filesystem::path running_dir; ///< the version folder in use
};

inline constexpr std::string_view LauncherName = "kobalune";

/// Where this copy is installed, from the running executable. Fails with a
/// sentence for the user when this copy cannot update itself (a system
/// package, or a copy outside a versioned folder).
Result<InstallLayout> current_install_layout();

/// The same for a given executable (its real path).
Result<InstallLayout> install_layout_for(const std::filesystem::path& executable);

/// Downloads, verifies and installs a release; returns the launcher to
/// restart with. `on_bytes` hears the byte count and the announced total.
/// A failure's message is the technical detail; `problem`, when given, is
/// set to its kind.
Result<std::filesystem::path> download_and_install(App& app, const UpdateRelease& release, const std::function<void(uint64_t received, std::optional<uint64_t> total)>& on_bytes, UpdateProblem* problem = nullptr);

/// Unpacks a verified .tar.gz into `destination` (created here): regular
/// files, folders, and links that stay inside; no absolute names, no "..",
/// at most `max_bytes` unpacked. Fails with the reason.
Result<void> unpack_update_package(const std::filesystem::path& package, const std::filesystem::path& destination, uint64_t max_bytes);

/// Removes what an interrupted download or installation left behind.
void sweep_update_leftovers();

/// The public key update packages must be signed with: the build setting,
/// or in developer builds KOBALUNE_DEBUG_UPDATE_KEY when set.
std::string update_public_key_text();

/// The launcher that the exit should restart into, once an update asked
/// for a restart; taken (cleared) by the caller.
std::optional<std::filesystem::path> take_restart_launcher();

/// Replaces this process by the launcher with the arguments of this start
/// (the first is the program name; deep links, already handled, are left
/// out). Returns only when that failed.
void exec_launcher(const std::filesystem::path& launcher, const std::vector<std::string>& argv);

/// Developer builds: KOBALUNE_DEBUG_UPDATE "check" runs one update check at
/// start and logs the status; "install" then installs what it found,
/// logging each progress step. Release builds ignore it.
void start_debug_update(App& app, const std::string& what);

// For tests.
void set_install_layout_for_testing(std::optional<InstallLayout> layout);
void set_update_public_key_for_testing(std::optional<std::string> key_text);
void reset_update_state_for_testing();
std::optional<UpdateRelease> pending_update_for_testing();

} // namespace kobalune
