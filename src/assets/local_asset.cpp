/*
 * Converts the record of an imported asset to and from JSON, and cleans the names such records
 * carry. The writer and the reader use the same camelCase keys, so a key changed in one has to
 * change in the other or stored records stop loading.
 */
#include "assets/local_asset.h"

#include "core/text.h"

namespace kobalune {

OrderedJson to_json(const LocalAsset& a)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = a.id;
    out["name"] = a.name;
    out["path"] = a.path;
    out["assetType"] = a.asset_type;
    out["fileSize"] = a.file_size;
    out["width"] = a.width;
    out["height"] = a.height;
    out["motionPreset"] = or_null(a.motion_preset);
    out["frames"] = or_null(a.frames);
    out["fps"] = or_null(a.fps);
    out["createdAt"] = a.created_at;
    return out;
}

Result<LocalAsset> read_local_asset(const JsonDocument& document, const Json& value)
{
    // Each TRY_RESULT leaves the function on failure, so the first bad field decides the error and
    // no partly filled record gets out.
    TRY_RESULT(r, ObjectReader::open(document, value, "LocalAsset"));
    LocalAsset a;
    TRY_RESULT(id, r.text("id"));
    TRY_RESULT(name, r.text("name"));
    TRY_RESULT(path, r.text("path"));
    TRY_RESULT(asset_type, r.text("assetType"));
    TRY_RESULT(file_size, r.u64("fileSize"));
    TRY_RESULT(width, r.number("width"));
    TRY_RESULT(height, r.number("height"));
    TRY_RESULT(motion_preset, r.optional_text("motionPreset"));
    std::optional<std::vector<std::string>> frames;
    // An empty array still sets frames, to an empty list, which stays distinct from a record
    // without the field. One element that is not a string fails the whole record.
    if (!r.is_absent("frames")) {
        TRY_RESULT(list, r.array("frames"));
        frames.emplace();
        for (auto& frame : *list) {
            if (!frame.is_string())
                return Error { describe_mismatch(frame, "a string") };
            frames->push_back(frame.get<std::string>());
        }
    }
    TRY_RESULT(fps, r.optional_number("fps"));
    TRY_RESULT(created_at, r.text("createdAt"));
    a.id = std::move(id);
    a.name = std::move(name);
    a.path = std::move(path);
    a.asset_type = std::move(asset_type);
    a.file_size = file_size;
    a.width = width;
    a.height = height;
    a.motion_preset = std::move(motion_preset);
    a.frames = std::move(frames);
    a.fps = fps;
    a.created_at = std::move(created_at);
    return a;
}

namespace {

// Covers U+0000 to U+001F and U+007F to U+009F; U+00A0 is the first character above that passes.
bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::string clean_asset_name(std::string_view name)
{
    struct Piece {
        char32_t scalar;
        std::string_view bytes;
    };
    // Each character keeps its own slice of the input, so trimming and cutting work on whole
    // characters and cannot split a UTF-8 sequence. next_scalar moves i forward, which is why the
    // loop has no step.
    std::vector<Piece> pieces;
    for (size_t i = 0; i < name.size();) {
        size_t start = i;
        char32_t c = next_scalar(name, i);
        pieces.push_back({ c, name.substr(start, i - start) });
    }
    size_t begin = 0, end = pieces.size();
    while (begin < end && is_unicode_white_space(pieces[begin].scalar))
        ++begin;
    while (end > begin && is_unicode_white_space(pieces[end - 1].scalar))
        --end;
    std::string out;
    size_t kept = 0;
    // The limit counts characters, not bytes: sixty three-byte characters keep all 180 bytes.
    // Dropped control characters do not use up any of the sixty.
    for (size_t i = begin; i < end && kept < 60; ++i) {
        if (is_control(pieces[i].scalar))
            continue;
        out.append(pieces[i].bytes);
        ++kept;
    }
    return out.empty() ? std::string("My character") : out;
}

} // namespace kobalune
