/*
 * Runs a small HTTP/1.1 server on the loopback address, one thread accepting and one thread for
 * each connection, and each connection carries a single request. A request is read whole, then
 * either goes to the control routes or is recorded, held while answers are held, answered from a
 * script or the handler, delayed if asked, and written back. The scripts, request log, handler and
 * flags are shared between threads under m_mutex, and m_changed announces changes to them. Threads
 * blocked on sockets are woken by a pipe instead, so stopping has to use both. Handler and reset
 * callbacks run on connection threads with the mutex released.
 */
#include "fake_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kobalune::testing {

namespace {

// 1 MiB. The check comes before each read, so the buffer can pass the limit by up to one read of
// 16384 bytes.
constexpr size_t MaxHeaderBytes = 1 << 20;
// 64 MiB. A request whose Content-Length is above this is dropped without an answer.
constexpr size_t MaxBodyBytes = 64 << 20;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns a view into the caller's text, so that text has to outlive the result. A carriage return
// is dropped at the end only.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Scripts and requests meet on this exact string, such as "GET /api/v1/tags". Case counts, and a
// path scripted with a "?" can never match, because serve cuts the request's path there.
std::string route_key(std::string_view method, std::string_view path)
{
    return std::string(method) + " " + std::string(path);
}

// Statuses without a case still get a well-formed status line; clients go by the number, not the
// phrase.
const char* reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a peer that has closed
// into a false result here; otherwise SIGPIPE would end the whole test process by default.
bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Response headers keep the case they were scripted with, so both sides are lowered, unlike
// request headers, which serve lowers while parsing.
bool has_header(const FakeResponse& response, std::string_view name)
{
    auto wanted = lower(name);
    return std::any_of(response.headers.begin(), response.headers.end(), [&](auto& header) { return lower(header.first) == wanted; });
}

// The methods and request headers the library page sends across origins.
constexpr const char* AllowedMethods = "GET, POST, PATCH, DELETE, OPTIONS";
// A page that sends a further custom header needs it listed here, or the browser stops the request
// after the preflight.
constexpr const char* AllowedHeaders = "accept, authorization, content-type, x-kobalune-locale";

// Echoes the caller's origin. An answer that already has the header, from a script or from
// preflight, is left alone, since browsers reject a response with two allowed origins.
void add_cors(const FakeRequest& request, FakeResponse& response)
{
    auto origin = request.header("origin");
    if (!origin || has_header(response, "access-control-allow-origin"))
        return;
    response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.headers.emplace_back("Vary", "Origin");
}

// Returns true only when every byte was handed to the socket. The framing headers are added here
// from the chunked flag and the body size, so they come on top of whatever headers the response
// lists.
bool write_response(int connection, const FakeResponse& response)
{
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    for (auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (response.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    // Tells the client not to reuse the connection, because serve reads one request and returns.
    out += "Connection: close\r\n\r\n";
    if (!response.chunked) {
        out += response.body;
        return send_all(connection, out);
    }
    if (!send_all(connection, out))
        return false;
    constexpr size_t ChunkBytes = 4096;
    // A body of 5000 bytes goes out as chunks of 4096 and 904 bytes, with the size lines "1000"
    // and "388" in hexadecimal, then the closing zero chunk. An empty body sends the zero chunk
    // alone.
    for (size_t at = 0; at < response.body.size(); at += ChunkBytes) {
        std::string_view piece = std::string_view(response.body).substr(at, ChunkBytes);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        if (!send_all(connection, size_line) || !send_all(connection, piece) || !send_all(connection, "\r\n"))
            return false;
    }
    return send_all(connection, "0\r\n\r\n");
}

// A header parameter such as boundary="x" or name="file".
std::optional<std::string> header_parameter(std::string_view header, std::string_view name)
{
    // The search runs on a lowered copy, but the value is cut from the original so that it keeps
    // its case. Lowering does not change the length, so offsets fit both.
    std::string lowered = lower(header);
    std::string wanted = lower(name) + "=";
    size_t at = 0;
    while ((at = lowered.find(wanted, at)) != std::string::npos) {
        // Without this test, looking for name in form-data; filename="a.png"; name="file" would
        // stop inside filename and return a.png. There the character before the match is "e", so
        // the search goes on.
        bool starts_word = at == 0 || lowered[at - 1] == ';' || lowered[at - 1] == ' ' || lowered[at - 1] == '\t';
        at += wanted.size();
        if (!starts_word)
            continue;
        std::string_view rest = header.substr(at);
        if (!rest.empty() && rest.front() == '"') {
            auto end = rest.find('"', 1);
            // A missing closing quote takes the rest of the header as the value.
            return std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        }
        return std::string(trim(rest.substr(0, rest.find(';'))));
    }
    return std::nullopt;
}

// Builds one entry of the control surface's request log. The ordered JSON type keeps the fields in
// the order written here.
nlohmann::ordered_json request_json(const FakeRequest& request, size_t sequence)
{
    using nlohmann::ordered_json;
    ordered_json headers = ordered_json::object();
    // Assigning by name means that a header sent twice shows its last value only; the query
    // parameters below behave the same way.
    for (auto& [name, value] : request.headers)
        headers[name] = value;
    ordered_json query = ordered_json::object();
    for (auto& [name, value] : request.query())
        query[name] = value;
    ordered_json line = {
        { "seq", sequence },
        { "method", request.method },
        { "target", request.target },
        { "path", request.path },
        { "query", std::move(query) },
        { "headers", std::move(headers) },
        { "body", request.body },
        { "json", nullptr },
    };
    // Parsing with exceptions off gives a discarded value for a body that is not JSON, and "json"
    // then stays null. A body holding the literal null looks the same, so "body" has to tell them
    // apart.
    auto parsed = ordered_json::parse(request.body, nullptr, false);
    if (!request.body.empty() && !parsed.is_discarded())
        line["json"] = std::move(parsed);
    auto parts = request.parts();
    // The "parts" key exists only when the body was multipart and at least one part could be read.
    if (!parts.empty()) {
        ordered_json list = ordered_json::array();
        for (auto& part : parts) {
            ordered_json item = {
                { "name", part.name },
                { "filename", part.filename ? ordered_json(*part.filename) : ordered_json(nullptr) },
                { "contentType", part.content_type },
                { "size", part.body.size() },
            };
            // Text parts (the metadata) are shown whole; files only by size.
            if (!part.filename)
                item["text"] = part.body;
            list.push_back(std::move(item));
        }
        line["parts"] = std::move(list);
    }
    return line;
}

// Recorded bodies can hold bytes that are not UTF-8, such as an uploaded image, on which a plain
// dump throws. The replace handler puts the replacement character there instead.
FakeResponse control_json(int status, const nlohmann::ordered_json& body)
{
    return FakeResponse::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

// Decodes in one pass, so "%2541" becomes "%41" and no further. An incomplete or non-hexadecimal
// escape is kept as it stands: "%41%zz" gives "A%zz". A plus sign is not touched; query() handles
// that.
std::string percent_decode(std::string_view text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Parses the target anew on each call and keeps order and duplicates. For "?q=a+b&flag&x=%2B" it
// gives q as "a b", flag as an empty value and x as "+".
std::vector<std::pair<std::string, std::string>> FakeRequest::query() const
{
    std::vector<std::pair<std::string, std::string>> out;
    auto mark = target.find('?');
    if (mark == std::string::npos)
        return out;
    std::string_view rest = std::string_view(target).substr(mark + 1);
    while (!rest.empty()) {
        auto end = rest.find('&');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.empty())
            continue;
        // Only the first "=" separates, so later ones stay in the value. With none, the whole
        // entry is the name.
        auto equals = entry.find('=');
        std::string name(entry.substr(0, equals));
        std::string value(equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1));
        // The plus signs must be replaced before decoding; the other way round, an escaped "%2B"
        // would end up as a space.
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        out.emplace_back(percent_decode(name), percent_decode(value));
    }
    return out;
}

// The first of several equal names wins. A name present without a value gives an empty string, not
// nullopt.
std::optional<std::string> FakeRequest::query_value(std::string_view name) const
{
    for (auto& [key, value] : query()) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Splits a multipart/form-data body at its boundary. Any other content type, or a missing
// boundary, gives an empty list, and a body that breaks off keeps the parts read up to then.
std::vector<FakePart> FakeRequest::parts() const
{
    std::vector<FakePart> out;
    auto type = header("content-type");
    if (!type || lower(*type).rfind("multipart/form-data", 0) != 0)
        return out;
    auto boundary = header_parameter(*type, "boundary");
    if (!boundary || boundary->empty())
        return out;
    std::string delimiter = "--" + *boundary;
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        at += delimiter.size();
        // The delimiter followed by two dashes is the closing one.
        if (body.compare(at, 2, "--") == 0)
            break;
        if (body.compare(at, 2, "\r\n") == 0)
            at += 2;
        size_t head_end = body.find("\r\n\r\n", at);
        // The line break before a delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's body and leaves a file's bytes exact.
        size_t next = body.find("\r\n" + delimiter, at);
        // A blank line found only after the next delimiter belongs to a later part, so this one
        // has no complete header block and parsing ends.
        if (head_end == std::string::npos || next == std::string::npos || head_end > next)
            break;
        FakePart part;
        // The multipart default when a part names no type of its own.
        part.content_type = "text/plain";
        std::string_view head = std::string_view(body).substr(at, head_end - at);
        while (!head.empty()) {
            auto end = head.find("\r\n");
            std::string_view line = head.substr(0, end);
            head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            auto name = lower(trim(line.substr(0, colon)));
            auto value = trim(line.substr(colon + 1));
            if (name == "content-disposition") {
                part.name = header_parameter(value, "name").value_or("");
                part.filename = header_parameter(value, "filename");
            } else if (name == "content-type") {
                part.content_type = std::string(value);
            }
        }
        // The 4 skips the blank line that ends the part's headers.
        part.body = body.substr(head_end + 4, next - head_end - 4);
        out.push_back(std::move(part));
        // Skips the line break only, so the search below finds the same delimiter again and the
        // loop's top decides whether it is the closing one.
        at = next + 2;
        at = body.find(delimiter, at);
    }
    return out;
}

// Compares with the stored names as they are, which works because serve stores them in lower case.
// A request built by hand has to do the same. The first of repeated headers is returned.
std::optional<std::string> FakeRequest::header(std::string_view name) const
{
    auto wanted = lower(name);
    for (auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

// The body is sent as given and not checked for being JSON; the control routes pass an empty one
// with status 204.
FakeResponse FakeResponse::json(int status, std::string body)
{
    FakeResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

// serve looks at never_answer before it writes anything, so the status and body of this response
// play no part.
FakeResponse FakeResponse::silence()
{
    FakeResponse response;
    response.never_answer = true;
    return response;
}

// The socket is already listening when the constructor returns, so a client can connect at once. A
// failure at any step aborts the process.
FakeServer::FakeServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so several servers can run side by side;
    // getsockname then reads which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(m_wake_pipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "fake server: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        std::abort();
    }
    m_port = ntohs(address.sin_port);
    // Started last, because the loop polls the listener and the wake pipe, which both have to
    // exist by then.
    m_acceptor = std::thread([this] { accept_loop(); });
}

// The threads use this object's members, so they must be joined before those are destroyed.
FakeServer::~FakeServer()
{
    stop();
}

// The port is fixed during construction, so scripted bodies can contain this address before any
// request arrives.
std::string FakeServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Stays in force for every later request to the route until it is replaced or cleared.
void FakeServer::answer(std::string_view method, std::string_view path, FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    m_standing[route_key(method, path)] = std::move(response);
}

// Queued answers are used up in the order they were added, each for one request, and go ahead of
// the standing answer.
void FakeServer::answer_once(std::string_view method, std::string_view path, FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    m_once[route_key(method, path)].push_back(std::move(response));
}

// The handler stays set, so routes fall back to it. A request that has already picked its answer
// still sends that one.
void FakeServer::clear_answers()
{
    std::lock_guard lock(m_mutex);
    m_standing.clear();
    m_once.clear();
}

// Connection threads call a copy of the handler without the lock. It can therefore run on several
// threads at once, and an old one may still be finishing after this returns.
void FakeServer::set_handler(FakeHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

// Until this is called, paths under /__control/ are treated like any other request. The callback
// runs on the connection thread that serves the reset.
void FakeServer::enable_control_surface(std::function<void()> on_reset)
{
    std::lock_guard lock(m_mutex);
    m_control = true;
    m_on_reset = std::move(on_reset);
}

// wait_for_requests counts from here again. The log file keeps its lines.
void FakeServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Returns a copy, so callers can go through it while new requests arrive.
std::vector<FakeRequest> FakeServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Matches the path without its query string, so "/a?x=1" is found under "/a".
std::vector<FakeRequest> FakeServer::requests(std::string_view method, std::string_view path) const
{
    std::vector<FakeRequest> out;
    for (auto& request : requests()) {
        if (request.method == method && request.path == path)
            out.push_back(request);
    }
    return out;
}

// Counts the requests recorded since the last clear, including those still held or never to be
// answered, but not control requests. Returns false when the limit passes first.
bool FakeServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

// Requests are still read and recorded while held, so a test can hold, wait for a request to
// arrive, check the state in between and then release.
void FakeServer::hold_answers()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void FakeServer::release_answers()
{
    std::lock_guard lock(m_mutex);
    m_holding = false;
    // Held connection threads sleep on m_changed and would not see the flag change without this.
    m_changed.notify_all();
}

// Appends to an existing file, and covers only requests recorded from now on.
void FakeServer::log_requests_to(const std::filesystem::path& file)
{
    std::lock_guard lock(m_mutex);
    m_log.open(file, std::ios::app);
}

// Ends every thread, then closes the descriptors. It must not be called from a handler, because it
// would then wait for the thread it runs on.
void FakeServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Makes a second call, such as the destructor's after an explicit stop, return without
        // closing the descriptors again.
        if (m_stopping)
            return;
        m_stopping = true;
        // Reaches the threads that wait on m_changed, for a release or a delay; those in poll need
        // the pipe.
        m_changed.notify_all();
    }
    // The pipe stays readable from now on, which wakes every poll below.
    [[maybe_unused]] auto written = ::write(m_wake_pipe[1], "x", 1);
    // The acceptor has to end first: after that nothing adds to m_connections, and the swap below
    // catches every thread.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but joined without it, since connection threads lock m_mutex on
        // their way out and joining with it held would deadlock.
        connections.swap(m_connections);
    }
    // The descriptors are closed after this loop because the threads still poll the wake pipe
    // until they end.
    for (auto& thread : connections)
        thread.join();
    ::close(m_listener);
    ::close(m_wake_pipe[0]);
    ::close(m_wake_pipe[1]);
}

// Waits for either a new connection or the wake pipe. A failed accept, for example when the client
// has already gone, is skipped and the loop carries on.
void FakeServer::accept_loop()
{
    while (true) {
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_wake_pipe[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Closing the connection here lets serve return from any point without cleaning up. The
        // thread object stays in the vector until stop joins it.
        m_connections.emplace_back([this, connection] {
            serve(connection);
            ::close(connection);
        });
    }
}

// Handles one request from first byte to answer. Wherever it returns early, the client sees the
// connection close without a response.
void FakeServer::serve(int connection)
{
    std::string buffer;
    // Reads more bytes; false when the peer closed or the server stopped.
    auto read_more = [&] {
        // Polling the wake pipe together with the socket keeps a client that stops sending from
        // blocking stop.
        pollfd fds[2] = { { connection, POLLIN, 0 }, { m_wake_pipe[0], POLLIN, 0 } };
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                return false;
        }
        if (fds[1].revents)
            return false;
        char chunk[16384];
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        // Zero means that the peer closed its side, a negative value an error; either way the
        // request cannot be completed.
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    };

    size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > MaxHeaderBytes || !read_more())
            return;
    }

    FakeRequest request;
    // A view into buffer, which read_more may reallocate. All header fields are therefore copied
    // into the request before the body is read.
    std::string_view head(buffer.data(), header_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
    // "/a?x=1" and the path "/a".
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return;
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    // The path is not percent-decoded, so scripts have to spell it the way the client sends it.
    request.path = request.target.substr(0, request.target.find('?'));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Lowering the names here is what lets FakeRequest::header compare them directly. Repeated
        // headers stay separate entries.
        request.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }

    // The reads for the headers may already have brought in part of the body. Later reads copy it
    // afresh from the same offset, so positions within body stay valid.
    std::string body = buffer.substr(header_end + 4);
    auto encoding = request.header("transfer-encoding");
    if (encoding && lower(*encoding) == "chunked") {
        std::string decoded;
        size_t at = 0;
        // Traced for "5", "hello" and "0" on their own lines: the size line ends at 1, the data
        // starts at 3, and the next chunk begins at 1 + 2 + 5 + 2 = 10, where size 0 ends the
        // loop.
        while (true) {
            size_t size_end;
            while ((size_end = body.find("\r\n", at)) == std::string::npos) {
                if (!read_more())
                    return;
                body = buffer.substr(header_end + 4);
            }
            // strtoul stops at the first character that is not a hexadecimal digit, so an
            // extension after ";" is ignored.
            size_t size = std::strtoul(body.substr(at, size_end - at).c_str(), nullptr, 16);
            if (size == 0)
                break;
            while (body.size() < size_end + 2 + size + 2) {
                if (decoded.size() + size > MaxBodyBytes || !read_more())
                    return;
                body = buffer.substr(header_end + 4);
            }
            decoded += body.substr(size_end + 2, size);
            at = size_end + 2 + size + 2;
        }
        request.body = std::move(decoded);
    } else {
        // Without a Content-Length the body is taken as empty instead of waiting for the client to
        // close.
        size_t wanted = 0;
        if (auto length = request.header("content-length"))
            wanted = std::strtoul(length->c_str(), nullptr, 10);
        if (wanted > MaxBodyBytes)
            return;
        while (body.size() < wanted) {
            if (!read_more())
                return;
            body = buffer.substr(header_end + 4);
        }
        // Bytes beyond the announced length are left out of the request.
        request.body = body.substr(0, wanted);
    }

    bool is_control;
    {
        // The flag can be set while connections are being served, hence the lock. Control requests
        // skip the recording and the hold below, so a test can steer the server while its answers
        // are held and its log stays free of them.
        std::lock_guard lock(m_mutex);
        is_control = m_control && request.path.rfind("/__control/", 0) == 0;
    }
    if (is_control) {
        FakeResponse response;
        // The JSON accessors throw on a wrong type, such as a "status" given as a string. The
        // client gets a 400 with the reason; an exception leaving the thread would end the
        // process.
        try {
            response = control(request);
        } catch (const std::exception& failure) {
            response = control_json(400, { { "error", { { "code", "BAD_CONTROL" }, { "message", failure.what() } } } });
        }
        add_cors(request, response);
        write_response(connection, response);
        ::shutdown(connection, SHUT_WR);
        return;
    }

    // Comes before the hold and the answer, so wait_for_requests also sees requests that are still
    // pending.
    record(request);
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_holding || m_stopping; });
        if (m_stopping)
            return;
    }
    // Chosen only after the hold, so an answer scripted while the request was held still applies
    // to it.
    FakeResponse response = response_for(request);
    if (response.never_answer) {
        // Holds the connection until the client gives up or the server stops.
        char ignored[4096];
        while (true) {
            pollfd fds[2] = { { connection, POLLIN, 0 }, { m_wake_pipe[0], POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Anything the client still sends is read and thrown away; zero or an error means it
            // has given up.
            if (fds[1].revents || ::recv(connection, ignored, sizeof ignored, 0) <= 0)
                return;
        }
    }
    // Applies to every answer that gets written, and is cut short by stop, in which case nothing
    // is sent.
    if (response.delay.count() > 0 && !wait_unless_stopped(response.delay))
        return;
    add_cors(request, response);
    if (write_response(connection, response))
        ::shutdown(connection, SHUT_WR);
}

// Looks for an answer in this order: the route's queue, its standing answer, a CORS preflight, the
// handler, and finally a 404.
FakeResponse FakeServer::response_for(const FakeRequest& request)
{
    std::optional<FakeResponse> scripted;
    FakeHandler handler;
    {
        std::lock_guard lock(m_mutex);
        auto key = route_key(request.method, request.path);
        auto once = m_once.find(key);
        auto standing = m_standing.find(key);
        // A used-up queue stays in the map, so finding the key is not enough. An empty queue falls
        // through to the standing answer.
        if (once != m_once.end() && !once->second.empty()) {
            scripted = std::move(once->second.front());
            once->second.pop_front();
        } else if (standing != m_standing.end()) {
            // Copied, not moved, because the standing answer has to serve later requests too.
            scripted = standing->second;
        }
        // Copied so that it can run after the lock is released; a slow handler then does not hold
        // up other connections.
        handler = m_handler;
    }
    if (scripted && !scripted->pass_through)
        return std::move(*scripted);

    std::optional<FakeResponse> answer = preflight(request);
    if (!answer && handler)
        answer = handler(request);
    if (!answer)
        answer = FakeResponse::json(404, R"({"error":"not found"})");
    // From a pass-through script only the delay is used, and it replaces any delay the handler
    // set.
    if (scripted)
        answer->delay = scripted->delay;
    return std::move(*answer);
}

// Gives nullopt unless the request is OPTIONS with both headers a browser puts on a preflight, so
// a plain OPTIONS request goes on to the handler.
std::optional<FakeResponse> FakeServer::preflight(const FakeRequest& request)
{
    // A preflight is answered before any route, as CORS middleware does.
    if (request.method != "OPTIONS" || !request.header("origin") || !request.header("access-control-request-method"))
        return std::nullopt;
    FakeResponse response;
    response.status = 204;
    response.headers = {
        { "Access-Control-Allow-Origin", *request.header("origin") },
        { "Access-Control-Allow-Methods", AllowedMethods },
        { "Access-Control-Allow-Headers", AllowedHeaders },
        { "Access-Control-Max-Age", "600" },
        { "Vary", "Origin" },
    };
    return response;
}

// The control surface, for tests that run in another process:
//   POST   /__control/answers   {method, path, status, body | text, contentType,
//                                headers, latencyMs, silent, once}
//   DELETE /__control/answers   forgets every scripted answer
//   GET    /__control/requests  the request log, oldest first
//   DELETE /__control/requests  empties it
//   POST   /__control/reset     both, and the product interface's data
// An answer without status, body or text keeps the route's own answer and
// only adds the latency.
FakeResponse FakeServer::control(const FakeRequest& request)
{
    using nlohmann::ordered_json;
    // Lets a page from another origin call the control routes. Any other OPTIONS request ends in
    // the 404 at the bottom.
    if (request.method == "OPTIONS") {
        if (auto answer = preflight(request))
            return *answer;
    }
    auto error = [](int status, std::string message) {
        return control_json(status, { { "error", { { "code", "BAD_CONTROL" }, { "message", std::move(message) } } } });
    };
    if (request.path == "/__control/requests" && request.method == "GET") {
        ordered_json log = ordered_json::array();
        auto all = requests();
        // The sequence number is the position in the current log, so it starts at 1 again after
        // the log is emptied.
        for (size_t i = 0; i < all.size(); ++i)
            log.push_back(request_json(all[i], i + 1));
        return control_json(200, log);
    }
    if (request.path == "/__control/requests" && request.method == "DELETE") {
        clear_requests();
        return FakeResponse::json(204, "");
    }
    if (request.path == "/__control/answers" && request.method == "DELETE") {
        clear_answers();
        return FakeResponse::json(204, "");
    }
    if (request.path == "/__control/reset" && request.method == "POST") {
        clear_answers();
        clear_requests();
        std::function<void()> on_reset;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock and called outside it, so that the callback may take its time
            // or use the server itself.
            on_reset = m_on_reset;
        }
        if (on_reset)
            on_reset();
        return FakeResponse::json(204, "");
    }
    if (request.path == "/__control/answers" && request.method == "POST") {
        auto script = nlohmann::json::parse(request.body, nullptr, false);
        // Unparsable input is not an object, and a missing field reads as null, which is not a
        // string, so all these cases end in the same 400.
        if (!script.is_object() || !script.value("method", nlohmann::json()).is_string() || !script.value("path", nlohmann::json()).is_string())
            return error(400, "An answer needs a method and a path");
        FakeResponse response;
        bool keeps_route = !script.contains("status") && !script.contains("body") && !script.contains("text");
        // With only "latencyMs": 300 the route answers as usual, 300 ms later; adding "status":
        // 500 makes it a scripted answer with an empty body. A silent script must not pass
        // through, since response_for would then ask the handler and the silence would be lost.
        response.pass_through = keeps_route && !script.value("silent", false);
        response.status = script.value("status", 200);
        // When both are given, "text" wins over "body".
        if (script.contains("text")) {
            if (!script["text"].is_string())
                return error(400, "text must be a string");
            response.body = script["text"].get<std::string>();
            response.headers.emplace_back("Content-Type", script.value("contentType", std::string("text/plain")));
        } else if (script.contains("body")) {
            // Sent as JSON, so a string keeps its quotation marks; "text" is the way to send raw
            // characters.
            response.body = script["body"].dump();
            response.headers.emplace_back("Content-Type", script.value("contentType", std::string("application/json")));
        }
        if (script.contains("headers") && script["headers"].is_object()) {
            // Values that are not strings are sent as their JSON text, so 5 becomes "5".
            for (auto& [name, value] : script["headers"].items())
                response.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
        }
        response.delay = std::chrono::milliseconds(script.value("latencyMs", 0));
        response.never_answer = script.value("silent", false);
        auto method = script["method"].get<std::string>();
        auto path = script["path"].get<std::string>();
        if (script.value("once", false))
            answer_once(method, path, std::move(response));
        else
            answer(method, path, std::move(response));
        return FakeResponse::json(204, "");
    }
    return error(404, "No such control route");
}

// Memory and file are written under one lock, so both list the requests in the same order.
void FakeServer::record(const FakeRequest& request)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (m_log.is_open()) {
        nlohmann::json headers = nlohmann::json::object();
        for (auto& [name, value] : request.headers)
            headers[name] = value;
        nlohmann::json line = {
            { "method", request.method },
            { "target", request.target },
            { "path", request.path },
            { "headers", std::move(headers) },
            { "body", request.body },
        };
        // The compact dump escapes line breaks inside the body, which keeps each request on one
        // line of the file.
        m_log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        // Another process can read the line as soon as the request has arrived, without waiting
        // for the stream's buffer to fill.
        m_log.flush();
    }
    m_changed.notify_all();
}

// Returns true when the whole delay has passed and false when the server stops first. Other
// signals on m_changed, such as a new request, only recheck the flag and do not shorten the delay.
bool FakeServer::wait_unless_stopped(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [&] { return m_stopping; });
}

} // namespace kobalune::testing
