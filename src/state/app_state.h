#pragma once

// The snapshot of the running program that the library window reads.

#include "state/core.h"

namespace kobalune {

enum class TokenVisibility {
    Shown,  ///< the library window, which signed the user in
    Hidden, ///< every other caller: stage pages draw third-party content
};

/// The AppState record, copied from the locked state.
OrderedJson build_app_state(const CoreState& state, const std::string& app_version, TokenVisibility token);

} // namespace kobalune
