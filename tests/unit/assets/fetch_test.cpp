// The download cache and definition localizing, against a small HTTP server
// of this file's own on 127.0.0.1: it answers each path with a fixed reply,
// counts the requests, and can stall or withhold the length on purpose.

#include "model/character.h"
#include "assets/localize.h"
#include "assets/remote_cache.h"
#include "state/core.h"
#include "base/fs.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kobalune {
namespace {

using testing::TempDir;

// One answer of the test server. The modifiers are callable only on a temporary and return it by
// move, so a reply is built in one chained expression starting from of().
struct Reply {
    // The points at which the server goes quiet. The waiting kinds hold the connection open until
    // the server is destroyed, so the client's own time limit has to end the exchange.
    enum class Stall {
        None,
        BeforeHeaders,
        AfterHeaders,
        AfterHalfTheBody,
        /// Sends the headers, then closes the connection without a body.
        CloseAfterHeaders,
    };

    int status { 200 };
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When false, the Content-Length header is left out and the client learns the end of the body
    // from the closing connection.
    bool states_length { true };
    // Replaces the true body size in the Content-Length header, so that a reply can promise more
    // than it sends. It has no effect when states_length is false.
    std::optional<uint64_t> stated_length;
    Stall stall { Stall::None };

    static Reply of(std::string body, int status = 200)
    {
        Reply reply;
        reply.body = std::move(body);
        reply.status = status;
        return reply;
    }
    Reply with_header(std::string name, std::string value) &&
    {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    Reply without_length() &&
    {
        states_length = false;
        return std::move(*this);
    }
    Reply claiming_length(uint64_t length) &&
    {
        stated_length = length;
        return std::move(*this);
    }
    Reply stalling(Stall where) &&
    {
        stall = where;
        return std::move(*this);
    }
};

// Accepts connections on one thread and answers each on a thread of its own, so a stalled reply
// does not hold up the others. One mutex guards the routes, the counters, the stop flag and the
// growing list of threads. A connection carries one request.
class LocalHttpServer {
public:
    LocalHttpServer()
    {
        m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname reads the chosen one back for
        // url().
        address.sin_port = 0;
        if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen_fd, 16) != 0)
            ADD_FAILURE() << "the test server cannot listen";
        socklen_t length = sizeof address;
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket is already listening and the port is known, so a client
        // can connect as soon as the constructor returns.
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~LocalHttpServer()
    {
        {
            // The flag is set under the mutex so that a waiting thread cannot test it, miss the
            // change and then sleep through the notification.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // Releases handlers held in stall() or wait_for_requests(); without it the joins below
        // would wait on them.
        m_wake.notify_all();
        ::shutdown(m_listen_fd, SHUT_RDWR);
        // Shutting the socket down makes the blocked accept fail, and the loop then sees the stop
        // flag and returns.
        m_acceptor.join();
        ::close(m_listen_fd);
        // With the acceptor gone no thread is added any more, so the list is read without the
        // mutex. Holding it here would block handlers that still need it to finish.
        for (auto& connection : m_connections)
            connection.join();
    }

    // The handler runs on the connection's thread for each request to the path, without the
    // server's mutex held, so it may call wait_for_requests. The path is matched exactly, query
    // string included.
    void on(std::string path, std::function<Reply()> handler)
    {
        std::lock_guard lock(m_mutex);
        m_routes[std::move(path)] = std::move(handler);
    }
    void serve(std::string path, Reply reply)
    {
        on(std::move(path), [reply] { return reply; });
    }

    // The path is appended as it is, so it brings its own leading slash; an empty one gives the
    // bare server address.
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }
    uint16_t port() const { return m_port; }

    // Counts requests for exactly this path and query, so "/pic.png" and "/pic.png?via=any" are
    // counted apart. A path that was not requested gives 0 without adding an entry.
    int hits(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }

    /// Blocks a handler until `count` requests have arrived in all (or 10 s
    /// passed), so that downloads can be made to overlap for certain.
    void wait_for_requests(int count)
    {
        std::unique_lock lock(m_mutex);
        // The count covers requests to every path together. The stop flag also ends the wait, so a
        // handler does not hold up the destructor for the full 10 s.
        m_wake.wait_for(lock, std::chrono::seconds(10), [&] { return m_requests >= count || m_stopping; });
    }

private:
    void accept_loop()
    {
        while (true) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard lock(m_mutex);
                // An accept interrupted by a signal is tried again; another error, or the stop
                // flag, ends the loop.
                if (m_stopping || errno != EINTR)
                    return;
                continue;
            }
            std::lock_guard lock(m_mutex);
            // Added under the mutex; the thread is kept until the destructor joins it, even when
            // its request was answered long before.
            m_connections.emplace_back([this, fd] { handle(fd); });
        }
    }

    // Has no time limit of its own: only the server's destructor ends it.
    void stall()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stopping; });
    }

    static void send_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            // A send may take only part of the bytes, so the loop drops what went out and
            // continues. MSG_NOSIGNAL matters because a client that refuses a reply hangs up
            // early, and the resulting SIGPIPE would end the test program.
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
    }

    void handle(int fd)
    {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the request headers. A request can arrive in
        // several pieces, so the search runs over what has been gathered so far.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        auto first_space = request.find(' ');
        auto second_space = request.find(' ', first_space + 1);
        // Takes the text between the first two spaces. For "GET /a.gif HTTP/1.1" they are at 3 and
        // 10, so 6 characters from position 4 give "/a.gif". Without a space the path is empty.
        std::string path = first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);

        // The handler is copied under the mutex and called after its release. Called with the
        // mutex held, one that waits for further requests would keep those from being counted.
        std::function<Reply()> handler;
        {
            std::lock_guard lock(m_mutex);
            ++m_hits[path];
            ++m_requests;
            if (auto it = m_routes.find(path); it != m_routes.end())
                handler = it->second;
        }
        // Sent after the counters have changed, so that wait_for_requests sees the new total when
        // it wakes.
        m_wake.notify_all();
        Reply reply = handler ? handler() : Reply::of("not here", 404);

        if (reply.stall == Reply::Stall::BeforeHeaders)
            stall();
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
        for (auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // A claimed length takes precedence over the size of the body, which is sent unchanged
        // either way.
        if (reply.states_length)
            head += "Content-Length: " + std::to_string(reply.stated_length.value_or(reply.body.size())) + "\r\n";
        // Announces that the connection ends with this reply, which also marks the end of a body
        // sent without a length.
        head += "Connection: close\r\n\r\n";
        send_all(fd, head);
        if (reply.stall == Reply::Stall::AfterHeaders) {
            stall();
        } else if (reply.stall == Reply::Stall::CloseAfterHeaders) {
            // Nothing more: the connection closes below.
        } else if (reply.stall == Reply::Stall::AfterHalfTheBody) {
            // The headers promise the whole body, so the client goes on waiting for the second
            // half: of 4096 bytes it gets 2048.
            send_all(fd, std::string_view(reply.body).substr(0, reply.body.size() / 2));
            stall();
        } else {
            send_all(fd, reply.body);
        }
        ::close(fd);
    }

    int m_listen_fd { -1 };
    uint16_t m_port { 0 };
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    mutable std::mutex m_mutex;
    // Serves two kinds of waiter, those counting requests and those waiting for the stop, so it is
    // signalled with notify_all.
    std::condition_variable m_wake;
    bool m_stopping { false };
    int m_requests { 0 };
    std::map<std::string, std::function<Reply()>> m_routes;
    std::map<std::string, int> m_hits;
};

// The lengths are given explicitly because the literals contain zero bytes, at which a string
// built from a plain pointer would end. They must match the literals when the bytes are edited: 33
// and 12 here.
const std::string Png = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x04\x00\x00\x00\x03\x01\x00\x00\x00\x00\x00\x00\x00\x00", 33)
    + std::string("\x00\x00\x00\x00IDAT\x00\x00\x00\x00", 12);
const std::string Gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 35);
const std::string Jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22);
const std::string Svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";

// A GIF padded to the wanted length: the sniffer decides from its first
// bytes, so the size limit can be tried with any length.
std::string gif_of_size(size_t size)
{
    std::string body = Gif;
    // Fills up with zero bytes. A size below the 35 bytes of the sample would cut the sample
    // itself.
    body.resize(size, '\0');
    return body;
}

FetchOptions loopback_options(bool allow_svg = false, bool allow_jpg = false)
{
    FetchOptions options;
    options.allow_svg = allow_svg;
    options.allow_jpg = allow_jpg;
    options.network.allow_loopback = true;
    return options;
}

std::vector<std::string> cache_files(const std::filesystem::path& data_dir)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing cache folder yields an empty list instead of an exception, so
    // tests can check that nothing was stored even when the folder was never made. The order of a
    // directory listing is unspecified, hence the sort.
    for (auto& entry : std::filesystem::directory_iterator(data_dir / "cache", error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string base64(std::string_view bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Packs three bytes into 24 bits and writes them as four 6-bit indexes: "Man" gives 19, 22, 5
    // and 46, which is "TWFu". One or two bytes left at the end are filled up with "==" or "=".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed; a byte such as 0x89 would
        // otherwise spread its sign over the upper bits.
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= uint32_t(uint8_t(bytes[i + 2]));
        out += Alphabet[(group >> 18) & 63];
        out += Alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? Alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? Alphabet[group & 63] : '=';
    }
    return out;
}

TEST(RemoteCache, KeyIsFnv1a64)
{
    // The keys are fixed values because they name files on disk: with a different hash, copies
    // already in a cache would no longer be found.
    const std::pair<const char*, const char*> cases[] = {
        { "", "cbf29ce484222325" },
        { "a", "af63dc4c8601ec8c" },
        { "foobar", "85944171f73967e8" },
    };
    for (auto& [text, key] : cases)
        EXPECT_EQ(cache_key(text), key) << text;
    // The address is hashed as written, without normalizing, so a trailing slash or an upper-case
    // scheme gives another key.
    EXPECT_NE(cache_key("https://a.example/x.png"), cache_key("https://a.example/x.png/"));
    EXPECT_NE(cache_key("https://a.example/x.png"), cache_key("HTTPS://a.example/x.png"));
}

TEST(RemoteCache, DownloadsOnceAndNamesTheFileByItsContent)
{
    LocalHttpServer server;
    // The path says GIF, the header says JPEG and the bytes are a PNG. The stored file ends in
    // ".png", so only the bytes decide.
    server.serve("/pic.gif?v=1", Reply::of(Png).with_header("Content-Type", "image/jpeg"));
    TempDir data;
    auto url = server.url("/pic.gif?v=1");

    auto first = fetch_remote_asset(data.path(), url, loopback_options());
    ASSERT_FALSE(first.is_error()) << first.error().message;
    EXPECT_EQ(*first, (data.path() / "cache" / (cache_key(url) + ".png")).string());
    EXPECT_EQ(*read_file(*first), Png);

    auto second = fetch_remote_asset(data.path(), url, loopback_options());
    ASSERT_FALSE(second.is_error());
    EXPECT_EQ(*second, *first);
    // Still one request after two calls, so the second was answered from the cache.
    EXPECT_EQ(server.hits("/pic.gif?v=1"), 1);
    EXPECT_EQ(cache_files(data.path()), std::vector<std::string> { cache_key(url) + ".png" });
}

TEST(RemoteCache, FailureMessages)
{
    LocalHttpServer server;
    server.serve("/missing.png", Reply::of("gone", 404));
    // A 304 counts as a failure like any status that brings no file, since there is no earlier
    // copy to fall back on here.
    server.serve("/unchanged.png", Reply::of("", 304));
    server.serve("/empty", Reply::of(""));
    server.serve("/text", Reply::of("just words"));
    server.serve("/art.svg", Reply::of(Svg));
    server.serve("/photo.jpg", Reply::of(Jpeg));
    struct Case {
        std::string path;
        FetchOptions options;
        std::string expected;
    };
    // The port is known only once the server runs, so "{url}" holds the place of the address and
    // is filled in inside the loop.
    const Case cases[] = {
        { "/missing.png", loopback_options(), "Couldn't download {url}: HTTP 404" },
        { "/unchanged.png", loopback_options(), "Couldn't download {url}: HTTP 304" },
        { "/empty", loopback_options(), "Unsupported file type" },
        { "/text", loopback_options(), "Unsupported file type" },
        { "/art.svg", loopback_options(false, true), "File type svg is not allowed here" },
        { "/photo.jpg", loopback_options(true, false), "File type jpg is not allowed here" },
    };
    TempDir data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto url = server.url(c.path);
        auto result = fetch_remote_asset(data.path(), url, c.options);
        ASSERT_TRUE(result.is_error());
        auto expected = c.expected;
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, url);
        EXPECT_EQ(result.error().message, expected);
    }
    // A body refused for its kind must not stay in the cache, although it had to be downloaded to
    // be recognized.
    EXPECT_TRUE(cache_files(data.path()).empty());

    // The address refused above is accepted once its kind is allowed, so a refusal is not
    // remembered.
    auto svg = fetch_remote_asset(data.path(), server.url("/art.svg"), loopback_options(true, false));
    ASSERT_FALSE(svg.is_error());
    EXPECT_TRUE(svg->ends_with(".svg"));
    auto jpg = fetch_remote_asset(data.path(), server.url("/photo.jpg"), loopback_options(false, true));
    ASSERT_FALSE(jpg.is_error());
    EXPECT_TRUE(jpg->ends_with(".jpg"));
}

TEST(RemoteCache, SizeLimitHoldsWithAndWithoutAStatedLength)
{
    LocalHttpServer server;
    // Exactly the limit is still accepted and one byte more is refused, which pins the boundary
    // from both sides.
    const std::string at_limit = gif_of_size(MaxAssetBytes);
    const std::string over_limit = gif_of_size(MaxAssetBytes + 1);
    server.serve("/limit-stated", Reply::of(at_limit));
    server.serve("/limit-unstated", Reply::of(at_limit).without_length());
    server.serve("/over-stated", Reply::of(over_limit));
    // Without a stated length the excess shows only while the body is being received, so the limit
    // has to hold there as well.
    server.serve("/over-unstated", Reply::of(over_limit).without_length());
    // Claims a huge body and sends a small one: refused on the claim alone.
    server.serve("/claims-too-much", Reply::of(Gif).claiming_length(uint64_t(1) << 40));
    TempDir data;

    for (const char* path : { "/limit-stated", "/limit-unstated" }) {
        SCOPED_TRACE(path);
        auto result = fetch_remote_asset(data.path(), server.url(path), loopback_options());
        ASSERT_FALSE(result.is_error()) << result.error().message;
        EXPECT_EQ(std::filesystem::file_size(*result), MaxAssetBytes);
    }
    for (const char* path : { "/over-stated", "/over-unstated", "/claims-too-much" }) {
        SCOPED_TRACE(path);
        auto url = server.url(path);
        auto result = fetch_remote_asset(data.path(), url, loopback_options());
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message, "File is larger than 25 MB");
        EXPECT_FALSE(std::filesystem::exists(data.path() / "cache" / (cache_key(url) + ".gif")));
    }
    EXPECT_EQ(cache_files(data.path()).size(), 2u) << "nothing but the two accepted files is left";
}

TEST(RemoteCache, CachedCopiesAreLookedUpInOrderAndStillKindChecked)
{
    LocalHttpServer server;
    TempDir data;
    auto cache = data.path() / "cache";
    std::filesystem::create_directories(cache);

    auto svg_url = server.url("/cached.svg");
    // The copy is planted under the name the cache would give it. The server has no route for
    // these paths, so a download attempt would show up as a hit and a 404.
    ASSERT_FALSE(atomic_write(cache / (cache_key(svg_url) + ".svg"), cache / "t1", Svg).is_error());
    // The allowed kinds are checked for a cached copy too, with the same message as after a
    // download.
    auto refused = fetch_remote_asset(data.path(), svg_url, loopback_options(false, true));
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "File type svg is not allowed here");
    auto allowed = fetch_remote_asset(data.path(), svg_url, loopback_options(true, false));
    ASSERT_FALSE(allowed.is_error());
    EXPECT_EQ(*allowed, (cache / (cache_key(svg_url) + ".svg")).string());

    // A thumbnail may take the JPEG copy of a URL whose SVG copy it may not.
    auto mixed_url = server.url("/mixed");
    ASSERT_FALSE(atomic_write(cache / (cache_key(mixed_url) + ".svg"), cache / "t2", Svg).is_error());
    ASSERT_FALSE(atomic_write(cache / (cache_key(mixed_url) + ".jpg"), cache / "t3", Jpeg).is_error());
    auto thumbnail = fetch_remote_asset(data.path(), mixed_url, loopback_options(false, true));
    ASSERT_FALSE(thumbnail.is_error());
    EXPECT_TRUE(thumbnail->ends_with(".jpg"));

    // gif comes before png; a folder under a cache name is no copy.
    auto ordered_url = server.url("/ordered");
    auto key = cache_key(ordered_url);
    std::filesystem::create_directories(cache / (key + ".apng"));
    ASSERT_FALSE(atomic_write(cache / (key + ".png"), cache / "t4", Png).is_error());
    ASSERT_FALSE(atomic_write(cache / (key + ".gif"), cache / "t5", Gif).is_error());
    // The folder with the ".apng" name is passed over, and the GIF wins although the PNG was
    // written first, so the order of kinds decides and not the age of the files.
    auto ordered = fetch_remote_asset(data.path(), ordered_url, loopback_options());
    ASSERT_FALSE(ordered.is_error());
    EXPECT_EQ(*ordered, (cache / (key + ".gif")).string());

    EXPECT_EQ(server.hits("/cached.svg") + server.hits("/mixed") + server.hits("/ordered"), 0);
}

TEST(RemoteCache, RefusesNonPublicAddressesUnlessLoopbackIsAllowed)
{
    LocalHttpServer server;
    server.serve("/pic.png", Reply::of(Png));
    // 0.0.0.0 reaches this machine but is not a loopback address, so it is
    // refused even while loopback is allowed.
    server.serve("/to-any", Reply::of("", 302).with_header("Location", "http://0.0.0.0:" + std::to_string(server.port()) + "/pic.png?via=any"));
    // The Location is relative and is resolved against the address that was asked, so it leads
    // back to this server.
    server.serve("/to-loopback", Reply::of("", 302).with_header("Location", "/pic.png"));
    TempDir data;

    // Default options leave loopback refused, and the hit count of 0 shows that the refusal comes
    // before a request is sent.
    FetchOptions public_only;
    auto url = server.url("/pic.png");
    auto refused = fetch_remote_asset(data.path(), url, public_only);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "Couldn't download " + url + ": address not allowed");
    EXPECT_EQ(server.hits("/pic.png"), 0);

    auto redirected = fetch_remote_asset(data.path(), server.url("/to-any"), loopback_options());
    ASSERT_TRUE(redirected.is_error());
    // The message names the address the caller gave, not the one the redirect led to.
    EXPECT_EQ(redirected.error().message, "Couldn't download " + server.url("/to-any") + ": address not allowed");
    // The query gives the redirected request a counter of its own, apart from direct requests for
    // the same picture.
    EXPECT_EQ(server.hits("/pic.png?via=any"), 0);

    auto followed = fetch_remote_asset(data.path(), server.url("/to-loopback"), loopback_options());
    ASSERT_FALSE(followed.is_error()) << followed.error().message;
    EXPECT_EQ(*read_file(*followed), Png);
}

TEST(RemoteCache, LoopbackIsAllowedOnlyForALoopbackProductServer)
{
    const std::pair<const char*, bool> cases[] = {
        { "http://127.0.0.1:8787", true },
        { "http://127.1", true },
        { "http://localhost:3000/api", true },
        { "http://[::1]:8080", true },
        { "https://api.kobalune.app", false },
        { "http://10.0.0.5:8080", false },
        { "http://192.168.1.2", false },
        { "not a url", false },
    };
    for (auto& [api_base_url, allowed] : cases) {
        SCOPED_TRACE(api_base_url);
        EXPECT_EQ(network_policy_for(api_base_url).allow_loopback, allowed);
    }
}

TEST(RemoteCache, ConnectionAndTimeLimitFailures)
{
    // A port that was just free: nothing listens there.
    uint16_t closed_port;
    {
        // The probe's destructor closes the port at the end of this block, before the address is
        // used.
        LocalHttpServer probe;
        closed_port = probe.port();
    }
    TempDir data;
    auto closed_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x.png";
    auto refused = fetch_remote_asset(data.path(), closed_url, loopback_options());
    ASSERT_TRUE(refused.is_error());
    // The reason after the prefix comes from the system or the HTTP client and may vary, so the
    // test asks only that there is one.
    EXPECT_TRUE(refused.error().message.starts_with("Couldn't download " + closed_url + ": ")) << refused.error().message;
    EXPECT_GT(refused.error().message.size(), ("Couldn't download " + closed_url + ": ").size());

    LocalHttpServer server;
    server.serve("/silent", Reply::of(Gif).stalling(Reply::Stall::BeforeHeaders));
    server.serve("/slow", Reply::of(gif_of_size(4096)).stalling(Reply::Stall::AfterHalfTheBody));
    auto options = loopback_options();
    // The stalled replies have no end of their own, so this limit decides how long each of the two
    // fetches below takes.
    options.timeout = std::chrono::milliseconds(300);
    auto silent = fetch_remote_asset(data.path(), server.url("/silent"), options);
    ASSERT_TRUE(silent.is_error());
    // A time-out before the headers is a failed download; after the answer has begun it is an
    // interrupted one, as for "/slow" below.
    EXPECT_EQ(silent.error().message, "Couldn't download " + server.url("/silent") + ": timed out");
    auto slow = fetch_remote_asset(data.path(), server.url("/slow"), options);
    ASSERT_TRUE(slow.is_error());
    EXPECT_EQ(slow.error().message, "Download interrupted: timed out");
    EXPECT_TRUE(cache_files(data.path()).empty());
}

// Each check comes at its point of the exchange: the status before the
// stated length, the stated length before any body byte (the servers below
// that stall after their headers would otherwise end in a time-out), and a
// failure once the answer has begun is an interrupted download.
TEST(RemoteCache, FailuresFollowTheOrderOfTheExchange)
{
    // Lies above the 25 MB limit whether a megabyte is taken as 1,000,000 or 1,048,576 bytes.
    constexpr uint64_t Huge = 30'000'000;
    LocalHttpServer server;
    // Breaks two rules at once: the 404 must be reported and not the size, and without waiting for
    // the body that never comes.
    server.serve("/missing-huge", Reply::of("gone", 404).claiming_length(Huge).stalling(Reply::Stall::AfterHeaders));
    server.serve("/error", Reply::of("oops", 500));
    // A redirect without a Location leads nowhere, so it is reported by its status.
    server.serve("/moved", Reply::of("", 302));
    server.serve("/huge-no-body", Reply::of(Gif).claiming_length(Huge).stalling(Reply::Stall::AfterHeaders));
    server.serve("/headers-then-silence", Reply::of(Gif).stalling(Reply::Stall::AfterHeaders));
    server.serve("/headers-then-close", Reply::of(Gif).stalling(Reply::Stall::CloseAfterHeaders));
    server.serve("/silent", Reply::of(Gif).stalling(Reply::Stall::BeforeHeaders));
    struct Case {
        const char* path;
        std::string expected; // "{url}" stands for the URL; a trailing "…" for any detail
    };
    const Case cases[] = {
        { "/missing-huge", "Couldn't download {url}: HTTP 404" },
        { "/error", "Couldn't download {url}: HTTP 500" },
        { "/moved", "Couldn't download {url}: HTTP 302" },
        { "/huge-no-body", "File is larger than 25 MB" },
        { "/headers-then-silence", "Download interrupted: timed out" },
        { "/headers-then-close", "Download interrupted: …" },
        { "/silent", "Couldn't download {url}: timed out" },
    };
    auto options = loopback_options();
    options.timeout = std::chrono::milliseconds(500);
    TempDir data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto url = server.url(c.path);
        auto result = fetch_remote_asset(data.path(), url, options);
        ASSERT_TRUE(result.is_error());
        auto expected = c.expected;
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, url);
        if (expected.ends_with("…")) {
            // The mark is one character but three bytes in UTF-8, so its length is measured
            // instead of taken as 1.
            expected.resize(expected.size() - std::string_view("…").size());
            EXPECT_TRUE(result.error().message.starts_with(expected)) << result.error().message;
            EXPECT_GT(result.error().message.size(), expected.size()) << "the client's reason is missing";
        } else {
            EXPECT_EQ(result.error().message, expected);
        }
    }
    EXPECT_TRUE(cache_files(data.path()).empty());
}

TEST(RemoteCache, OverlappingDownloadsOfOneUrlDoNotShareAPartialFile)
{
    LocalHttpServer server;
    const std::string body = gif_of_size(2 * 1024 * 1024);
    server.on("/shared.gif", [&] {
        // Each reply waits until both requests have arrived. Otherwise the first download could
        // finish early and the second would find the cached copy, with no overlap to test.
        server.wait_for_requests(2);
        return Reply::of(body);
    });
    TempDir data;
    auto url = server.url("/shared.gif");
    // Both start out as errors, so a thread that failed to store its result would be noticed. Each
    // thread writes its own element, so no lock is needed.
    Result<std::string> results[2] = { Error {}, Error {} };
    std::thread first([&] { results[0] = fetch_remote_asset(data.path(), url, loopback_options()); });
    std::thread second([&] { results[1] = fetch_remote_asset(data.path(), url, loopback_options()); });
    first.join();
    second.join();
    for (auto& result : results) {
        ASSERT_FALSE(result.is_error()) << result.error().message;
        EXPECT_EQ(*result, (data.path() / "cache" / (cache_key(url) + ".gif")).string());
    }
    EXPECT_EQ(server.hits("/shared.gif"), 2);
    // The content is compared whole, because bytes mixed from two writers could still have the
    // right name and size.
    EXPECT_EQ(*read_file(*results[0]), body);
    EXPECT_EQ(cache_files(data.path()), std::vector<std::string> { cache_key(url) + ".gif" });
}

// The origin "remote" marks a source from outside the program; tests for built-in characters
// change it to "builtin", which lifts the refusal of SVG.
OverlaySource remote_source(Json character)
{
    OverlaySource source;
    source.asset_id = "server:1";
    source.slug = "test";
    source.name = "Test";
    source.asset_type = "png";
    source.origin = "remote";
    source.character = std::move(character);
    source.width = 100;
    source.height = 100;
    return source;
}

// A definition whose states each show one file.
Json states_showing(const std::vector<std::pair<std::string, std::string>>& state_sources)
{
    Json states = Json::object();
    for (auto& [state, src] : state_sources)
        states[state] = Json { { "animation", Json { { "src", src } } } };
    return Json { { "states", states } };
}

LocalizeContext loopback_context(const TempDir& data)
{
    return { data.path(), { .allow_loopback = true } };
}

TEST(Localize, DownloadsEachUrlOnceAndReplacesEveryReference)
{
    LocalHttpServer server;
    server.serve("/a.gif", Reply::of(Gif));
    server.serve("/b.png", Reply::of(Png));
    server.serve("/thumb.jpg", Reply::of(Jpeg));
    auto a = server.url("/a.gif");
    auto b = server.url("/b.png");
    // The address appears three times in the definition: here twice, once with blanks around it,
    // and again among the frames. One download must serve them all.
    auto character = states_showing({ { "idle", a }, { "walk", " " + a + " " } });
    // The frames mix an address already used, a new one and a bare file name, which gets the
    // "seed/" prefix and no download.
    character["states"]["walk"]["animation"]["frames"] = Json::array({ a, b, "frame.png" });
    auto source = remote_source(character);
    source.thumbnail_url = server.url("/thumb.jpg");
    TempDir data;

    auto result = localize_source(source, loopback_context(data));
    ASSERT_FALSE(result.is_error()) << result.error().message;
    auto cached_a = (data.path() / "cache" / (cache_key(a) + ".gif")).string();
    auto cached_b = (data.path() / "cache" / (cache_key(b) + ".png")).string();
    const auto& states = (*result->character)["states"];
    EXPECT_EQ(states["idle"]["animation"]["src"], cached_a);
    EXPECT_EQ(states["walk"]["animation"]["src"], cached_a);
    EXPECT_EQ(states["walk"]["animation"]["frames"], (Json { cached_a, cached_b, "seed/frame.png" }));
    // The thumbnail may be a JPEG, a kind that is refused for animations.
    EXPECT_EQ(result->thumbnail_url, (data.path() / "cache" / (cache_key(server.url("/thumb.jpg")) + ".jpg")).string());
    EXPECT_EQ(server.hits("/a.gif"), 1);
    EXPECT_EQ(server.hits("/b.png"), 1);
    EXPECT_EQ((*source.character)["states"]["idle"]["animation"]["src"], a) << "the caller's source is left alone";
}

TEST(Localize, AnimationFailureAbortsAndThumbnailFailureDoesNot)
{
    LocalHttpServer server;
    server.serve("/ok.png", Reply::of(Png));
    server.serve("/photo.jpg", Reply::of(Jpeg));
    TempDir data;
    auto missing = server.url("/missing.png");

    // "a" sorts before "b", so the missing file is fetched first and ends it.
    auto aborted = localize_source(remote_source(states_showing({ { "a", missing }, { "b", server.url("/ok.png") } })), loopback_context(data));
    ASSERT_TRUE(aborted.is_error());
    EXPECT_EQ(aborted.error().message, "Couldn't download " + missing + ": HTTP 404");
    // The second file was never asked for, so the first failure ends the work instead of being
    // collected with others.
    EXPECT_EQ(server.hits("/ok.png"), 0);

    auto jpeg_animation = localize_source(remote_source(states_showing({ { "idle", server.url("/photo.jpg") } })), loopback_context(data));
    ASSERT_TRUE(jpeg_animation.is_error());
    EXPECT_EQ(jpeg_animation.error().message, "File type jpg is not allowed here");

    auto source = remote_source(states_showing({ { "idle", server.url("/ok.png") } }));
    source.thumbnail_url = "  " + missing;
    auto kept = localize_source(source, loopback_context(data));
    ASSERT_FALSE(kept.is_error()) << kept.error().message;
    // The thumbnail keeps its remote address when the download fails, but without the leading
    // blanks.
    EXPECT_EQ(kept->thumbnail_url, missing);
}

TEST(Localize, NameAndSize)
{
    struct Case {
        const char* what;
        std::string name;
        Json character;
        double width;
        double height;
        std::string expected_name;
        NaturalSize expected_size;
    };
    std::string eighty_wide;
    for (int i = 0; i < 80; ++i)
        eighty_wide += "ğ";
    // One state without an animation is enough to count as a definition and needs no download, so
    // only the name and the size are under test.
    const Json plain = { { "states", { { "idle", Json::object() } } } };
    Json sized = plain;
    sized["baseSize"] = { { "width", 120 }, { "height", 110 } };
    // Names are cut at 80 characters, not bytes: 81 two-byte characters shrink from 162 to 160
    // bytes. The sides are taken only as a pair, so a width of 50 with a height of -1 gives the
    // baseSize of 120 by 110. Without a baseSize the result is 200 by 200.
    const Case cases[] = {
        { "long ASCII name", std::string(100, 'n'), plain, 50, 60, std::string(80, 'n'), { 50, 60 } },
        { "80 two-byte characters", eighty_wide, plain, 50, 60, eighty_wide, { 50, 60 } },
        { "81 two-byte characters", eighty_wide + "ü", plain, 50, 60, eighty_wide, { 50, 60 } },
        { "no width, no baseSize", "n", plain, 0, 60, "n", { 200, 200 } },
        { "no height, baseSize", "n", sized, 50, -1, "n", { 120, 110 } },
        { "both sides given", "n", sized, 50, 60, "n", { 50, 60 } },
    };
    TempDir data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = remote_source(c.character);
        source.name = c.name;
        source.width = c.width;
        source.height = c.height;
        auto result = localize_source(source, loopback_context(data));
        ASSERT_FALSE(result.is_error()) << result.error().message;
        EXPECT_EQ(result->name, c.expected_name);
        EXPECT_EQ(result->width, c.expected_size.width);
        EXPECT_EQ(result->height, c.expected_size.height);
    }
}

TEST(Localize, RefusesDefinitionsWithoutStates)
{
    // Covers states that are absent, empty or of the wrong type, and documents that are no object.
    // Triggers and behaviors do not make up for missing states.
    const char* cases[] = {
        R"({"triggers": [], "behaviors": []})",
        R"({"states": {}, "triggers": [{"on": "click", "state": "x"}], "behaviors": [{"type": "wander"}]})",
        R"({"states": []})",
        R"({"states": "idle"})",
        R"("a definition")",
        R"(null)",
    };
    TempDir data;
    for (const char* character : cases) {
        SCOPED_TRACE(character);
        auto result = localize_source(remote_source(Json::parse(character)), loopback_context(data));
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message, "Character definition has no states");
    }
}

TEST(Localize, SvgComesOnlyWithBuiltInCharacters)
{
    LocalHttpServer server;
    server.serve("/art/cat.svg", Reply::of(Svg));
    server.serve("/seed/cat-idle.svg", Reply::of(Svg));
    auto svg_url = server.url("/art/cat.svg");
    auto definition_of = [](std::string src) { return Json { { "states", { { "idle", { { "animation", { { "type", "svg" }, { "src", src } } } } } } } }; };
    TempDir data;

    auto from_server = localize_source(remote_source(definition_of(svg_url)), loopback_context(data));
    ASSERT_TRUE(from_server.is_error());
    EXPECT_EQ(from_server.error().message, "File type svg is not allowed here");

    auto builtin = remote_source(definition_of(svg_url));
    // The origin is the only difference from the refused source above, so it alone decides.
    builtin.origin = "builtin";
    auto from_builtin = localize_source(builtin, loopback_context(data));
    ASSERT_FALSE(from_builtin.is_error()) << from_builtin.error().message;
    EXPECT_TRUE((*from_builtin->character)["states"]["idle"]["animation"]["src"].get<std::string>().ends_with(".svg"));

    // Now the SVG is cached, and still refused to a source from elsewhere.
    auto cached = localize_source(remote_source(definition_of(svg_url)), loopback_context(data));
    ASSERT_TRUE(cached.is_error());
    EXPECT_EQ(cached.error().message, "File type svg is not allowed here");
    // The first refusal needed a download to see the kind, and the built-in source downloaded the
    // file again because nothing had been kept. The third call found the copy, so the count stays
    // at 2.
    EXPECT_EQ(server.hits("/art/cat.svg"), 2) << "the refusal of the cached copy asks the server nothing";

    // A built-in character's seed address is the compiled-in file, not a download.
    auto seed_address = remote_source(definition_of(server.url("/seed/cat-idle.svg?v=2")));
    seed_address.origin = "builtin";
    auto seeded = localize_source(seed_address, loopback_context(data));
    ASSERT_FALSE(seeded.is_error());
    // The server part and the query "?v=2" are dropped, leaving the path as a seed file name.
    EXPECT_EQ((*seeded->character)["states"]["idle"]["animation"]["src"], "seed/cat-idle.svg");
    EXPECT_EQ(server.hits("/seed/cat-idle.svg?v=2"), 0);

    // The stated type is not relied on alone: SVG labelled as PNG or as plain text is refused as
    // well, whether written in base64 or percent-encoded. Upper case and a blank in the type do
    // not hide it either.
    const std::pair<std::string, bool> inline_cases[] = {
        { "data:image/svg+xml;utf8," + Svg, true },
        { "data:IMAGE/SVG+XML ;charset=utf-8,%3Csvg%2F%3E", true },
        { "data:image/png;base64," + base64(Svg), true },
        { "data:text/plain,%3Csvg%20xmlns%3D%22x%22%2F%3E", true },
        { "data:image/png;base64," + base64(Png), false },
        { "data:image/gif," + std::string("GIF89a"), false },
    };
    for (auto& [url, refused] : inline_cases) {
        SCOPED_TRACE(url);
        auto outside = localize_source(remote_source(definition_of(url)), loopback_context(data));
        EXPECT_EQ(outside.is_error(), refused);
        if (refused) {
            EXPECT_EQ(outside.error().message, "File type svg is not allowed here");
        }
        auto inline_builtin = remote_source(definition_of(url));
        inline_builtin.origin = "builtin";
        auto inside = localize_source(inline_builtin, loopback_context(data));
        ASSERT_FALSE(inside.is_error());
        // A built-in source keeps the data address exactly as written, including the kinds refused
        // to others.
        EXPECT_EQ((*inside->character)["states"]["idle"]["animation"]["src"], url);
    }
}

TEST(Localize, CoreSettingsDecideWhetherLoopbackServesCharacterFiles)
{
    LocalHttpServer server;
    server.serve("/pic.png", Reply::of(Png));
    TempDir data;
    Core core(data.path(), "0.1.0");
    // With a public product server, loopback addresses are refused to character files.
    core.state.with_locked([](CoreState& state) { state.settings.api_base_url = "https://api.kobalune.app"; });
    auto source = remote_source(states_showing({ { "idle", server.url("/pic.png") } }));

    auto production = localize_source(core, source);
    ASSERT_TRUE(production.is_error());
    EXPECT_EQ(production.error().message, "Couldn't download " + server.url("/pic.png") + ": address not allowed");

    // The empty path gives the server's own address, so the product server is now a loopback one.
    // The same source is tried again, and only this setting has changed.
    core.state.with_locked([&](CoreState& state) { state.settings.api_base_url = server.url(""); });
    auto local = block_on_localize(core, source);
    ASSERT_FALSE(local.is_error()) << local.error().message;
    EXPECT_EQ((*local->character)["states"]["idle"]["animation"]["src"], (data.path() / "cache" / (cache_key(server.url("/pic.png")) + ".png")).string());
}

} // namespace
} // namespace kobalune
