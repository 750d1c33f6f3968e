/*
 * Writes overlay records as ordered JSON and reads them back from a parsed document. An overlay's
 * source is a nested object with its own writer and reader, which the overlay's functions call, so
 * a change to the source's fields belongs in that pair alone. Writer and reader must agree on the
 * key names: a key renamed in just one of them makes saved records fail or lose an optional value.
 * The character is held by value as parsed JSON, so copying a source copies its whole definition.
 */
#include "ops/overlay.h"

namespace kobalune {

OrderedJson to_json(const OverlaySource& s)
{
    OrderedJson out = OrderedJson::object();
    out["assetId"] = s.asset_id;
    out["slug"] = s.slug;
    out["name"] = s.name;
    out["assetType"] = s.asset_type;
    out["origin"] = s.origin;
    // The record keeps plain Json while the output is OrderedJson, a different type, so the
    // character has to be converted before it can be placed in the tree.
    out["character"] = to_ordered(s.character);
    out["motionPreset"] = or_null(s.motion_preset);
    out["thumbnailUrl"] = or_null(s.thumbnail_url);
    out["width"] = s.width;
    out["height"] = s.height;
    return out;
}

OrderedJson to_json(const OverlayInstance& o)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = o.id;
    out["source"] = to_json(o.source);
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
    // From here on the fields are optional: a record without them still reads, whereas a missing
    // key among the six above fails the whole source.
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
    s.width = width.value_or(0);
    s.height = height.value_or(0);
    return s;
}

Result<OverlayInstance> read_overlay_instance(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "OverlayInstance"));
    OverlayInstance o;
    TRY_RESULT(id, r.text("id"));
    // Tested before the dereference below, since read_overlay_source needs an actual value to
    // refer to. A source that fails to read fails the overlay too.
    if (!r.find("source"))
        return Error { "missing field `source`" };
    TRY_RESULT(source, read_overlay_source(document, *r.find("source")));
    TRY_RESULT(display_id, r.text("displayId"));
    // Required like the rest: an overlay without "opacity" is refused instead of getting the
    // struct's initial value of 1. Values are taken as they are, with no range check.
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

} // namespace kobalune
