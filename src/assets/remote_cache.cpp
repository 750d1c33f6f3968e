#include "assets/remote_cache.h"

#include "base/sniff.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/url.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

namespace kobalune {

namespace {

// The order in which a cached copy is looked for. A URL normally has one
// copy; should it have several (the remote file changed kind), the first wins.
constexpr std::array<std::string_view, 8> CacheLookupOrder { "gif", "png", "apng", "webp", "webm", "mp4", "svg", "jpg" };

bool is_kind_allowed(std::string_view kind, const FetchOptions& options)
{
    if (kind == "svg")
        return options.allow_svg;
    if (kind == "jpg")
        return options.allow_jpg;
    return true;
}

Error kind_not_allowed(std::string_view kind)
{
    return Error { fmt::format("File type {} is not allowed here", kind) };
}

Error too_large()
{
    return Error { "File is larger than 25 MB" };
}

bool is_address_allowed(const std::string& ip_address, const NetworkPolicy& policy)
{
    if (!is_non_public_address(ip_address))
        return true;
    return policy.allow_loopback && is_loopback_host(ip_address);
}

// Two downloads of one URL may run at once (two commands adding the same
// character). Each writes its own partial file, so neither can truncate or
// rename the other's; the last rename wins, with identical content.
std::filesystem::path partial_path_for(const std::filesystem::path& final_path)
{
    static std::atomic<uint64_t> counter { 0 };
    return final_path.string() + fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
}

Result<std::string> download(std::string_view url, const FetchOptions& options)
{
    std::string body;
    bool response_started = false;
    bool stated_too_large = false;
    bool read_too_large = false;

    HttpRequest request;
    request.url = std::string(url);
    request.timeout = options.timeout;
    request.allow_address = [&options](const std::string& ip_address) { return is_address_allowed(ip_address, options.network); };
    request.on_progress = [&](uint64_t, std::optional<uint64_t> total) {
        response_started = true;
        if (total && *total > MaxAssetBytes)
            stated_too_large = true;
    };
    // The cap is enforced here as the bytes arrive, so a server that lies
    // about the length, or states none, costs no more than the cap in memory.
    request.on_data = [&](std::string_view chunk) {
        response_started = true;
        if (stated_too_large)
            return false;
        if (chunk.size() > MaxAssetBytes - body.size()) {
            read_too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };

    auto response = http_request(request);
    if (stated_too_large || read_too_large)
        return too_large();
    if (response.is_error()) {
        if (response_started)
            return Error { fmt::format("Download interrupted: {}", response.error().message) };
        return Error { fmt::format("Couldn't download {}: {}", url, response.error().message) };
    }
    if (response->status < 200 || response->status > 299)
        return Error { fmt::format("Couldn't download {}: HTTP {}", url, response->status) };
    return body;
}

} // namespace

NetworkPolicy network_policy_for(std::string_view api_base_url)
{
    auto url = parse_url(api_base_url);
    if (url.is_error() || !url->host)
        return {};
    auto& host = *url->host;
    return { .allow_loopback = is_loopback_host(host) };
}

std::string cache_key(std::string_view url)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : url) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return fmt::format("{:016x}", hash);
}

Result<std::string> fetch_remote_asset(const std::filesystem::path& data_dir, std::string_view url, const FetchOptions& options)
{
    auto cache_dir = data_dir / "cache";
    // A folder that cannot be made shows up as the write's failure below.
    std::error_code ignored;
    std::filesystem::create_directories(cache_dir, ignored);

    auto key = cache_key(url);
    std::optional<std::string_view> refused_kind;
    for (auto kind : CacheLookupOrder) {
        auto path = cache_dir / fmt::format("{}.{}", key, kind);
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            continue;
        // An SVG that a built-in character brought into the cache stays
        // barred for a source that may not bring SVG itself.
        if (!is_kind_allowed(kind, options)) {
            if (!refused_kind)
                refused_kind = kind;
            continue;
        }
        return path.string();
    }
    if (refused_kind)
        return kind_not_allowed(*refused_kind);

    TRY_RESULT(body, download(url, options));
    auto kind = sniff_file_type(body);
    if (!kind)
        return Error { "Unsupported file type" };
    if (!is_kind_allowed(*kind, options))
        return kind_not_allowed(*kind);

    auto final_path = cache_dir / fmt::format("{}.{}", key, *kind);
    TRY_VOID(atomic_write(final_path, partial_path_for(final_path), body));
    return final_path.string();
}

} // namespace kobalune
