#pragma once

// The files compiled into the program: the web build output ("/index.html",
// "/stage.html", "/assets/...") and the seed catalog ("/seed/catalog.json",
// "/seed/..."), kept Brotli-compressed and decompressed on lookup.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kobalune {

struct EmbeddedFile {
    std::string_view path;      ///< "/index.html"
    std::string_view mime_type; ///< "text/html; charset=utf-8"
    std::span<const unsigned char> brotli;
    size_t size; ///< decompressed size in bytes
};

/// Every compiled-in file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

/// The entry for a path such as "/index.html", or nullptr.
const EmbeddedFile* find_embedded_file(std::string_view path);

/// The decompressed bytes of a compiled-in file, or nothing when there is no such
/// file or its data does not decompress to its recorded size.
std::optional<std::string> read_embedded_file(std::string_view path);

} // namespace kobalune
