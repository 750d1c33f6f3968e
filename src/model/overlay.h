#pragma once

// The records of the overlays on screen and the JSON form they travel in.

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kobalune {

/// The longer side of an overlay's box stays within these, a whole number.
inline constexpr double MinOverlaySize = 24;
inline constexpr double MaxOverlaySize = 2000;

/// The deepest nesting a character definition may have. The stores and the
/// pages' payloads hold a character a few levels down (overlays.json at the
/// fifth), so it must stay well within what the JSON reader takes: a
/// character accepted from a page can then always be read back at the next
/// start.
inline constexpr size_t MaxCharacterDepth = 100;
static_assert(MaxCharacterDepth + 16 <= MaxJsonDepth);

/// What an overlay shows.
struct OverlaySource {
    std::string asset_id;
    std::string slug;
    std::string name;
    std::string asset_type;
    std::string origin;
    /// The character definition, opaque here. It is often large and never
    /// changes once the source is made, so every copy of the source shares it.
    SharedJson character;
    std::optional<std::string> motion_preset;
    std::optional<std::string> thumbnail_url;
    double width { 0 };
    double height { 0 };
};

/// One overlay on screen.
struct OverlayInstance {
    std::string id;
    OverlaySource source;
    std::string display_id;
    double x { 0 };
    double y { 0 };
    double size { 180 };
    double opacity { 1 };
    double speed { 1 };
    bool mirror { false };
    bool paused { false };
    bool click_through { false };
    bool locked { false };
    bool always_on_top { false };
    bool pet_mode { false };
    std::string created_at;
};

/// Whether a record's JSON holds its character, or null in its place for a
/// payload that writes the character from its shared text (character_texts).
enum class CharacterJson { Value, Placeholder };

OrderedJson to_json(const OverlaySource& source, CharacterJson character = CharacterJson::Value);
OrderedJson to_json(const OverlayInstance& overlay, CharacterJson character = CharacterJson::Value);

/// The overlays as a JSON array, in order.
OrderedJson to_json(const std::vector<OverlayInstance>& overlays, CharacterJson character = CharacterJson::Value);

/// For the complete tree that holds `array`, the overlays written with
/// placeholders: the place of each overlay's character and its text, for
/// to_compact_text. The overlays must outlive the texts' use.
void add_character_texts(const OrderedJson& array, const std::vector<OverlayInstance>& overlays, WrittenValues& written);

/// Reads a source: assetId, slug, name, assetType, origin and character are
/// required; the rest default to null and 0. A character nesting deeper than
/// MaxCharacterDepth is refused.
Result<OverlaySource> read_overlay_source(const JsonDocument& document, const Json& value);
/// Reads an overlay; every field is required.
Result<OverlayInstance> read_overlay_instance(const JsonDocument& document, const Json& value);

// ---- Adding overlays: the argument of add_overlay.

/// A spot given by its top-left corner, in logical pixels of the work area.
struct Point {
    double x { 0 };
    double y { 0 };

    bool operator==(const Point&) const = default;
};

/// Where a new overlay goes: a position name ("center", "top-left",
/// "top-right", "bottom-left"; any other text means the bottom-right corner)
/// or a point used as given.
using PositionInput = std::variant<std::string, Point>;

/// A JSON string is a name; an object with numbers `x` and `y` is a point
/// (other keys skipped); anything else fails with "data did not match any
/// variant of untagged enum PositionInput".
Result<PositionInput> read_position_input(const JsonDocument& document, const Json& value);

/// The argument `input` of add_overlay. Only the source is required; a
/// missing key and null both mean not given.
struct AddOverlayInput {
    OverlaySource source;
    std::optional<std::string> display_id;
    std::optional<PositionInput> position;
    std::optional<double> size;
    std::optional<bool> pet_mode;
    /// Where in the interface the add came from ("library" when not given).
    std::optional<std::string> via;
};

Result<AddOverlayInput> read_add_overlay_input(const JsonDocument& document, const Json& value);

// --- A change to an existing overlay ---------------------------------------

/// A partial change of an overlay; a field left empty stays as it is. The id,
/// the source and the creation time cannot be changed this way.
struct OverlayPatch {
    std::optional<std::string> display_id {};
    std::optional<double> x {};
    std::optional<double> y {};
    std::optional<double> size {};
    std::optional<double> opacity {};
    std::optional<double> speed {};
    std::optional<bool> mirror {};
    std::optional<bool> paused {};
    std::optional<bool> click_through {};
    std::optional<bool> locked {};
    std::optional<bool> always_on_top {};
    std::optional<bool> pet_mode {};
};

/// Reads a patch: every key is optional, null counts as absent, unknown keys
/// are skipped; a repeated key or a value of the wrong type fails the read.
Result<OverlayPatch> read_overlay_patch(const JsonDocument& document, const Json& value);

// --- End of the change block ------------------------------------------------

} // namespace kobalune
