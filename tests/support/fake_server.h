#pragma once

// A scriptable stand-in for the product server, for tests. It listens only
// on 127.0.0.1, on a port the system picks, speaks just enough HTTP/1.1 for
// the program's client and a web page (one request per connection, bodies by
// Content-Length or chunked), records every request it receives, and answers
// each route as the test says: a status, headers, a body, a delay, or no
// answer at all. Routes without a scripted answer go to a handler (the fake
// product interface, fake_product_api.h) when one is installed.
//
// Like the real server it speaks CORS to pages on another origin: a request
// with an Origin header gets Access-Control-Allow-Origin on every answer, and
// a preflight gets 204 with the methods and headers the library page uses.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kobalune::testing {

/// One part of a multipart/form-data body.
struct FakePart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string body;
};

struct FakeRequest {
    std::string method;
    std::string target; ///< as sent: path and query
    std::string path; ///< without the query
    std::vector<std::pair<std::string, std::string>> headers; ///< names lower-cased
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    /// The query's entries, percent-decoded, in their order.
    std::vector<std::pair<std::string, std::string>> query() const;
    /// The first value of a query entry.
    std::optional<std::string> query_value(std::string_view name) const;
    /// The parts of a multipart/form-data body; empty for any other body.
    std::vector<FakePart> parts() const;
};

/// Decodes %XX escapes (and nothing else); a broken escape stays as it is.
std::string percent_decode(std::string_view text);

struct FakeResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Waits this long before answering.
    std::chrono::milliseconds delay { 0 };
    /// Keeps the connection open without a word until the server stops.
    bool never_answer { false };
    /// Sends the body in chunks without a Content-Length.
    bool chunked { false };
    /// Ignores status, headers and body and answers as the handler would,
    /// after `delay`: a scripted latency on a working route.
    bool pass_through { false };

    static FakeResponse json(int status, std::string body);
    static FakeResponse silence();
};

/// Answers a request that no scripted answer covers; nullopt gives 404.
using FakeHandler = std::function<std::optional<FakeResponse>(const FakeRequest&)>;

class FakeServer {
public:
    /// Starts listening at once; aborts the test program when it cannot.
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:<port>", the form of the apiBaseUrl setting.
    std::string url() const;

    /// The standing answer for a route (method and path without query).
    /// Routes without one get 404.
    void answer(std::string_view method, std::string_view path, FakeResponse response);
    /// One answer for the next request to the route, before the standing one;
    /// several queue up in order.
    void answer_once(std::string_view method, std::string_view path, FakeResponse response);

    /// Forgets every scripted answer, standing and one-off.
    void clear_answers();
    /// The answer for everything unscripted (the server's own routes).
    void set_handler(FakeHandler handler);
    /// Serves the control surface under "/__control/": tests in another
    /// process script answers and read the request log over HTTP. Its own
    /// requests are not logged. `on_reset` runs on POST /__control/reset.
    void enable_control_surface(std::function<void()> on_reset = {});

    /// Every request received so far, in arrival order.
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests(std::string_view method, std::string_view path) const;
    void clear_requests();
    /// Waits until at least `count` requests have arrived; false when the
    /// limit passed first.
    bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;

    /// While held, every answer waits (after its request was recorded) until
    /// the hold ends; lets a test act while a request is under way.
    void hold_answers();
    void release_answers();

    /// Also writes each request as one JSON line to this file
    /// ({"method","target","path","headers":{...},"body"}).
    void log_requests_to(const std::filesystem::path& file);

    /// Stops listening, releases the silent connections and joins every thread.
    void stop();

private:
    void accept_loop();
    void serve(int connection);
    FakeResponse response_for(const FakeRequest& request);
    std::optional<FakeResponse> preflight(const FakeRequest& request);
    FakeResponse control(const FakeRequest& request);
    void record(const FakeRequest& request);
    /// Sleeps up to `delay`; false when the server stopped meanwhile.
    bool wait_unless_stopped(std::chrono::milliseconds delay);

    int m_listener { -1 };
    int m_wake_pipe[2] { -1, -1 };
    uint16_t m_port { 0 };
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping { false };
    bool m_holding { false };
    std::map<std::string, FakeResponse> m_standing;
    std::map<std::string, std::deque<FakeResponse>> m_once;
    std::vector<FakeRequest> m_requests;
    FakeHandler m_handler;
    bool m_control { false };
    std::function<void()> m_on_reset;
    std::vector<std::thread> m_connections;
    std::ofstream m_log;
};

} // namespace kobalune::testing
