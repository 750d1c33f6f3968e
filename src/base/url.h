#pragma once

// A URL parser after the WHATWG URL Standard, covering what the program needs:
// special schemes (http, https, ws, wss, ftp, file), IPv4 and IPv6 hosts,
// percent-encoding, path normalisation, and opaque paths for schemes such as
// mailto: and kobalune:. International domain names are not converted.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kobalune {

struct Url {
    std::string scheme; ///< lower-cased, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host; ///< serialised host: "example.com", "1.2.3.4", "[::1]", or "" for an empty host
    std::optional<uint16_t> port;
    std::string path; ///< serialised path ("/a/b", or the opaque path)
    bool has_opaque_path { false };
    std::optional<std::string> query;    ///< without "?"
    std::optional<std::string> fragment; ///< without "#"

    /// The serialisation ("href").
    std::string href() const;
};

/// Parses an absolute URL (no base). Fails with a short reason.
Result<Url> parse_url(std::string_view input);

/// Parses a URL against a base URL.
Result<Url> parse_url(std::string_view input, const Url& base);

/// True when the text is an absolute URL with scheme http or https and a host.
bool is_http_url(std::string_view text);

} // namespace kobalune
