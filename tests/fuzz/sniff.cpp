// Content sniffing and the picture size of a header: any bytes give one of
// the known kinds or none, and the same answer every time.

#include "base/sniff.h"
#include "fuzz.h"

#include <array>

using namespace kobalune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes = fuzz::as_text(data, size);
    auto kind = sniff_file_type(bytes);
    if (kind) {
        constexpr std::array<std::string_view, 8> Kinds { "gif", "png", "apng", "webp", "webm", "mp4", "jpg", "svg" };
        bool known = false;
        for (auto k : Kinds)
            known = known || *kind == k;
        fuzz::require(known, "a sniffed kind is one of the known ones");
    }
    fuzz::require(sniff_file_type(bytes) == kind, "sniffing is pure");
    fuzz::require(image_size(bytes) == image_size(bytes), "reading the size is pure");
    return 0;
}
