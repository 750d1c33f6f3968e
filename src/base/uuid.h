#pragma once

#include <string>

namespace kobalune {

/// A random version 4 UUID in hyphenated lower-case text.
std::string new_uuid_v4();

/// Whether the text is a hyphenated UUID (any version, either letter case).
bool is_uuid_text(const std::string& text);

} // namespace kobalune
