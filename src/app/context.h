#pragma once

// The compiled-in application context: who the program is, the policy its
// pages run under, which shell operations each window may call, and the
// compiled-in files the shell serves.

#include "base/result.h"
#include "platform/identity.h"
#include "platform/platform.h"

#include <string>

namespace kobalune {

/// The content-security policy of every compiled-in page.
std::string content_security_policy();

/// The permission sets of the two kinds of window.
std::vector<platform::Capability> window_capabilities();

/// The compiled-in application icon as PNG images, largest first (none when
/// the files are missing).
std::vector<std::string> window_icons();

/// Builds the context. Fails when the compiled-in files are unusable (the
/// pages could not be served).
Result<platform::ShellConfig> build_generated_context();

} // namespace kobalune
