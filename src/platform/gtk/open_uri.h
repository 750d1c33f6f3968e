#pragma once

#include "base/result.h"

#include <string>

namespace kobalune::platform {

/// Starts the user's default handler for the URI's scheme through GIO
/// (g_app_info_launch_default_for_uri), which runs the handler's program
/// directly, never through a command shell. Fails with GIO's reason.
Result<void> gio_launch_default_for_uri(const std::string& uri);

} // namespace kobalune::platform
