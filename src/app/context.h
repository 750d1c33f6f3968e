#pragma once

// The compiled-in application context: who the program is, the policy its
// pages run under, which shell operations each window may call, and the
// compiled-in files the shell serves.

#include "base/result.h"
#include "platform/platform.h"

#include <string>

namespace kobalune {

inline constexpr char AppIdentifier[] = "app.kobalune.desktop";
inline constexpr char ProductName[] = "Kobalune";
inline constexpr char AppDescription[] = "Kobalune - put anything alive on your screen.";
inline constexpr char PackageName[] = "kobalune";
inline constexpr char DeepLinkScheme[] = "kobalune";

/// The content-security policy of every compiled-in page.
std::string content_security_policy();

/// The permission sets of the two kinds of window.
std::vector<platform::Capability> window_capabilities();

/// Builds the context. Fails when the compiled-in files are unusable (the
/// pages could not be served).
Result<platform::ShellConfig> build_generated_context();

} // namespace kobalune
