/*
 * Finds and parses the catalog of built-in characters, and turns one of its entries into an
 * OverlaySource. The search goes through its candidates until one parses and reports failure as an
 * empty optional, so a missing catalog and a malformed one look the same to the caller. The
 * conversion works only on the entry it is given and fills gaps with defaults instead of failing.
 */
#include "assets/seed_catalog.h"

#include "model/character.h"
#include "base/embedded.h"
#include "base/fs.h"

#include <cstdlib>

namespace kobalune {

namespace {

constexpr double DefaultSide = 200;

std::optional<Json> parse_catalog(const std::string& text)
{
    auto document = JsonDocument::parse(text);
    if (document.is_error())
        return std::nullopt;
    return document->root();
}

std::optional<Json> read_catalog_in(const std::optional<std::filesystem::path>& folder)
{
    if (!folder)
        return std::nullopt;
    auto text = read_file(*folder / "catalog.json");
    if (text.is_error())
        return std::nullopt;
    return parse_catalog(*text);
}

std::string text_or_empty(const Json& entry, std::string_view key)
{
    if (!entry.is_object())
        return {};
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Only a missing or non-numeric side becomes 200. A number is passed on unchecked, even zero or
// below; localize_source replaces such sides later.
double side_or_default(const Json& entry, std::string_view key)
{
    if (!entry.is_object())
        return DefaultSide;
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return DefaultSide;
    return it->get<double>();
}

} // namespace

std::optional<std::filesystem::path> developer_seed_folder()
{
#if defined(KOBALUNE_DEVELOPER_BUILD) && KOBALUNE_DEVELOPER_BUILD
    // KOBALUNE_SOURCE_DIR is used only in this branch, so a build without the option need not
    // define it.
    return std::filesystem::path(KOBALUNE_SOURCE_DIR) / "seed";
#else
    return std::nullopt;
#endif
}

std::optional<Json> find_seed_catalog_in(const std::function<std::optional<std::string>()>& compiled_in,
    const std::optional<std::filesystem::path>& env_folder,
    const std::optional<std::filesystem::path>& developer_folder)
{
    // An empty std::function is allowed and skipped, as calling it would throw. Compiled-in text
    // that does not parse falls through to the folders.
    if (compiled_in) {
        if (auto text = compiled_in()) {
            if (auto catalog = parse_catalog(*text))
                return catalog;
        }
    }
    if (auto catalog = read_catalog_in(env_folder))
        return catalog;
    return read_catalog_in(developer_folder);
}

std::optional<Json> find_seed_catalog()
{
    std::optional<std::filesystem::path> env_folder;
    // An empty value would name the working folder, which is never meant.
    if (const char* value = std::getenv("KOBALUNE_SEED_DIR"); value && *value)
        env_folder = std::filesystem::path(value);
    return find_seed_catalog_in([] { return read_embedded_file("/seed/catalog.json"); }, env_folder, developer_seed_folder());
}

OverlaySource catalog_entry_source(const Json& entry)
{
    OverlaySource source;
    source.slug = text_or_empty(entry, "slug");
    source.asset_id = "seed:" + source.slug;
    source.name = text_or_empty(entry, "name");
    source.asset_type = text_or_empty(entry, "assetType");
    source.origin = "builtin";
    source.motion_preset = std::nullopt;
    // An entry with slug "cat" and file "cat-idle.svg" gets the id "seed:cat" and the thumbnail
    // "seed/cat-idle.svg".
    auto file = text_or_empty(entry, "file");
    source.thumbnail_url = "seed/" + file;
    source.width = side_or_default(entry, "width");
    source.height = side_or_default(entry, "height");

    if (entry.is_object() && entry.contains("character")) {
        source.character = entry.at("character");
        return source;
    }
    // Catalog definitions name their files relative to the seed folder, and
    // so does this one: localizing turns the bare name into a seed reference.
    OneStateArtwork artwork;
    // Filled from the source, not the entry, so the defaults carry over: an entry without sides
    // gives a 200 by 200 artwork.
    artwork.slug = source.slug;
    artwork.name = source.name;
    artwork.asset_type = source.asset_type;
    artwork.src = file;
    artwork.width = source.width;
    artwork.height = source.height;
    source.character = one_state_definition(artwork);
    return source;
}

} // namespace kobalune
