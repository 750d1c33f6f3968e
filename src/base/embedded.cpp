#include "base/embedded.h"

#include "base/log.h"

#include <algorithm>
#include <brotli/decode.h>
#include <cstdint>

// The table itself (embedded_files()) is generated at build time by
// tools/embed_files.cpp; this file holds the lookup over it.

namespace kobalune {

const EmbeddedFile* find_embedded_file(std::string_view path)
{
    // The generator sorts the table by path in byte order, the same order
    // std::string_view compares in.
    auto files = embedded_files();
    auto it = std::lower_bound(files.begin(), files.end(), path, [](const EmbeddedFile& file, std::string_view wanted) {
        return file.path < wanted;
    });
    if (it == files.end() || it->path != path)
        return nullptr;
    return &*it;
}

std::optional<std::string> read_embedded_file(std::string_view path)
{
    auto* file = find_embedded_file(path);
    if (!file)
        return std::nullopt;

    // The buffer is exactly the recorded size: data that would decode to more
    // stops with "needs more output" and is refused like data that decodes to
    // less, so a stale or damaged table never serves a partial file.
    std::string bytes(file->size, '\0');
    size_t decoded_size = bytes.size();
    auto result = BrotliDecoderDecompress(file->brotli.size(), file->brotli.data(), &decoded_size, reinterpret_cast<uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file->size) {
        log("Compiled-in file {} does not decompress to its {} bytes", file->path, file->size);
        return std::nullopt;
    }
    return bytes;
}

} // namespace kobalune
