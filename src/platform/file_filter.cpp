/*
 * Builds a case-insensitive glob from a file extension, one character at a time: a letter becomes
 * a class of its two cases, a glob character a class of itself, and the rest is copied, so "mp4"
 * gives "*.[mM][pP]4".
 */
#include "platform/file_filter.h"

#include <cctype>

namespace kobalune::platform {

std::string extension_pattern(std::string_view extension)
{
    std::string pattern = "*.";
    for (char ch : extension) {
        auto byte = static_cast<unsigned char>(ch);
        if (std::isalpha(byte)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(byte));
            pattern += static_cast<char>(std::toupper(byte));
            pattern += ']';
        } else if (ch == '*' || ch == '?' || ch == '[' || ch == ']') {
            // A one-character class is the literal character.
            pattern += '[';
            pattern += ch;
            pattern += ']';
        } else {
            pattern += ch;
        }
    }
    return pattern;
}

} // namespace kobalune::platform
