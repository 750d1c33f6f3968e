#pragma once

#include <string>

namespace kobalune::platform {

/// The script the shell puts into each window's top frame before any page
/// script runs: the frozen `window.__kobalune` bridge (invoke, shell, listen,
/// dispatch, fileUrl) and the page's alert and confirm, which become native
/// dialogs (confirm returns a promise of the answer). The nonce proves that a
/// message comes from this script and so from the window's own top frame.
/// `fileUrl` turns an absolute path inside `data_folder` into a URL of the
/// local-file scheme and answers null for any other path; an empty folder
/// makes it answer null always.
std::string bridge_script(const std::string& nonce, const std::string& data_folder);

} // namespace kobalune::platform
