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

constexpr size_t MaxHeaderBytes = 1 << 20;
constexpr size_t MaxBodyBytes = 64 << 20;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string route_key(std::string_view method, std::string_view path)
{
    return std::string(method) + " " + std::string(path);
}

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
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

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

} // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const
{
    auto wanted = lower(name);
    for (auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

FakeResponse FakeResponse::json(int status, std::string body)
{
    FakeResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

FakeResponse FakeResponse::silence()
{
    FakeResponse response;
    response.never_answer = true;
    return response;
}

FakeServer::FakeServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(m_wake_pipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "fake server: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        std::abort();
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer()
{
    stop();
}

std::string FakeServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeServer::answer(std::string_view method, std::string_view path, FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    m_standing[route_key(method, path)] = std::move(response);
}

void FakeServer::answer_once(std::string_view method, std::string_view path, FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    m_once[route_key(method, path)].push_back(std::move(response));
}

std::vector<FakeRequest> FakeServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FakeRequest> FakeServer::requests(std::string_view method, std::string_view path) const
{
    std::vector<FakeRequest> out;
    for (auto& request : requests()) {
        if (request.method == method && request.path == path)
            out.push_back(request);
    }
    return out;
}

bool FakeServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

void FakeServer::hold_answers()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void FakeServer::release_answers()
{
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_changed.notify_all();
}

void FakeServer::log_requests_to(const std::filesystem::path& file)
{
    std::lock_guard lock(m_mutex);
    m_log.open(file, std::ios::app);
}

void FakeServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_changed.notify_all();
    }
    // The pipe stays readable from now on, which wakes every poll below.
    [[maybe_unused]] auto written = ::write(m_wake_pipe[1], "x", 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& thread : connections)
        thread.join();
    ::close(m_listener);
    ::close(m_wake_pipe[0]);
    ::close(m_wake_pipe[1]);
}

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
        m_connections.emplace_back([this, connection] {
            serve(connection);
            ::close(connection);
        });
    }
}

void FakeServer::serve(int connection)
{
    std::string buffer;
    // Reads more bytes; false when the peer closed or the server stopped.
    auto read_more = [&] {
        pollfd fds[2] = { { connection, POLLIN, 0 }, { m_wake_pipe[0], POLLIN, 0 } };
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                return false;
        }
        if (fds[1].revents)
            return false;
        char chunk[16384];
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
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
    std::string_view head(buffer.data(), header_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return;
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    request.path = request.target.substr(0, request.target.find('?'));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }

    std::string body = buffer.substr(header_end + 4);
    auto encoding = request.header("transfer-encoding");
    if (encoding && lower(*encoding) == "chunked") {
        std::string decoded;
        size_t at = 0;
        while (true) {
            size_t size_end;
            while ((size_end = body.find("\r\n", at)) == std::string::npos) {
                if (!read_more())
                    return;
                body = buffer.substr(header_end + 4);
            }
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
        request.body = body.substr(0, wanted);
    }

    record(request);
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_holding || m_stopping; });
        if (m_stopping)
            return;
    }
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
            if (fds[1].revents || ::recv(connection, ignored, sizeof ignored, 0) <= 0)
                return;
        }
    }
    if (response.delay.count() > 0 && !wait_unless_stopped(response.delay))
        return;

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    for (auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (response.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!response.chunked) {
        out += response.body;
        send_all(connection, out);
    } else {
        if (!send_all(connection, out))
            return;
        constexpr size_t ChunkBytes = 4096;
        for (size_t at = 0; at < response.body.size(); at += ChunkBytes) {
            std::string_view piece = std::string_view(response.body).substr(at, ChunkBytes);
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            if (!send_all(connection, size_line) || !send_all(connection, piece) || !send_all(connection, "\r\n"))
                return;
        }
        send_all(connection, "0\r\n\r\n");
    }
    ::shutdown(connection, SHUT_WR);
}

FakeResponse FakeServer::response_for(const FakeRequest& request)
{
    std::lock_guard lock(m_mutex);
    auto key = route_key(request.method, request.path);
    auto once = m_once.find(key);
    if (once != m_once.end() && !once->second.empty()) {
        FakeResponse response = std::move(once->second.front());
        once->second.pop_front();
        return response;
    }
    auto standing = m_standing.find(key);
    if (standing != m_standing.end())
        return standing->second;
    return FakeResponse::json(404, R"({"error":"not found"})");
}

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
        m_log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        m_log.flush();
    }
    m_changed.notify_all();
}

bool FakeServer::wait_unless_stopped(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [&] { return m_stopping; });
}

} // namespace kobalune::testing
