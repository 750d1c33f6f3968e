/*
 * Writes overlay records as ordered JSON and reads them, the argument for adding one, and partial
 * changes back from parsed JSON. The readers open the value as an object and pull each field into
 * a local through TRY_RESULT, which leaves the function at the first failure, so the order of the
 * reads decides which error is reported. Both an overlay and an add request hand their `source` to
 * the same source reader, so the depth limit on characters holds for both. When a payload is
 * written with placeholders, the array must be built first and then passed to add_character_texts
 * with the same overlays.
 */
#include "model/overlay.h"


#include <fmt/format.h>

namespace kobalune {

OrderedJson to_json(const OverlaySource& s, CharacterJson character)
{
    OrderedJson out = OrderedJson::object();
    out["assetId"] = s.asset_id;
    out["slug"] = s.slug;
    out["name"] = s.name;
    out["assetType"] = s.asset_type;
    out["origin"] = s.origin;
    // The key is written in both cases, null for a placeholder, because add_character_texts later
    // looks up this very node with at("character"). In the placeholder case the character is not
    // converted at all, which spares the work for a large definition.
    out["character"] = character == CharacterJson::Value ? to_ordered(*s.character) : OrderedJson(nullptr);
    out["motionPreset"] = or_null(s.motion_preset);
    out["thumbnailUrl"] = or_null(s.thumbnail_url);
    out["width"] = s.width;
    out["height"] = s.height;
    return out;
}

OrderedJson to_json(const OverlayInstance& o, CharacterJson character)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = o.id;
    out["source"] = to_json(o.source, character);
    out["displayId"] = o.display_id;
    out["x"] = o.x;
    out["y"] = o.y;
    out["size"] = o.size;
    out["opacity"] = o.opacity;
    out["speed"] = o.speed;
    out["mirror"] = o.mirror;
    out["paused"] = o.paused;
    out["clickThrough"] = o.click_through;
    out["locked"] = o.locked;
    out["alwaysOnTop"] = o.always_on_top;
    out["petMode"] = o.pet_mode;
    out["createdAt"] = o.created_at;
    return out;
}

OrderedJson to_json(const std::vector<OverlayInstance>& overlays, CharacterJson character)
{
    OrderedJson out = OrderedJson::array();
    // One element is appended per overlay, so array index i belongs to overlays[i];
    // add_character_texts pairs the two by that index.
    for (auto& overlay : overlays)
        out.push_back(to_json(overlay, character));
    return out;
}

void add_character_texts(const OrderedJson& array, const std::vector<OverlayInstance>& overlays, WrittenValues& written)
{
    // The entries are keyed by the address of each placeholder node, not by its path. Copying the
    // tree, or adding elements to the array afterwards, can put the nodes elsewhere and leave the
    // addresses stale, so call this once the tree is in its final place. The overlays must also be
    // in the order they were written in: with a changed order, a character's text would land in
    // another overlay. If the lengths differ, the extra items are ignored.
    for (size_t i = 0; i < overlays.size() && i < array.size(); ++i)
        written.emplace(&array[i].at("source").at("character"), overlays[i].source.character.compact_text());
}

Result<OverlaySource> read_overlay_source(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "OverlaySource"));
    OverlaySource s;
    TRY_RESULT(asset_id, r.text("assetId"));
    TRY_RESULT(slug, r.text("slug"));
    TRY_RESULT(name, r.text("name"));
    TRY_RESULT(asset_type, r.text("assetType"));
    TRY_RESULT(origin, r.text("origin"));
    TRY_RESULT(character, r.any("character"));
    // Checked before the character is stored in the record. The limit counts from the character
    // itself, not from the document around it; the static_assert in the header keeps 16 further
    // levels free for the objects and arrays that wrap it.
    if (json_nests_deeper_than(*character, MaxCharacterDepth))
        return Error { fmt::format("invalid value: character nests deeper than {} levels", MaxCharacterDepth) };
    TRY_RESULT(motion_preset, r.optional_text("motionPreset"));
    TRY_RESULT(thumbnail_url, r.optional_text("thumbnailUrl"));
    TRY_RESULT(width, r.optional_number("width"));
    TRY_RESULT(height, r.optional_number("height"));
    s.asset_id = std::move(asset_id);
    s.slug = std::move(slug);
    s.name = std::move(name);
    s.asset_type = std::move(asset_type);
    s.origin = std::move(origin);
    s.character = *character;
    s.motion_preset = std::move(motion_preset);
    s.thumbnail_url = std::move(thumbnail_url);
    // Here a missing size becomes 0, so later code cannot tell "not given" from a real 0.
    s.width = width.value_or(0);
    s.height = height.value_or(0);
    return s;
}

Result<OverlayInstance> read_overlay_instance(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "OverlayInstance"));
    OverlayInstance o;
    TRY_RESULT(id, r.text("id"));
    // read_overlay_source takes a reference, so the pointer from find must be known to be non-null
    // before it is dereferenced below.
    if (!r.find("source"))
        return Error { "missing field `source`" };
    TRY_RESULT(source, read_overlay_source(document, *r.find("source")));
    TRY_RESULT(display_id, r.text("displayId"));
    // The header's initialisers, such as size 180 or opacity 1, do not stand in for missing keys
    // here: number() and boolean() are the required forms, so an overlay without "size" fails to
    // read.
    TRY_RESULT(x, r.number("x"));
    TRY_RESULT(y, r.number("y"));
    TRY_RESULT(size, r.number("size"));
    TRY_RESULT(opacity, r.number("opacity"));
    TRY_RESULT(speed, r.number("speed"));
    TRY_RESULT(mirror, r.boolean("mirror"));
    TRY_RESULT(paused, r.boolean("paused"));
    TRY_RESULT(click_through, r.boolean("clickThrough"));
    TRY_RESULT(locked, r.boolean("locked"));
    TRY_RESULT(always_on_top, r.boolean("alwaysOnTop"));
    TRY_RESULT(pet_mode, r.boolean("petMode"));
    TRY_RESULT(created_at, r.text("createdAt"));
    o.id = std::move(id);
    o.source = std::move(source);
    o.display_id = std::move(display_id);
    o.x = x;
    o.y = y;
    o.size = size;
    o.opacity = opacity;
    o.speed = speed;
    o.mirror = mirror;
    o.paused = paused;
    o.click_through = click_through;
    o.locked = locked;
    o.always_on_top = always_on_top;
    o.pet_mode = pet_mode;
    o.created_at = std::move(created_at);
    return o;
}

// ---- Adding overlays: the argument of add_overlay, and looking overlays up.

namespace {

// Shared by all the refusals in read_position_input, so the message does not tell which check
// failed.
constexpr const char* PositionMismatch = "data did not match any variant of untagged enum PositionInput";

} // namespace

Result<PositionInput> read_position_input(const JsonDocument& document, const Json& value)
{
    // The name is not compared with the known positions: "middle" reads successfully as a name,
    // and by PositionInput's rule it means the bottom-right corner.
    if (value.is_string())
        return PositionInput { value.get<std::string>() };
    if (!value.is_object())
        return Error { PositionMismatch };
    // A point whose x or y is given twice matches neither form.
    if (auto duplicate = document.duplicate_key_of(value); duplicate && (*duplicate == "x" || *duplicate == "y"))
        return Error { PositionMismatch };
    auto x = value.find("x");
    auto y = value.find("y");
    // The end() tests come first because the iterators may not be dereferenced otherwise. Integers
    // count as numbers too: {"x": 10, "y": 20} gives Point { 10.0, 20.0 }, while {"x": 10} or
    // {"x": "10", "y": 20} is refused.
    if (x == value.end() || y == value.end() || !x->is_number() || !y->is_number())
        return Error { PositionMismatch };
    return PositionInput { Point { x->get<double>(), y->get<double>() } };
}

Result<AddOverlayInput> read_add_overlay_input(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "AddOverlayInput"));
    if (!r.find("source"))
        return Error { "missing field `source`" };
    TRY_RESULT(source, read_overlay_source(document, *r.find("source")));
    TRY_RESULT(display_id, r.optional_text("displayId"));
    std::optional<PositionInput> position;
    // is_absent covers null as well as a missing key, so a null position leaves the optional empty
    // instead of reaching read_position_input, which would refuse it.
    if (!r.is_absent("position")) {
        TRY_RESULT(read, read_position_input(document, *r.find("position")));
        position = std::move(read);
    }
    TRY_RESULT(size, r.optional_number("size"));
    TRY_RESULT(pet_mode, r.optional_boolean("petMode"));
    TRY_RESULT(via, r.optional_text("via"));
    AddOverlayInput input;
    input.source = std::move(source);
    input.display_id = std::move(display_id);
    input.position = std::move(position);
    input.size = size;
    input.pet_mode = pet_mode;
    input.via = std::move(via);
    return input;
}

// --- A change to an existing overlay ---------------------------------------

Result<OverlayPatch> read_overlay_patch(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "OverlayPatch"));
    TRY_RESULT(display_id, r.optional_text("displayId"));
    TRY_RESULT(x, r.optional_number("x"));
    TRY_RESULT(y, r.optional_number("y"));
    TRY_RESULT(size, r.optional_number("size"));
    TRY_RESULT(opacity, r.optional_number("opacity"));
    TRY_RESULT(speed, r.optional_number("speed"));
    TRY_RESULT(mirror, r.optional_boolean("mirror"));
    TRY_RESULT(paused, r.optional_boolean("paused"));
    TRY_RESULT(click_through, r.optional_boolean("clickThrough"));
    TRY_RESULT(locked, r.optional_boolean("locked"));
    TRY_RESULT(always_on_top, r.optional_boolean("alwaysOnTop"));
    TRY_RESULT(pet_mode, r.optional_boolean("petMode"));
    // The values are matched to OverlayPatch's fields by position alone. Neighbours share a type,
    // five optional numbers and then seven optional booleans, so swapping two here or reordering
    // the struct still compiles but changes the wrong property. An empty optional means no change,
    // while false or 0 is a real new value: {"x": 0, "mirror": false} sets both and leaves the
    // other ten fields empty.
    return OverlayPatch { std::move(display_id), x, y, size, opacity, speed, mirror, paused, click_through, locked, always_on_top, pet_mode };
}

// --- End of the change block ------------------------------------------------

} // namespace kobalune
