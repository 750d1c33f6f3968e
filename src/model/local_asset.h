#pragma once

// The user's imported pictures, videos and frame sequences: the record kept
// for each in library.json, the patch that edits it, and the checks every
// imported file goes through.
//
// Layout of the library folder (<data>/library):
//   <id>.<ext>            one imported file; ext is the asset type, "png" for "apng"
//   <id>/frame_NNN.<ext>  a frame sequence, frames numbered from 001, each
//                         with the extension of its own content

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

/// An edit of a record. Absent members leave their field alone; for the
/// preset, an explicit null (`clear_motion_preset`) clears it.
struct LocalAssetPatch {
    std::optional<std::string> name;
    std::optional<std::string> motion_preset;
    bool clear_motion_preset { false };
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> fps;
};

/// Reads a patch; unknown keys are skipped, a value of the wrong type fails.
Result<LocalAssetPatch> read_local_asset_patch(const JsonDocument& document, const Json& value);

/// Applies a patch in place with the edit's clamps. Never touches the id, the
/// path, the type, the size in bytes, the frames or the import time.
void apply_local_asset_patch(LocalAsset& asset, const LocalAssetPatch& patch);

/// A frame rate as stored: a finite value clamped to 1..60 and rounded
/// (halves away from zero), anything else 1.
double clamp_frame_rate(double fps);

/// The largest file an import takes: 25 MiB.
inline constexpr uint64_t MaxImportBytes = 26'214'400;
/// The most a frame sequence may hold in total: 100 MiB, and 60 frames.
inline constexpr uint64_t MaxFramesTotalBytes = 104'857'600;
inline constexpr size_t MaxFrames = 60;

/// The types a single-file import accepts, in the order its message lists them.
inline constexpr std::string_view FileImportTypes[] = { "gif", "png", "apng", "webp", "webm", "mp4" };
/// The types a frame of a sequence may have.
inline constexpr std::string_view FrameImportTypes[] = { "png", "webp", "gif" };

/// True for a PNG or APNG extension with PNG or APNG content (an animated PNG
/// is named .png as often as not); otherwise the two must be equal.
bool extension_matches_type(std::string_view extension, std::string_view type);

/// The extension of a path's file name as the import checks it: the text
/// after its last point, lower-cased in ASCII; empty when there is no point
/// or the only one starts the name.
std::string import_extension(const std::filesystem::path& path);

/// The file name of a path without its last extension, as text: "party.cat"
/// for ".../party.cat.gif"; empty when the path names no file.
std::string import_file_stem(const std::filesystem::path& path);

/// A file that passed the import checks: its whole content and its type.
struct ImportedFile {
    std::string bytes;
    std::string type;
};

/// Checks a file for import, in order: its extension is one of `allowed`
/// (before the file is looked at), it exists, it is a regular file, it holds
/// at most 25 MiB, and its content is a supported type that agrees with the
/// extension. The file is opened without blocking and at most one byte over
/// the limit is read, so a FIFO, a device or a file that keeps growing never
/// holds the import up.
Result<ImportedFile> read_import_file(const std::filesystem::path& path, std::span<const std::string_view> allowed);

/// The extension a file of this type is stored under: the type, "png" for "apng".
std::string_view storage_extension(std::string_view type);

/// Text for a path, with anything that is not valid UTF-8 replaced by U+FFFD.
std::string asset_path_text(const std::filesystem::path& path);

/// What deleting a record may remove, found without following any link:
/// nothing when the path is relative, climbs with "..", is not strictly
/// inside `library_dir`, passes through a link below it, or is not of the
/// expected kind. A single file must be a regular file or a link (the link is
/// removed, never its target); a frame sequence's folder must be a real
/// folder directly inside the library folder.
std::optional<std::filesystem::path> deletable_content(const LocalAsset& asset, const std::filesystem::path& library_dir);

} // namespace kobalune
