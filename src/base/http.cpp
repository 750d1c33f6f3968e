#include "base/http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kobalune {

namespace {

constexpr char UserAgent[] = "Kobalune-Desktop/" KOBALUNE_VERSION;
constexpr long ConnectTimeoutMs = 5000;
constexpr long MaxRedirects = 10;

std::once_flag g_global_init;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Why a transfer stopped early, when one of our callbacks stopped it.
enum class Stop {
    None,
    Aborted,
    TooLarge,
    AddressRefused,
};

struct Transfer {
    const HttpRequest& request;
    CURL* curl { nullptr };
    HttpResponse response;
    uint64_t received { 0 };
    Stop stop { Stop::None };
    /// Some address of the host was refused before connecting; libcurl may
    /// still have reached the host through another one.
    bool refused_an_address { false };
};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim_http_space(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<uint64_t> announced_length(CURL* handle)
{
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<uint64_t>(length);
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Each response of the exchange (a redirect, an interim 100) starts with
    // its status line; only the last response's headers are kept.
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return line.size();
    transfer.response.headers.emplace_back(lower(trim_http_space(line.substr(0, colon))), std::string(trim_http_space(line.substr(colon + 1))));
    return line.size();
}

// Returning a count other than the one given makes libcurl end the transfer
// with CURLE_WRITE_ERROR; `stop` then says why.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    transfer.received += length;
    auto& request = transfer.request;
    if (request.max_body_bytes && transfer.received > *request.max_body_bytes) {
        transfer.stop = Stop::TooLarge;
        return 0;
    }
    std::string_view chunk(data, length);
    if (request.on_data) {
        if (!request.on_data(chunk)) {
            transfer.stop = Stop::Aborted;
            return 0;
        }
    } else {
        transfer.response.body.append(chunk);
    }
    // Progress follows the body as it is handed over, so the count always
    // matches what the caller has seen and what the cap counts.
    if (request.on_progress)
        request.on_progress(transfer.received, announced_length(transfer.curl));
    return length;
}

std::optional<std::string> address_text(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            return std::string(text);
    } else if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
            return std::string(text);
    }
    return std::nullopt;
}

// Vets an address before the socket for it exists, so that a refused address
// is never even connected to. libcurl then tries the host's next address.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && transfer.request.allow_address) {
        auto text = address_text(&address->addr);
        if (!text || !transfer.request.allow_address(*text)) {
            transfer.refused_an_address = true;
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Vets the connection again just before each request goes out on it: this
// also covers a connection that libcurl reuses, and every redirect's hop.
int on_prerequest(void* user, char* connected_ip, char*, int, int)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.request.allow_address)
        return CURL_PREREQFUNC_OK;
    if (!connected_ip || !transfer.request.allow_address(connected_ip)) {
        transfer.stop = Stop::AddressRefused;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

std::string failure_text(CURLcode code, const char* detail)
{
    if (code == CURLE_OPERATION_TIMEDOUT)
        return "timed out";
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) {
        text += ": ";
        text += detail;
    }
    return text;
}

bool in_v4_range(uint32_t address, uint32_t network, int prefix)
{
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool is_non_public_v4(uint32_t a)
{
    struct Range {
        uint32_t network;
        int prefix;
    };
    static constexpr Range ranges[] = {
        { 0x00000000, 8 }, // "this network"
        { 0x0A000000, 8 }, // private
        { 0x64400000, 10 }, // shared address space (carrier-grade NAT)
        { 0x7F000000, 8 }, // loopback
        { 0xA9FE0000, 16 }, // link-local
        { 0xAC100000, 12 }, // private
        { 0xC0000000, 24 }, // IETF protocol assignments
        { 0xC0000200, 24 }, // documentation
        { 0xC0586300, 24 }, // 6to4 relay anycast
        { 0xC0A80000, 16 }, // private
        { 0xC6120000, 15 }, // benchmarking
        { 0xC6336400, 24 }, // documentation
        { 0xCB007100, 24 }, // documentation
        { 0xE0000000, 4 }, // multicast
        { 0xF0000000, 4 }, // reserved, and the limited broadcast address
    };
    for (auto& range : ranges) {
        if (in_v4_range(a, range.network, range.prefix))
            return true;
    }
    return false;
}

uint32_t v4_at(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

bool is_non_public_v6(const unsigned char* b)
{
    static constexpr unsigned char zeros[16] = {};
    // Unspecified (::), loopback (::1) and the old IPv4-compatible ::a.b.c.d.
    if (std::memcmp(b, zeros, 12) == 0)
        return true;
    // IPv4-mapped ::ffff:a.b.c.d and NAT64 64:ff9b::a.b.c.d carry an IPv4 address.
    static constexpr unsigned char mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    static constexpr unsigned char nat64[12] = { 0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0 };
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
        return is_non_public_v4(v4_at(b + 12));
    // 6to4 2002:a.b.c.d::/48 carries one in its second and third groups.
    if (b[0] == 0x20 && b[1] == 0x02)
        return is_non_public_v4(v4_at(b + 2));
    if ((b[0] & 0xfe) == 0xfc) // unique local fc00::/7
        return true;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) // link-local fe80::/10
        return true;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) // site-local fec0::/10 (deprecated)
        return true;
    if (b[0] == 0xff) // multicast
        return true;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) // documentation
        return true;
    if (b[0] == 0x01 && b[1] == 0x00 && std::memcmp(b + 2, zeros, 6) == 0) // discard 100::/64
        return true;
    // IETF protocol assignments 2001::/23, Teredo included.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02)
        return true;
    return false;
}

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    auto wanted = lower(name);
    for (auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

bool is_safe_header_value(std::string_view value)
{
    for (unsigned char c : value) {
        if (c == '\t')
            continue;
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool is_non_public_address(std::string_view ip_address)
{
    std::string text(ip_address);
    // A zone index ("fe80::1%eth0") only ever comes with a link-local address.
    if (text.find('%') != std::string::npos)
        return true;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr v4 {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return is_non_public_v4(ntohl(v4.s_addr));
    in6_addr v6 {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return is_non_public_v6(v6.s6_addr);
    // What cannot be read as an address is not known to be public.
    return true;
}

void http_global_init()
{
    std::call_once(g_global_init, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // A peer that closes its end while we write would otherwise end the
        // process with SIGPIPE: TLS writes do not all pass MSG_NOSIGNAL.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

Result<HttpResponse> http_request(const HttpRequest& request)
{
    http_global_init();

    // Checked before anything is sent: libcurl would pass a CR or LF through
    // and let a value start a header of its own. The value is never quoted,
    // since it can be a secret.
    for (auto& [name, value] : request.headers) {
        bool name_ok = !name.empty() && is_safe_header_value(name) && name.find_first_of(": \t") == std::string::npos;
        if (!name_ok || !is_safe_header_value(value))
            return Error { "invalid value for header " + (name_ok ? name : std::string("(unnamed)")) };
    }

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return Error { "could not start an HTTP request" };
    CURL* curl = handle.get();

    Transfer transfer { request, curl, {}, 0, Stop::None, false };
    char error_detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_redirects_only ? "https" : "http,https");
    if (request.stall_limit) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.timeout.count())));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_prerequest);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    curl_slist* raw_headers = nullptr;
    auto append = [&](const std::string& line) {
        if (auto* grown = curl_slist_append(raw_headers, line.c_str()))
            raw_headers = grown;
    };
    for (auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Without this libcurl waits for a "100 Continue" before sending a larger body.
    append("Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, raw_headers);

    CURLcode code = curl_easy_perform(curl);
    switch (transfer.stop) {
    case Stop::Aborted:
        return Error { "aborted" };
    case Stop::TooLarge:
        return Error { "response too large" };
    case Stop::AddressRefused:
        return Error { "address not allowed" };
    case Stop::None:
        break;
    }
    if (code == CURLE_COULDNT_CONNECT && transfer.refused_an_address)
        return Error { "address not allowed" };
    if (code != CURLE_OK)
        return Error { failure_text(code, error_detail) };

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        transfer.response.effective_url = effective;
    return std::move(transfer.response);
}

bool is_loopback_host(std::string_view host)
{
    std::string text(host);
    if (text == "localhost")
        return true;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr v4 {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    // An IPv4 loopback address written as IPv6.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

} // namespace kobalune
