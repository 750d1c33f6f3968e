/*
 * Parses version texts into SemVer and orders two of them. Parsing cuts the text from the back,
 * first the build metadata, then the pre-release, until three numbers remain. Pre-release
 * identifiers stay strings, and compare_semver relies on the parser having refused leading zeros
 * in the numeric ones.
 */
#include "updates/semver.h"

#include <algorithm>

namespace kobalune {

namespace {

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// At most 19 digits are taken: the largest such number, 9999999999999999999, still fits in 64
// bits, while 20 digits may not.
std::optional<uint64_t> read_number(std::string_view text)
{
    // No leading zeros, and nothing that overflows.
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers refuse the empty one.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Only the sign of the result counts. Without leading zeros the longer number is the larger, so
// "9" ranks below "10" and numbers of any length compare without overflow.
int compare_identifier(const std::string& a, const std::string& b)
{
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    // Numeric identifiers rank below alphanumeric ones.
    if (a_numeric != b_numeric)
        return a_numeric ? -1 : 1;
    return a.compare(b);
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    // Must come before the search for '-', because build metadata may hold one: "1.2.3+a-b" has no
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(part))
                return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Numeric identifiers with leading zeros are refused here, though build metadata may
            // have them: "1.2.3-01" fails, "1.2.3+01" passes.
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0'))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = read_number(core[0]);
    auto minor = read_number(core[1]);
    auto patch = read_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // At least one list is empty here, so equal answers mean that both are releases.
        if (a.pre_release.empty() == b.pre_release.empty())
            return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i) {
        if (int order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0)
            return order < 0 ? -1 : 1;
    }
    if (a.pre_release.size() == b.pre_release.size())
        return 0;
    // All shared identifiers are equal, so the longer list ranks higher: "1.0.0-beta" comes before
    // "1.0.0-beta.1".
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

} // namespace kobalune
