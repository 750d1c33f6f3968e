#pragma once

// The records of the overlays on screen and the JSON form they travel in.

#include "core/json.h"

#include <optional>
#include <string>

namespace kobalune {

/// What an overlay shows.
struct OverlaySource {
    std::string asset_id;
    std::string slug;
    std::string name;
    std::string asset_type;
    std::string origin;
    Json character; ///< the character definition, opaque here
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

OrderedJson to_json(const OverlaySource& source);
OrderedJson to_json(const OverlayInstance& overlay);

/// Reads a source: assetId, slug, name, assetType, origin and character are
/// required; the rest default to null and 0.
Result<OverlaySource> read_overlay_source(const JsonDocument& document, const Json& value);
/// Reads an overlay; every field is required.
Result<OverlayInstance> read_overlay_instance(const JsonDocument& document, const Json& value);

} // namespace kobalune
