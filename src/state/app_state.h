#pragma once

// The snapshot of the running program that the library window reads.

#include "state/core.h"

namespace kobalune {

enum class TokenVisibility {
    Shown,  ///< the library window, which signed the user in
    Hidden, ///< every other caller: stage pages draw third-party content
};

/// The AppState record, copied from the locked state; with placeholders, the
/// overlays' characters are left null for add_character_texts to fill in.
OrderedJson build_app_state(const CoreState& state, const std::string& app_version, TokenVisibility token, CharacterJson characters = CharacterJson::Value);

} // namespace kobalune
