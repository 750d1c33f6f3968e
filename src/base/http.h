#pragma once

// The one HTTP client of the backend, on libcurl: user agent
// "Kobalune-Desktop/0.1.0", a 5 s connect limit, a 20 s overall limit unless
// the request sets another, the system's CA bundle and proxy settings, and
// redirects only to http and https.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kobalune {

struct HttpRequest {
    std::string method { "GET" };
    std::string url;
    /// Header values must hold no control characters; a request with one fails
    /// before anything is sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout { 20000 };
    bool follow_redirects { true };
    /// When set, the response body is handed over piece by piece instead of
    /// being kept; returning false stops the transfer (the request then fails
    /// with "aborted").
    std::function<bool(std::string_view chunk)> on_data;
    /// Stops the transfer with "response too large" once more bytes than this
    /// have arrived (counted as they arrive, whatever the headers say).
    std::optional<uint64_t> max_body_bytes;
    /// Asked for every address the client connects to (after each redirect
    /// too); returning false stops the request with "address not allowed".
    std::function<bool(const std::string& ip_address)> allow_address;
    /// Called as the body arrives: bytes so far and the announced total, if any.
    std::function<void(uint64_t received, std::optional<uint64_t> total)> on_progress;
    /// Redirects may lead only to https addresses (instead of http and https).
    bool https_redirects_only { false };
    /// Fails the transfer with "timed out" once less than a byte a second
    /// has arrived for this long (for long downloads with a generous overall
    /// limit).
    std::optional<std::chrono::seconds> stall_limit;
};

struct HttpResponse {
    long status { 0 };
    std::vector<std::pair<std::string, std::string>> headers; ///< names lower-cased
    std::string body;                                          ///< empty when on_data took it
    std::string effective_url;

    std::optional<std::string> header(std::string_view name) const;
};

/// Performs a request. An HTTP error status is a response, not a failure; a
/// failure means no complete response arrived (the message says why, and
/// "timed out" when a time limit ran out).
Result<HttpResponse> http_request(const HttpRequest& request);

/// Whether a header value is safe to send: horizontal tab, space and visible
/// ASCII or UTF-8 bytes only (no CR, LF or other control characters).
bool is_safe_header_value(std::string_view value);

/// Whether an IP address (text) is loopback, private, link-local or otherwise
/// not a public address.
bool is_non_public_address(std::string_view ip_address);

/// Whether a host (a name or an address, IPv6 in brackets or not) is this
/// machine: "localhost", 127.0.0.0/8, ::1, or ::ffff:127.x.x.x.
bool is_loopback_host(std::string_view host);

/// Prepares libcurl; called once at start-up before any thread starts.
void http_global_init();

} // namespace kobalune
