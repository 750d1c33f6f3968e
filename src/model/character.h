#pragma once

// Character definitions. The backend keeps a definition as an opaque JSON
// value and reads only the few keys below; the stage page runs the rest. Each
// reader treats a key that is absent or of the wrong type as absent.

#include "base/json.h"
#include "model/overlay.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

/// The animation type that shows an asset type: "mp4" and "webm" give
/// "video", "svg" gives "svg", "frames" gives "frames", anything else
/// "image". Exact and case-sensitive, so "MP4" is an image.
std::string_view animation_type_for(std::string_view asset_type);

/// What the one-state definition of a plain picture, video or frame sequence
/// is made from.
struct OneStateArtwork {
    std::string slug;
    std::string name;
    std::string asset_type;
    /// The file of a single picture or video.
    std::string src;
    /// The pictures of a frame sequence (asset type "frames").
    std::vector<std::string> frames;
    double fps { 12 };
    std::optional<std::string> motion;
    /// The artwork's size; a side that is unknown becomes 200.
    std::optional<double> width;
    std::optional<double> height;
};

/// The definition of an asset that comes without one: a single looping "idle"
/// state showing the artwork, no triggers and no behaviours.
Json one_state_definition(const OneStateArtwork& artwork);

/// The definition's `states` when it is an object (possibly empty), else nullptr.
const Json* definition_states(const Json& character);

/// The definition's `behaviors` when it is an array, else nullptr.
const Json* definition_behaviors(const Json& character);

struct NaturalSize {
    double width { 0 };
    double height { 0 };

    bool operator==(const NaturalSize&) const = default;
};

/// The definition's `baseSize` when both sides are numbers above 0. A side
/// that is missing or not a number counts as 0.
std::optional<NaturalSize> definition_base_size(const Json& character);

/// Whether the character may be in pet mode: its `behaviors` array has at
/// least one entry not switched off (`enabled` missing, not a boolean, or
/// true; an entry that is not an object counts as on).
bool behaviors_enabled(const OverlaySource& source);

/// The natural size of a source, both sides above 0: the definition's
/// `baseSize`, else the source's own width and height, else 200 x 200.
NaturalSize base_size(const OverlaySource& source);

} // namespace kobalune
