/*
 * Makes a character's artwork loadable without the network by normalizing its file references,
 * fetching remote ones through the download cache and pointing the definition at the copies.
 * localize_source walks the definition twice with visit_animation_srcs: the first pass rewrites
 * references through resolve_asset_src and gathers the http(s) URLs, the second puts the cached
 * paths in their place, and the downloads run in between. The Origin, worked out before the first
 * pass, decides whether website seed addresses map to compiled-in files and whether SVG may pass.
 * The settings are read from the Core under a short lock before any of this starts, so no lock is
 * held while downloading.
 */
#include "assets/localize.h"

#include "model/character.h"
#include "base/sniff.h"
#include "state/core.h"
#include "base/text.h"
#include "base/url.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kobalune {

namespace {

constexpr size_t MaxNameChars = 80;

// Works on ASCII only, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A built-in character's artwork may be named by its address on the website
// ("https://kobalune.app/seed/cat-idle.svg"); the same file is compiled in, so
// it is used from there and never fetched.
std::optional<std::string> builtin_seed_path(std::string_view url_text)
{
    auto url = parse_url(url_text);
    if (url.is_error())
        return std::nullopt;
    std::string_view path = url->path;
    constexpr std::string_view SeedPrefix = "/seed/";
    if (!path.starts_with(SeedPrefix))
        return std::nullopt;
    auto rest = path.substr(SeedPrefix.size());
    // A refused path gives no seed reference, so resolve_asset_src keeps the URL and it is
    // downloaded like any other remote file.
    if (rest.empty() || rest.find("..") != std::string_view::npos || rest.find('\\') != std::string_view::npos)
        return std::nullopt;
    return "seed/" + std::string(rest);
}

// Imported pictures and cache copies are named by absolute paths inside the
// data folder. Anything with a ".." is refused outright rather than resolved,
// so a reference cannot climb out of the folder.
bool is_inside_data_folder(std::string_view reference, const std::filesystem::path& data_dir)
{
    if (!reference.starts_with('/') || data_dir.empty() || !data_dir.is_absolute())
        return false;
    std::filesystem::path candidate { std::string(reference) };
    // This check has to come before lexically_normal below, which would fold "a/../b" into "b" and
    // hide the "..".
    for (auto& part : candidate) {
        if (part == "..")
            return false;
    }
    auto folder = data_dir.lexically_normal();
    if (folder.filename().empty())
        folder = folder.parent_path();
    // The comparison is purely textual, so the file need not exist. With the folder "/d/data",
    // "/d/data/cache/a.png" gives "cache/a.png" and is accepted, "/d/database/a.png" gives
    // "../database/a.png" and is refused, and the folder itself gives "." and is refused.
    auto relative = candidate.lexically_normal().lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool is_local_or_inline(std::string_view text, const std::filesystem::path& data_dir)
{
    if (text.size() > 4 && (text.starts_with("data:") || text.starts_with("blob:")))
        return true;
    // The slash after the colon is required: "C:/a.png" counts as a drive path, while "C:a.png"
    // falls through and ends up as a seed reference.
    if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\'))
        return true;
    if (text.starts_with("\\\\"))
        return true;
    return is_inside_data_folder(text, data_dir);
}

// Returns -1 for anything but a hex digit, which percent_decoded uses to tell a real escape from a
// stray '%'.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be valid, otherwise the '%' is kept as an ordinary character.
        // "%3C" becomes 3 * 16 + 12 = 60, which is '<'.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Forgiving like a browser's data: URL reader: characters outside the
// alphabet are skipped, and decoding stops at the padding.
std::string base64_decoded(std::string_view text)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            break;
        if (value < 0)
            continue;
        // Each character adds six bits and a byte leaves as soon as eight are waiting. For "PHN2",
        // 'P' (15) and 'H' (7) give 967 with 12 bits; 967 >> 4 is 60, '<', and 4 bits stay for the
        // next byte. Bits already written are never cleared: the 0xFF mask hides them and the
        // shift finally pushes them out of the word.
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Whether a data: URL carries SVG, by its declared type or by its content:
// the stage page parses an "svg" animation whatever type the URL declares.
bool is_svg_data_url(std::string_view url)
{
    // The caller must pass text that starts with "data:", because the header is cut from offset 5.
    // Without a comma there is no payload, and the answer is no.
    auto comma = url.find(',');
    if (comma == std::string_view::npos)
        return false;
    // "data:" [media type] *(";" parameter) ["; base64"] "," payload
    auto header = ascii_lowered(url.substr(5, comma - 5));
    auto first_separator = header.find(';');
    if (trim_white_space(header.substr(0, first_separator)) == "image/svg+xml")
        return true;
    auto last_separator = header.rfind(';');
    bool is_base64 = last_separator != std::string::npos && trim_white_space(header.substr(last_separator + 1)) == "base64";
    // Percent escapes are undone before base64, since a base64 payload inside a URL may itself be
    // escaped, for example "%2B" for '+'.
    auto payload = percent_decoded(url.substr(comma + 1));
    if (is_base64)
        payload = base64_decoded(payload);
    return sniff_file_type(payload) == "svg";
}

} // namespace

// The match is exact and case-sensitive; an empty or unknown origin becomes Other, which gets the
// stricter SVG rule.
Origin origin_of(const OverlaySource& source)
{
    return source.origin == "builtin" ? Origin::BuiltIn : Origin::Other;
}

bool has_http_prefix(std::string_view text)
{
    auto head = ascii_lowered(text.substr(0, 8));
    return head.starts_with("http://") || head.starts_with("https://");
}

std::string resolve_asset_src(std::string_view reference, Origin origin, const std::filesystem::path& data_dir)
{
    auto text = trim_white_space(reference);
    if (has_http_prefix(text)) {
        if (origin == Origin::BuiltIn) {
            if (auto seed = builtin_seed_path(text))
                return *seed;
        }
        return text;
    }
    // This test must come before the slashes are stripped below, or an absolute path into the data
    // folder would turn into a seed name. An absolute path elsewhere does take that route:
    // "/home/u/a.png" becomes "seed/home/u/a.png".
    if (is_local_or_inline(text, data_dir))
        return text;
    std::string_view rest = text;
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (rest.starts_with("seed/"))
        rest.remove_prefix(5);
    return "seed/" + std::string(rest);
}

// The visitor gets references to the strings inside the definition, so assigning to one rewrites
// the document. Parts of an unexpected type are skipped without an error, and a state with no
// `src` still has its `frames` visited.
void visit_animation_srcs(Json& character, const std::function<void(std::string& reference)>& visitor)
{
    if (!character.is_object())
        return;
    auto states = character.find("states");
    if (states == character.end() || !states->is_object())
        return;
    for (auto& state : *states) {
        if (!state.is_object())
            continue;
        auto animation = state.find("animation");
        if (animation == state.end() || !animation->is_object())
            continue;
        auto src = animation->find("src");
        if (src != animation->end() && src->is_string())
            visitor(src->get_ref<std::string&>());
        auto frames = animation->find("frames");
        if (frames == animation->end() || !frames->is_array())
            continue;
        for (auto& frame : *frames) {
            if (frame.is_string())
                visitor(frame.get_ref<std::string&>());
        }
    }
}

LocalizeContext localize_context_of(Core& core)
{
    // The lambda returns a copy of the setting, so the policy is worked out after the lock is
    // released.
    auto api_base_url = core.state.with_locked([](CoreState& state) { return state.settings.api_base_url; });
    return { core.data_dir(), network_policy_for(api_base_url) };
}

Result<OverlaySource> localize_source(OverlaySource source, const LocalizeContext& context)
{
    auto* states = definition_states(*source.character);
    if (!states || states->empty())
        return Error { "Character definition has no states" };

    auto origin = origin_of(source);
    // Holds each URL once, in order of first use, and local_paths below runs parallel to it.
    // Frames a, b, a give two downloads, and the third frame finds index 0 again in the second
    // pass.
    std::vector<std::string> downloads;
    std::optional<Error> refused;
    visit_animation_srcs(source.character.edit(), [&](std::string& reference) {
        reference = resolve_asset_src(reference, origin, context.data_dir);
        if (has_http_prefix(reference)) {
            if (std::find(downloads.begin(), downloads.end(), reference) == downloads.end())
                downloads.push_back(reference);
            return;
        }
        // Inline SVG is held to the same rule as downloaded SVG.
        if (origin != Origin::BuiltIn && !refused && reference.starts_with("data:") && is_svg_data_url(reference))
            refused = Error { "File type svg is not allowed here" };
    });
    // The visitor cannot stop the walk, so the refusal is stored and returned here, before any
    // download has started.
    if (refused)
        return *refused;

    std::vector<std::string> local_paths;
    local_paths.reserve(downloads.size());
    FetchOptions animation_options;
    animation_options.allow_svg = origin == Origin::BuiltIn;
    animation_options.network = context.network;
    for (auto& url : downloads) {
        // The first failure ends the whole call. Files fetched before it stay in the cache, so a
        // later attempt finds them there.
        TRY_RESULT(path, fetch_remote_asset(context.data_dir, url, animation_options));
        local_paths.push_back(std::move(path));
    }
    visit_animation_srcs(source.character.edit(), [&](std::string& reference) {
        // An exact comparison is enough because the first pass left every reference in its
        // normalized form; seed, inline and local references are not in the list and stay as they
        // are.
        auto it = std::find(downloads.begin(), downloads.end(), reference);
        if (it != downloads.end())
            reference = local_paths[it - downloads.begin()];
    });

    if (source.thumbnail_url) {
        auto resolved = resolve_asset_src(*source.thumbnail_url, origin, context.data_dir);
        // Stored before the download is tried, so that a failed fetch leaves the normalized URL in
        // place.
        source.thumbnail_url = resolved;
        if (has_http_prefix(resolved)) {
            auto thumbnail_options = animation_options;
            thumbnail_options.allow_jpg = true;
            // A picture in the library list is not worth refusing a character for.
            if (auto path = fetch_remote_asset(context.data_dir, resolved, thumbnail_options); !path.is_error())
                source.thumbnail_url = std::move(path).value();
        }
    }

    // Written as a negated comparison so that NaN is caught along with zero and negative sides.
    // One bad side replaces both: 300 by 0 takes width and height from base_size.
    if (!(source.width > 0) || !(source.height > 0)) {
        auto size = base_size(source);
        source.width = size.width;
        source.height = size.height;
    }
    source.name = first_chars(source.name, MaxNameChars);
    return source;
}

Result<OverlaySource> localize_source(Core& core, OverlaySource source)
{
    return localize_source(std::move(source), localize_context_of(core));
}

Result<OverlaySource> block_on_localize(Core& core, OverlaySource source)
{
    return localize_source(core, std::move(source));
}

} // namespace kobalune
