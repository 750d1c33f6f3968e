#pragma once

// Opening web and mail links in the user's own programs.

#include "state/app.h"
#include "base/result.h"

#include <string>
#include <string_view>

namespace kobalune {

/// The text that would be handed to the desktop for a link: trimmed, parsed
/// and serialised. Fails with "Invalid URL", or "Only http(s) and mailto
/// links can be opened" for another scheme and for a mail link that asks to
/// attach a file.
Result<std::string> external_link_target(std::string_view url);

/// Opens a link with the user's default program; fails with the messages of
/// external_link_target or "Could not open the link".
Result<void> open_external(App& app, std::string_view url);

} // namespace kobalune
