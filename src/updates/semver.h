#pragma once

// Semantic versions (semver.org 2.0.0) and their precedence, for deciding
// whether an offered release is newer than the running one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

struct SemVer {
    uint64_t major { 0 };
    uint64_t minor { 0 };
    uint64_t patch { 0 };
    std::vector<std::string> pre_release; ///< dot-separated identifiers
};

/// Reads "1.2.3", "1.2.3-beta.1" or "1.2.3+build" (a leading "v" is allowed;
/// build metadata is read and dropped). Nothing for any other text.
std::optional<SemVer> parse_semver(std::string_view text);

/// Precedence: negative when a < b, 0 when equal, positive when a > b. A
/// pre-release ranks below its release.
int compare_semver(const SemVer& a, const SemVer& b);

} // namespace kobalune
