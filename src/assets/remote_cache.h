#pragma once

// The download cache: each remote character file is fetched once into
// <data>/cache/<key>.<kind> and served from there for good. The key is the
// FNV-1a hash of the URL; the kind is what the content turned out to be, never
// what the URL or the server claimed.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kobalune {

/// The largest file the program downloads or imports (25 MiB).
inline constexpr uint64_t MaxAssetBytes = 26'214'400;

/// Where character files may come from. Only public addresses are ever
/// contacted, so that a definition from the server or another user cannot make
/// the program probe the user's own network.
struct NetworkPolicy {
    /// Loopback addresses are allowed too: set only when the product server
    /// itself runs on this machine (development and tests).
    bool allow_loopback { false };
};

/// The policy that goes with a product server address (the apiBaseUrl setting).
NetworkPolicy network_policy_for(std::string_view api_base_url);

struct FetchOptions {
    /// SVG is active content, so only built-in sources may bring it.
    bool allow_svg { false };
    /// JPEG is taken for thumbnails only.
    bool allow_jpg { false };
    NetworkPolicy network;
    std::chrono::milliseconds timeout { 90000 };
};

/// The cache key of a URL: its 64-bit FNV-1a hash as 16 lower-case hex digits.
std::string cache_key(std::string_view url);

/// The local path of the URL's cached copy, downloading it first when there is
/// none. Blocks the calling thread while it downloads. A kind that the options
/// do not allow is refused, for a cached copy as for a new download. Fails
/// with "Couldn't download {url}: {reason}", "Couldn't download {url}: HTTP
/// {status}", "File is larger than 25 MB", "Download interrupted: {reason}",
/// "Unsupported file type", "File type {kind} is not allowed here", or the
/// system's text when the file cannot be written.
Result<std::string> fetch_remote_asset(const std::filesystem::path& data_dir, std::string_view url, const FetchOptions& options);

} // namespace kobalune
