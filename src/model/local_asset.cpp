/*
 * Reads, writes and edits the records of imported artwork, checks a file before its content is
 * accepted, and works out what may be deleted for a record. An import goes from the extension
 * through two looks at the file's status to a bounded read and a content sniff, and stops at the
 * first step that refuses. Edits pass through clamps and the name rule, while records read from
 * JSON keep their values as they stand. Deletion only computes a path here and removes nothing
 * itself.
 */
#include "model/local_asset.h"

#include "base/fs.h"

#include "base/sniff.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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
    // An absent key leaves the optional unset, while [] gives an empty list, so the two stay
    // apart. One entry that is not a string rejects the whole record.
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

// Covers C0, DEL and C1, so a tab inside a name is dropped, not turned into a space.
bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

// Splits the name into scalars that remember their source bytes, trims both ends, then copies what
// is kept. The limit counts scalars, so the cut never lands inside a multi-byte character, and
// dropped controls do not count: 59 letters, a newline and 5 more letters give 60 letters.
std::string clean_asset_name(std::string_view name)
{
    struct Piece {
        char32_t scalar;
        std::string_view bytes;
    };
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
    for (size_t i = begin; i < end && kept < 60; ++i) {
        if (is_control(pieces[i].scalar))
            continue;
        out.append(pieces[i].bytes);
        ++kept;
    }
    return out.empty() ? std::string("My character") : out;
}

Result<LocalAssetPatch> read_local_asset_patch(const JsonDocument& document, const Json& value)
{
    TRY_RESULT(r, ObjectReader::open(document, value, "LocalAssetPatch"));
    LocalAssetPatch patch;
    TRY_RESULT(name, r.optional_text("name"));
    TRY_RESULT(motion_preset, r.optional_text("motionPreset"));
    TRY_RESULT(width, r.optional_number("width"));
    TRY_RESULT(height, r.optional_number("height"));
    TRY_RESULT(fps, r.optional_number("fps"));
    patch.name = std::move(name);
    patch.motion_preset = std::move(motion_preset);
    // Only the preset tells an explicit null from a missing key.
    patch.clear_motion_preset = !patch.motion_preset && r.find("motionPreset") != nullptr;
    patch.width = width;
    patch.height = height;
    patch.fps = fps;
    return patch;
}

namespace {

// The finite test comes first because clamp passes NaN through and would turn an infinity into a
// bound. The bounds in use are whole numbers, so rounding last cannot leave the range.
double clamp_rounded(double value, double low, double high, double not_finite)
{
    if (!std::isfinite(value))
        return not_finite;
    return std::round(std::clamp(value, low, high));
}

constexpr double MaxPictureSide = 16384;
constexpr size_t MaxPresetBytes = 32;

} // namespace

// 29.97 gives 30, 0.2 gives 1 and 240 gives 60.
double clamp_frame_rate(double fps)
{
    return clamp_rounded(fps, 1, 60, 1);
}

void apply_local_asset_patch(LocalAsset& asset, const LocalAssetPatch& patch)
{
    if (patch.name)
        asset.name = clean_asset_name(*patch.name);
    // A patch read from JSON never both clears and sets the preset. In one built with both, the
    // text is applied second and decides.
    if (patch.clear_motion_preset)
        asset.motion_preset.reset();
    // An empty or over-long text clears the preset instead of keeping the old one. The limit is in
    // bytes: 32 ASCII letters fit, 17 two-byte letters do not.
    if (patch.motion_preset) {
        // Stored as given: the page knows the presets, the backend only bounds the text.
        if (!patch.motion_preset->empty() && patch.motion_preset->size() <= MaxPresetBytes)
            asset.motion_preset = *patch.motion_preset;
        else
            asset.motion_preset.reset();
    }
    // Zero is a possible result for a side: -5 and NaN both give 0, and 20000 gives 16384.
    if (patch.width)
        asset.width = clamp_rounded(*patch.width, 0, MaxPictureSide, 0);
    if (patch.height)
        asset.height = clamp_rounded(*patch.height, 0, MaxPictureSide, 0);
    if (patch.fps)
        asset.fps = clamp_frame_rate(*patch.fps);
}

bool extension_matches_type(std::string_view extension, std::string_view type)
{
    auto is_png = [](std::string_view text) { return text == "png" || text == "apng"; };
    if (is_png(extension) && is_png(type))
        return true;
    return extension == type;
}

namespace {

// Writes the shortest UTF-8 form, which is what exposes an overlong sequence when lossy_utf8
// compares the result with its input. Surrogates and values above 0x10FFFF must be screened out by
// the caller. U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string lossy_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        size_t start = i;
        char32_t c = next_scalar(bytes, i);
        // The decoder is lenient about overlong forms and surrogates; a
        // sequence that does not encode back to itself is not valid text.
        std::string encoded;
        // A scalar refused here leaves the text empty, which cannot equal the bytes just read, so
        // it too ends as U+FFFD.
        if (c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
            append_utf8(encoded, c);
        if (encoded != bytes.substr(start, i - start))
            encoded.assign("\xEF\xBF\xBD");
        out += encoded;
    }
    return out;
}

// The last component of a path's name, ignoring trailing separators and
// "." steps as the path's own components do ("/a/b.gif/" names b.gif).
std::string_view file_name_of(std::string_view path)
{
    // Loops because the two endings can alternate: "/a/b.gif/./" loses "/", then "/.", and ends as
    // "/a/b.gif". The length tests leave "/" and "/." whole, and both then yield an empty name
    // below.
    while (true) {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        if (path.size() > 2 && path.ends_with("/."))
            path.remove_suffix(2);
        else
            break;
    }
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == ".." || name == "/")
        return {};
    return name;
}

std::string ascii_lower(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string system_message(int error_number)
{
    return std::generic_category().message(error_number);
}

Error too_large()
{
    return Error { "File is larger than 25 MB" };
}

// Reads at most one byte more than the limit: the size that stat reported may
// be wrong (a file that grows, a file system that reports 0), and the read
// must stay bounded all the same.
Result<std::string> read_bounded(int fd, uint64_t reported_size)
{
    std::string bytes;
    // The extra byte tells a file of exactly the limit from a larger one. It also lets a 1000-byte
    // file reach its end in a 1001-byte buffer without growing, and gives the doubling below
    // something to start from when the reported size is 0.
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(reported_size, MaxImportBytes) + 1));
    size_t filled = 0;
    while (true) {
        // A buffer full at one byte past the limit proves the file too large. Below that it
        // doubles, capped at that same size, so the growth ends.
        if (filled == bytes.size()) {
            if (bytes.size() > MaxImportBytes)
                return too_large();
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t(bytes.size()) * 2, MaxImportBytes + 1)));
        }
        ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error { system_message(errno) };
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > MaxImportBytes)
        return too_large();
    // Cuts off the tail that no read filled, which holds zeros from the resize.
    bytes.resize(filled);
    return bytes;
}

} // namespace

std::string asset_path_text(const std::filesystem::path& path)
{
    return lossy_utf8(path.native());
}

std::string import_extension(const std::filesystem::path& path)
{
    std::string_view name = file_name_of(path.native());
    auto point = name.rfind('.');
    // Only the last point counts: ".gif" has no extension, ".a.gif" has "gif", and "cat." gives
    // empty text as if it had no point.
    if (point == std::string_view::npos || point == 0)
        return {};
    return ascii_lower(lossy_utf8(name.substr(point + 1)));
}

// Splits at the same point as import_extension, so stem and extension always fit together; ".gif"
// keeps its whole name as the stem.
std::string import_file_stem(const std::filesystem::path& path)
{
    std::string_view name = file_name_of(path.native());
    auto point = name.rfind('.');
    if (point != std::string_view::npos && point != 0)
        name = name.substr(0, point);
    return lossy_utf8(name);
}

std::string_view storage_extension(std::string_view type)
{
    return type == "apng" ? std::string_view("png") : type;
}

Result<ImportedFile> read_import_file(const std::filesystem::path& path, std::span<const std::string_view> allowed)
{
    std::string extension = import_extension(path);
    if (std::find(allowed.begin(), allowed.end(), extension) == allowed.end())
        return Error { fmt::format("Unsupported file type .{}. Use {}", extension, fmt::join(allowed, ", ")) };

    // A NUL inside the text would make the system look at a shorter path.
    if (path.native().find('\0') != std::string::npos)
        return Error { "File not found" };
    // stat follows links, so a link to a regular file can be imported. Any failure, a folder that
    // denies access included, reads as "File not found".
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Error { "File not found" };
    if (!S_ISREG(info.st_mode))
        return Error { "Not a file" };
    if (uint64_t(info.st_size) > MaxImportBytes)
        return too_large();

    // Not blocking, so that a file swapped for a FIFO since the look above
    // cannot hold the open up; the descriptor is checked again.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return Error { system_message(errno) };
    // Overwrites info, so the kind and size tested next belong to the file that will be read,
    // whatever the path names by now.
    if (::fstat(fd.get(), &info) != 0)
        return Error { system_message(errno) };
    if (!S_ISREG(info.st_mode))
        return Error { "Not a file" };
    if (uint64_t(info.st_size) > MaxImportBytes)
        return too_large();
    TRY_RESULT(bytes, read_bounded(fd.get(), uint64_t(info.st_size)));

    auto type = sniff_file_type(bytes);
    if (!type)
        return Error { "File content is not a supported image or video" };
    // A sniffed type outside the import list gets the same message as a wrong name: a GIF called
    // cat.png fails with "File content (gif) doesn't match its .png extension".
    bool importable = std::find(std::begin(FileImportTypes), std::end(FileImportTypes), *type) != std::end(FileImportTypes);
    if (!importable || !extension_matches_type(extension, *type))
        return Error { fmt::format("File content ({}) doesn't match its .{} extension", *type, extension) };
    return ImportedFile { std::move(bytes), std::string(*type) };
}

namespace {

// Looks at the entry itself, so a link to a folder is not a directory here. A failed query gives
// another type and so false.
bool is_real_directory(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory;
}

// The components of an absolute path without "." steps and empty names.
std::optional<std::vector<std::filesystem::path>> absolute_components(const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return std::nullopt;
    std::vector<std::filesystem::path> parts;
    for (auto& part : path) {
        // Refused rather than resolved: cancelling ".." in the text could name another place than
        // the file system would reach through a link.
        if (part == "..")
            return std::nullopt;
        if (part.empty() || part == "." || part == "/")
            continue;
        parts.push_back(part);
    }
    return parts;
}

} // namespace

std::optional<std::filesystem::path> deletable_content(const LocalAsset& asset, const std::filesystem::path& library_dir)
{
    if (asset.path.find('\0') != std::string::npos)
        return std::nullopt;
    auto parts = absolute_components(asset.path);
    auto library_parts = absolute_components(library_dir);
    // Requiring more parts than the library has keeps the library folder itself from being an
    // answer. It also keeps the comparison below in bounds and `inside` from being empty.
    if (!parts || !library_parts || parts->size() <= library_parts->size())
        return std::nullopt;
    // Compares whole components, not text, so "/data/library2/a.gif" is not inside
    // "/data/library".
    if (!std::equal(library_parts->begin(), library_parts->end(), parts->begin()))
        return std::nullopt;
    // The library folder itself may be a link to elsewhere (the user moved it);
    // below it, no link is followed.
    std::error_code error;
    if (!std::filesystem::is_directory(library_dir, error))
        return std::nullopt;
    // For library "/data/library" and path "/data/library/ab/frame_001.png" this holds "ab" and
    // "frame_001.png". It is a view into parts, which must outlive it.
    std::span<const std::filesystem::path> inside(parts->begin() + library_parts->size(), parts->end());

    // The record's path must name a file in the sequence's folder, hence exactly two parts, and
    // the folder is the answer. The file itself is not looked at, so a folder that has lost that
    // frame still qualifies.
    if (asset.asset_type == "frames") {
        // The sequence's own folder, directly in the library folder.
        if (inside.size() != 2)
            return std::nullopt;
        auto folder = library_dir / inside[0];
        if (!is_real_directory(folder))
            return std::nullopt;
        return folder;
    }

    // Tests each folder before going one deeper, so a link on the way stops the walk. The last
    // part is judged separately below.
    auto target = library_dir;
    for (size_t i = 0; i + 1 < inside.size(); ++i) {
        target /= inside[i];
        if (!is_real_directory(target))
            return std::nullopt;
    }
    target /= inside.back();
    // Asks about the entry itself, so a dangling link still qualifies, while a folder, a missing
    // entry or a failed query gives nothing.
    auto type = std::filesystem::symlink_status(target, error).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink)
        return std::nullopt;
    return target;
}

} // namespace kobalune
