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
};

UpdateState& update_state();

} // namespace kobalune::update_detail
