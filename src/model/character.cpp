/*
 * Builds the one-state definition for plain artwork and reads a few parts of an existing
 * definition. The accessors return pointers into the JSON they are given, so a result must not
 * outlive that value or be kept across a change to it. The pet-mode check and the size lookup
 * build on these accessors and dereference the source's character, which must therefore be set.
 */
#include "model/character.h"

namespace kobalune {

namespace {

constexpr double DefaultSide = 200;

// is_number covers integers as well as floats, and both come back as double.
double number_or_zero(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    return it->get<double>();
}

} // namespace

std::string_view animation_type_for(std::string_view asset_type)
{
    if (asset_type == "mp4" || asset_type == "webm")
        return "video";
    if (asset_type == "svg")
        return "svg";
    if (asset_type == "frames")
        return "frames";
    return "image";
}

Json one_state_definition(const OneStateArtwork& artwork)
{
    auto type = animation_type_for(artwork.asset_type);
    Json animation = Json::object();
    animation["type"] = type;
    // A sequence carries its list and rate but no src. Any other type carries src alone, so a
    // "webm" asset leaves fps out even though the artwork has one.
    if (type == "frames") {
        animation["frames"] = artwork.frames;
        animation["fps"] = artwork.fps;
    } else {
        animation["src"] = artwork.src;
    }
    if (artwork.motion)
        animation["motion"] = *artwork.motion;

    Json definition = Json::object();
    definition["schemaVersion"] = 1;
    definition["id"] = artwork.slug;
    definition["name"] = artwork.name;
    definition["defaultState"] = "idle";
    // Each side falls back on its own: a width of 320 with no height gives 320 x 200.
    definition["baseSize"] = Json { { "width", artwork.width.value_or(DefaultSide) }, { "height", artwork.height.value_or(DefaultSide) } };
    definition["states"] = Json { { "idle", Json { { "animation", std::move(animation) }, { "loop", true } } } };
    definition["triggers"] = Json::array();
    definition["behaviors"] = Json::array();
    return definition;
}

const Json* definition_states(const Json& character)
{
    if (!character.is_object())
        return nullptr;
    auto it = character.find("states");
    if (it == character.end() || !it->is_object())
        return nullptr;
    return &*it;
}

const Json* definition_behaviors(const Json& character)
{
    if (!character.is_object())
        return nullptr;
    auto it = character.find("behaviors");
    if (it == character.end() || !it->is_array())
        return nullptr;
    return &*it;
}

std::optional<NaturalSize> definition_base_size(const Json& character)
{
    if (!character.is_object())
        return std::nullopt;
    auto it = character.find("baseSize");
    if (it == character.end() || !it->is_object())
        return std::nullopt;
    NaturalSize size { number_or_zero(*it, "width"), number_or_zero(*it, "height") };
    // Written as "not above 0" so that a NaN side is refused too.
    if (!(size.width > 0) || !(size.height > 0))
        return std::nullopt;
    return size;
}

bool behaviors_enabled(const OverlaySource& source)
{
    auto* behaviors = definition_behaviors(*source.character);
    if (!behaviors)
        return false;
    for (auto& behavior : *behaviors) {
        // Only an object with a boolean false under "enabled" counts as off, and the first other
        // entry settles the answer. An empty array ends in false.
        if (!behavior.is_object())
            return true;
        auto enabled = behavior.find("enabled");
        if (enabled == behavior.end() || !enabled->is_boolean() || enabled->get<bool>())
            return true;
    }
    return false;
}

NaturalSize base_size(const OverlaySource& source)
{
    if (auto size = definition_base_size(*source.character))
        return *size;
    // The fallback pair is taken whole: a source of 300 x 0 gives 200 x 200, not 300 x 200.
    if (source.width > 0 && source.height > 0)
        return { source.width, source.height };
    return { DefaultSide, DefaultSide };
}

} // namespace kobalune
