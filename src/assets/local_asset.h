#pragma once

// The user's imported pictures, videos and frame sequences.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kobalune {

struct LocalAsset {
    std::string id;
    std::string name;
    std::string path;
    std::string asset_type;
    uint64_t file_size { 0 };
    double width { 0 };
    double height { 0 };
    std::optional<std::string> motion_preset;
    std::optional<std::vector<std::string>> frames;
    std::optional<double> fps;
    std::string created_at;
};

OrderedJson to_json(const LocalAsset& asset);

/// Reads one record: everything but motionPreset, frames and fps is required.
Result<LocalAsset> read_local_asset(const JsonDocument& document, const Json& value);

/// The name rule every stored name obeys: trimmed, control characters
/// dropped, at most 60 characters, "My character" when nothing is left.
std::string clean_asset_name(std::string_view name);

} // namespace kobalune
