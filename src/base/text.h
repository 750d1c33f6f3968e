#pragma once

// Text cut by characters (Unicode scalar values), never bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace kobalune {

/// Decodes the UTF-8 scalar value at `index` and moves past it; a malformed
/// byte counts as one character of its own.
char32_t next_scalar(std::string_view text, size_t& index);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
/// values beyond U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

/// The first `count` characters of the text (all of it when shorter).
std::string first_chars(std::string_view text, size_t count);

} // namespace kobalune
