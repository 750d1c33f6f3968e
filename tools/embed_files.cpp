// Build-time tool: compresses folders of files with Brotli into a generated C++
// source that defines the table behind kobalune::embedded_files().
//
//   embed_files [--quality N] OUTPUT.cpp ROOT=/prefix [ROOT=/prefix ...]
//
// Each ROOT is walked recursively. A file's key is its prefix joined with its
// path below ROOT by "/": with web/dist=/ and seed=/seed, web/dist/index.html
// becomes "/index.html" and seed/cat/idle.svg becomes "/seed/cat/idle.svg".
// Hidden files and folders (a name starting with ".") are left out, so
// placeholders such as .gitkeep never reach the program. A missing ROOT is
// skipped with a note: the seed folder may not exist yet.
//
// OUTPUT is only rewritten when its content changes, so an unchanged set of
// files does not recompile (or relink) anything.

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Root {
    fs::path directory;
    std::string prefix; // "/" or "/seed"; never ends with "/" unless it is "/"
};

struct Entry {
    std::string key;
    fs::path source;
    std::string_view mime_type;
    std::string compressed;
    size_t size { 0 };
};

// How Brotli should treat a type. Formats that are compressed already gain
// almost nothing from its slowest settings, so they get a cheaper quality.
enum class Content {
    Text,
    Binary,
    Compressed,
};

struct MimeType {
    std::string_view extension;
    std::string_view type;
    Content content;
};

// The types the shell serves; anything else is application/octet-stream.
constexpr MimeType mime_types[] = {
    { "html", "text/html; charset=utf-8", Content::Text },
    { "js", "text/javascript; charset=utf-8", Content::Text },
    { "mjs", "text/javascript; charset=utf-8", Content::Text },
    { "css", "text/css; charset=utf-8", Content::Text },
    { "json", "application/json", Content::Text },
    { "map", "application/json", Content::Text },
    { "svg", "image/svg+xml", Content::Text },
    { "txt", "text/plain; charset=utf-8", Content::Text },
    { "png", "image/png", Content::Compressed },
    { "gif", "image/gif", Content::Compressed },
    { "webp", "image/webp", Content::Compressed },
    { "jpg", "image/jpeg", Content::Compressed },
    { "jpeg", "image/jpeg", Content::Compressed },
    { "ico", "image/x-icon", Content::Binary },
    { "woff2", "font/woff2", Content::Compressed },
    { "webm", "video/webm", Content::Compressed },
    { "mp4", "video/mp4", Content::Compressed },
};

constexpr std::string_view default_mime_type = "application/octet-stream";
constexpr int compressed_format_quality = 5;
constexpr int window_bits = 22;

const MimeType* mime_type_for(const fs::path& path)
{
    std::string extension = path.extension().string();
    if (extension.empty())
        return nullptr;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (auto& mime : mime_types) {
        if (mime.extension == extension)
            return &mime;
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "embed_files: %s\n", message.c_str());
    std::exit(1);
}

std::optional<std::string> read_whole_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool is_hidden(const fs::path& relative)
{
    for (auto& part : relative) {
        auto name = part.native();
        if (!name.empty() && name[0] == '.')
            return true;
    }
    return false;
}

std::string key_for(const Root& root, const fs::path& relative)
{
    std::string key = root.prefix;
    for (auto& part : relative) {
        if (key.back() != '/')
            key += '/';
        key += part.string();
    }
    return key;
}

Root parse_root(std::string_view argument)
{
    auto equals = argument.rfind('=');
    if (equals == std::string_view::npos || equals == 0)
        fail("expected ROOT=/prefix, got \"" + std::string(argument) + "\"");
    std::string prefix(argument.substr(equals + 1));
    if (prefix.empty() || prefix[0] != '/')
        fail("the prefix in \"" + std::string(argument) + "\" must start with \"/\"");
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return { fs::path(argument.substr(0, equals)), prefix };
}

void collect(const Root& root, std::vector<Entry>& entries)
{
    std::error_code error;
    if (!fs::is_directory(root.directory, error)) {
        std::fprintf(stderr, "embed_files: note: skipping %s (no such folder)\n", root.directory.c_str());
        return;
    }
    fs::recursive_directory_iterator it(root.directory, error);
    if (error)
        fail("cannot read " + root.directory.string() + ": " + error.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            fail("cannot read " + root.directory.string() + ": " + error.message());
        auto relative = it->path().lexically_relative(root.directory);
        if (is_hidden(relative)) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        auto* mime = mime_type_for(it->path());
        entries.push_back({ key_for(root, relative), it->path(), mime ? mime->type : default_mime_type, {}, 0 });
    }
    if (error)
        fail("cannot read " + root.directory.string() + ": " + error.message());
}

void compress(Entry& entry, int quality_setting)
{
    auto bytes = read_whole_file(entry.source);
    if (!bytes)
        fail("cannot read " + entry.source.string());
    auto* mime = mime_type_for(entry.source);
    auto content = mime ? mime->content : Content::Binary;
    int quality = content == Content::Compressed ? std::min(quality_setting, compressed_format_quality) : quality_setting;
    auto mode = content == Content::Text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;

    // BrotliEncoderMaxCompressedSize gives 0 when the bound overflows; an
    // empty input still needs room for the one-byte empty stream.
    size_t capacity = BrotliEncoderMaxCompressedSize(bytes->size());
    if (capacity == 0 && !bytes->empty())
        fail(entry.source.string() + " is too large to embed");
    entry.compressed.resize(std::max<size_t>(capacity, 16));
    size_t compressed_size = entry.compressed.size();
    if (!BrotliEncoderCompress(quality, window_bits, mode, bytes->size(), reinterpret_cast<const uint8_t*>(bytes->data()), &compressed_size, reinterpret_cast<uint8_t*>(entry.compressed.data())))
        fail("cannot compress " + entry.source.string());
    entry.compressed.resize(compressed_size);
    entry.size = bytes->size();
}

// Appends `bytes` as the inside of a C++ string literal. Every byte that is
// not plain printable ASCII becomes a three-digit octal escape, which (unlike
// \x) cannot swallow the character after it. '?' is escaped too, so no
// sequence can read as a trigraph.
void append_escaped(std::string& out, std::string_view bytes)
{
    static constexpr char digits[] = "01234567";
    for (auto byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        out += digits[(c >> 6) & 7];
        out += digits[(c >> 3) & 7];
        out += digits[c & 7];
    }
}

std::string string_literal(std::string_view text)
{
    std::string out = "\"";
    append_escaped(out, text);
    out += '"';
    return out;
}

// A string literal split over lines of a fixed number of source bytes, since
// one line per megabyte makes the generated file hard to look at.
void append_literal(std::string& out, std::string_view bytes)
{
    constexpr size_t bytes_per_line = 64;
    for (size_t offset = 0; offset < bytes.size(); offset += bytes_per_line)
        out += "    " + string_literal(bytes.substr(offset, bytes_per_line)) + "\n";
    if (bytes.empty())
        out += "    \"\"\n";
}

std::string generate(const std::vector<Entry>& entries)
{
    std::string out = "// Generated by tools/embed_files.cpp from the web build output and the seed\n"
                      "// folder. Do not edit; the build rewrites it when those files change.\n\n"
                      "#include \"base/embedded.h\"\n\n"
                      "namespace kobalune {\n\n";
    if (entries.empty()) {
        out += "std::span<const EmbeddedFile> embedded_files()\n{\n    return {};\n}\n\n} // namespace kobalune\n";
        return out;
    }

    // Each literal carries a terminating NUL that the table does not count.
    for (size_t i = 0; i < entries.size(); ++i) {
        out += "// " + entries[i].key + "\n";
        out += "static const unsigned char s_file_" + std::to_string(i) + "[] =\n";
        append_literal(out, entries[i].compressed);
        out += ";\n\n";
    }

    out += "static constexpr EmbeddedFile s_files[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        out += "    { " + string_literal(entry.key) + ", " + string_literal(entry.mime_type) + ", { s_file_" + std::to_string(i) + ", "
            + std::to_string(entry.compressed.size()) + " }, " + std::to_string(entry.size) + " },\n";
    }
    out += "};\n\n"
           "std::span<const EmbeddedFile> embedded_files()\n{\n    return s_files;\n}\n\n"
           "} // namespace kobalune\n";
    return out;
}

void write_if_changed(const fs::path& output, const std::string& content)
{
    if (auto existing = read_whole_file(output); existing && *existing == content)
        return;

    std::error_code error;
    if (output.has_parent_path())
        fs::create_directories(output.parent_path(), error);
    if (error)
        fail("cannot create " + output.parent_path().string() + ": " + error.message());

    // Write beside the target and rename, so an interrupted run never leaves
    // a truncated source that a later build would take as up to date.
    auto temp = output;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out)
            fail("cannot write " + temp.string());
    }
    fs::rename(temp, output, error);
    if (error)
        fail("cannot replace " + output.string() + ": " + error.message());
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: embed_files [--quality N] OUTPUT.cpp ROOT=/prefix [ROOT=/prefix ...]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    int quality = BROTLI_MAX_QUALITY;
    if (arguments.size() >= 2 && arguments[0] == "--quality") {
        std::string value(arguments[1]);
        char* end = nullptr;
        long parsed = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || parsed < BROTLI_MIN_QUALITY || parsed > BROTLI_MAX_QUALITY)
            usage();
        quality = static_cast<int>(parsed);
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() < 2)
        usage();

    fs::path output(arguments[0]);
    std::vector<Entry> entries;
    for (size_t i = 1; i < arguments.size(); ++i)
        collect(parse_root(arguments[i]), entries);

    // The lookup is a binary search over the table, so it must be sorted by
    // byte order and free of duplicates (two roots mapping onto one key).
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    auto duplicate = std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key == b.key; });
    if (duplicate != entries.end())
        fail("two files map to " + duplicate->key + ": " + duplicate->source.string() + " and " + std::next(duplicate)->source.string());

    for (auto& entry : entries)
        compress(entry, quality);

    write_if_changed(output, generate(entries));
    return 0;
}
