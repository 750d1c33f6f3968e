#pragma once

// Byte ranges of the local-file scheme. Media elements ask for parts of a
// file ("Range: bytes=…") and can only seek when the answer is a partial one;
// a plain request still gets the whole file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kobalune::platform {

/// What to answer for a request's Range header over a file of a known size.
struct ByteRangeAnswer {
    enum class Kind {
        Whole,         ///< 200 with the whole file: no header, or one this server does not honour
        Partial,       ///< 206 with bytes first..last (both included)
        Unsatisfiable, ///< 416: a range that starts past the end
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0;

    uint64_t length() const { return kind == Kind::Partial ? last - first + 1 : 0; }
    bool operator==(const ByteRangeAnswer&) const = default;
};

/// Reads one "bytes=" range ("a-b", "a-" or the suffix "-n") against the
/// size. A malformed header, another unit or a list of several ranges is
/// answered with the whole file, which every client accepts.
ByteRangeAnswer answer_byte_range(std::optional<std::string_view> header, uint64_t size);

/// The Content-Range value of a partial answer ("bytes a-b/size"), or of a
/// refused one ("bytes */size").
std::string content_range(const ByteRangeAnswer& answer, uint64_t size);

} // namespace kobalune::platform
