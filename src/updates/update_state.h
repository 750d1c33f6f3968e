#pragma once

// The process-wide update state shared by the check and the installation.

#include "updates/update.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace kobalune::update_detail {

struct UpdateState {
    std::mutex pending_lock;
    std::optional<UpdateRelease> pending; ///< under pending_lock
    std::atomic<bool> installing { false };
    std::mutex restart_lock;
    std::optional<std::filesystem::path> restart_launcher; ///< under restart_lock
    std::mutex testing_lock;
    std::optional<InstallLayout> layout_override; ///< under testing_lock
    std::optional<std::string> key_override; ///< under testing_lock
    /// The failure behind the error sentence of the update status, and that
    /// sentence, so that it can be told again in another language.
    std::mutex failure_lock;
    std::optional<UpdateFailure> told_failure; ///< under failure_lock
    std::string told_text; ///< under failure_lock
};

/// Puts the sentence for a failure into the state's update status (the
/// download's progress ends with it) and remembers the failure behind it.
/// Returns the status as it then is.
UpdateInfo tell_update_failure(Core& core, const UpdateFailure& failure);

UpdateState& update_state();

} // namespace kobalune::update_detail
