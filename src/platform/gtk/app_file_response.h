#pragma once

#include <optional>
#include <string>
#include <utility>

#include <webkit2/webkit2.h>

namespace kobalune::platform {

/// Answers a request of the program's own page scheme with a compiled-in
/// file (its bytes and MIME type), or "Not found" when there is none, under
/// the page's content-security policy, never sniffed and never cached.
void finish_with_app_file(WebKitURISchemeRequest* request, std::optional<std::pair<std::string, std::string>> file, const std::string& content_security_policy);

} // namespace kobalune::platform
