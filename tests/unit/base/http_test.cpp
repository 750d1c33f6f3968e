/*
 * Drives http_request against FakeServer instances on loopback and judges it from both ends: the
 * result the caller gets and the requests the server recorded. Answers are registered by method
 * and path before a request is sent, and a request starts from get() and is then adjusted for its
 * case. A reply with an error status still counts as a success, while timeouts, caps, aborts and
 * refused addresses are errors with a fixed message. The last test calls the address classifier
 * directly and needs no server.
 */
#include "base/http.h"
#include "fake_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kobalune {
namespace {

using testing::FakeResponse;
using testing::FakeServer;

// A loopback port that nothing listens on.
uint16_t closed_port()
{
    // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one and
    // getsockname reads the choice back. The socket never listens and is closed at once, so a
    // connection to that port is refused rather than left waiting.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room available and overwrites it with the size used, so it
    // cannot be a constant.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel stores the port in network byte order; it has to be turned round before it is
    // printed into a URL.
    return ntohs(address.sin_port);
}

// Leaves the method at its default, which matches the answers registered for "GET". The ten
// seconds only bound a hang; the timeout test sets its own, much shorter limit.
HttpRequest get(const std::string& url)
{
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(10);
    return request;
}

TEST(Http, SendsTheRequestAndReadsTheReply)
{
    FakeServer server;
    FakeResponse reply = FakeResponse::json(201, R"({"ok":true})");
    // The blanks around the value must be gone when the reply's header is read below.
    reply.headers.emplace_back("X-Answer", "  forty-two ");
    server.answer("PUT", "/things", reply);

    // The query is not part of the registered path "/things", yet it must reach the server as part
    // of the target.
    HttpRequest request = get(server.url() + "/things?x=1");
    request.method = "PUT";
    // The empty value is deliberate: such a header must still be sent, not dropped.
    request.headers = { { "Content-Type", "application/json" }, { "X-Empty", "" } };
    request.body = R"({"a":1})";
    auto response = http_request(request);
    ASSERT_FALSE(response.is_error()) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_EQ(response->header("x-answer"), "forty-two");
    EXPECT_EQ(response->header("X-ANSWER"), "forty-two") << "names are matched without regard to case";

    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[0].target, "/things?x=1");
    EXPECT_EQ(received[0].body, R"({"a":1})");
    EXPECT_EQ(received[0].header("user-agent"), "Kobalune-Desktop/0.1.0");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    // An absent header tests as false, as "expect" does below, so comparing with an empty text
    // shows that the header arrived and carried nothing.
    EXPECT_EQ(received[0].header("x-empty"), "");
    EXPECT_FALSE(received[0].header("expect")) << "a body goes out without waiting for 100 Continue";
}

TEST(Http, AnErrorStatusIsAReplyAndNoAnswerIsAFailure)
{
    FakeServer server;
    server.answer("GET", "/missing", FakeResponse::json(404, "{}"));
    // The server takes the request but never replies, so only the client's own timeout can end it.
    server.answer("GET", "/silent", FakeResponse::silence());

    auto missing = http_request(get(server.url() + "/missing"));
    ASSERT_FALSE(missing.is_error());
    EXPECT_EQ(missing->status, 404);

    HttpRequest silent = get(server.url() + "/silent");
    // Replaces the ten seconds from get() so the test waits about a third of a second.
    silent.timeout = std::chrono::milliseconds(300);
    auto timed_out = http_request(silent);
    ASSERT_TRUE(timed_out.is_error());
    EXPECT_EQ(timed_out.error().message, "timed out");

    auto refused = http_request(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
    ASSERT_TRUE(refused.is_error());
    // A refused connection fails at once and must not be reported with the same message as a slow
    // server.
    EXPECT_NE(refused.error().message, "timed out");

    auto malformed = http_request(get("not a url"));
    EXPECT_TRUE(malformed.is_error());
}

TEST(Http, HeaderValuesWithControlCharactersAreRefusedBeforeSending)
{
    struct Case {
        std::string value;
        bool safe;
    };
    // Tab is the one control character that passes, and bytes of multi-byte UTF-8 pass too. CR,
    // LF, NUL, BEL and DEL are refused wherever they stand. The NUL case gives its length of 8,
    // because a plain literal would end at the NUL and leave the harmless text "nul".
    const Case cases[] = {
        { "plain value", true },
        { "tab\tinside", true },
        { "", true },
        { "ğüş UTF-8", true },
        { "line\r\nInjected: yes", false },
        { "bare\nfeed", false },
        { "bare\rreturn", false },
        { std::string("nul\0byte", 8), false },
        { "bell\x07", false },
        { "delete\x7f", false },
    };
    FakeServer server;
    server.answer("GET", "/", FakeResponse::json(200, "{}"));
    for (auto& c : cases) {
        EXPECT_EQ(is_safe_header_value(c.value), c.safe) << c.value;
        HttpRequest request = get(server.url() + "/");
        request.headers = { { "x-kobalune-install", c.value } };
        auto response = http_request(request);
        EXPECT_EQ(response.is_error(), !c.safe) << c.value;
        // Searching for an empty text succeeds at position 0, so an empty value would look quoted
        // in any message.
        if (response.is_error() && !c.value.empty()) {
            EXPECT_EQ(response.error().message.find(c.value), std::string::npos) << "the value is never quoted";
        }
    }
    // Each true adds 1, so the four safe values of the table give 4, and the server must have
    // recorded exactly that many requests.
    size_t safe_count = 0;
    for (auto& c : cases)
        safe_count += c.safe;
    EXPECT_EQ(server.requests().size(), safe_count) << "a refused request sends nothing";
}

TEST(Http, TheBodyCapCountsWhatArrivesWhateverTheHeadersSay)
{
    FakeServer server;
    // A chunked reply announces no length up front, so the cap can only be enforced by counting
    // the bytes as they come in.
    FakeResponse chunked;
    chunked.body = std::string(10000, 'x');
    chunked.chunked = true;
    server.answer("GET", "/chunked", chunked);
    server.answer("GET", "/exact", FakeResponse::json(200, std::string(1000, 'y')));

    HttpRequest over = get(server.url() + "/chunked");
    // One byte less than the 10000 the server sends, the smallest excess that must be refused.
    over.max_body_bytes = 9999;
    auto too_large = http_request(over);
    ASSERT_TRUE(too_large.is_error());
    EXPECT_EQ(too_large.error().message, "response too large");

    // The cap is inclusive: 1000 bytes against a cap of 1000 is accepted whole.
    HttpRequest at_cap = get(server.url() + "/exact");
    at_cap.max_body_bytes = 1000;
    auto exact = http_request(at_cap);
    ASSERT_FALSE(exact.is_error()) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1000u);
}

TEST(Http, StreamsTheBodyAndReportsProgress)
{
    FakeServer server;
    std::string body;
    // Counting numbers make each stretch of the body different, so a lost, repeated or swapped
    // chunk shows up in the comparison. The result is 23890 bytes: 18890 digits and 5000 commas.
    for (int i = 0; i < 5000; ++i)
        body += std::to_string(i) + ",";
    server.answer("GET", "/sized", FakeResponse::json(200, body));
    FakeResponse chunked;
    chunked.body = body;
    chunked.chunked = true;
    server.answer("GET", "/chunked", chunked);

    // The same body is sent once with its length announced and once chunked; only the reported
    // total may differ.
    for (const char* path : { "/sized", "/chunked" }) {
        std::string streamed;
        uint64_t last_received = 0;
        std::optional<uint64_t> last_total;
        HttpRequest request = get(server.url() + path);
        // Returning true asks for more; returning false ends the transfer, as the last request of
        // this test shows.
        request.on_data = [&](std::string_view chunk) {
            streamed.append(chunk);
            return true;
        };
        request.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
            // Equal counts are allowed, since progress may be reported again without new bytes,
            // but the count must not go back.
            EXPECT_GE(received, last_received) << path;
            last_received = received;
            last_total = total;
        };
        auto response = http_request(request);
        ASSERT_FALSE(response.is_error()) << response.error().message;
        EXPECT_EQ(streamed, body) << path;
        EXPECT_TRUE(response->body.empty()) << "on_data took the body";
        EXPECT_EQ(last_received, body.size()) << path;
        if (std::string_view(path) == "/sized") {
            EXPECT_EQ(last_total, body.size());
        } else {
            EXPECT_FALSE(last_total) << "no total was announced";
        }
    }

    HttpRequest stopped = get(server.url() + "/sized");
    // Refusing the first chunk turns the whole request into an error, although the server's reply
    // was fine.
    stopped.on_data = [](std::string_view) { return false; };
    auto aborted = http_request(stopped);
    ASSERT_TRUE(aborted.is_error());
    EXPECT_EQ(aborted.error().message, "aborted");
}

TEST(Http, RedirectsStayOnHttpAndEveryHopIsVetted)
{
    // Two servers, so that the redirect leads to a second connection and each server's own record
    // shows which hop was reached.
    FakeServer target;
    target.answer("GET", "/final", FakeResponse::json(200, "arrived"));
    FakeServer origin;
    auto redirect = [](std::string location) {
        FakeResponse response;
        response.status = 302;
        response.headers.emplace_back("Location", std::move(location));
        return response;
    };
    origin.answer("GET", "/hop", redirect(target.url() + "/final"));
    // A redirect may not leave HTTP: following these would let a server point the client at a
    // local file or another protocol, so both must end as errors.
    origin.answer("GET", "/to-file", redirect("file:///etc/passwd"));
    origin.answer("GET", "/to-ftp", redirect("ftp://127.0.0.1/"));

    auto followed = http_request(get(origin.url() + "/hop"));
    ASSERT_FALSE(followed.is_error()) << followed.error().message;
    EXPECT_EQ(followed->body, "arrived");
    // The URL reported is the one that finally answered, not the one asked for.
    EXPECT_EQ(followed->effective_url, target.url() + "/final");

    HttpRequest not_followed = get(origin.url() + "/hop");
    not_followed.follow_redirects = false;
    auto first_hop = http_request(not_followed);
    ASSERT_FALSE(first_hop.is_error());
    EXPECT_EQ(first_hop->status, 302);
    EXPECT_EQ(first_hop->header("location"), target.url() + "/final");

    for (const char* path : { "/to-file", "/to-ftp" })
        EXPECT_TRUE(http_request(get(origin.url() + path)).is_error()) << path;

    // Both hops reach 127.0.0.1; a check that allows only the first
    // connection must stop the request at the second.
    size_t target_requests = target.requests().size();
    // Counts the calls across the whole request: the check runs for the first connection and again
    // for the redirect's, so `++asked == 1` lets only the first through.
    int asked = 0;
    HttpRequest vetted = get(origin.url() + "/hop");
    vetted.allow_address = [&](const std::string& address) {
        EXPECT_EQ(address, "127.0.0.1");
        return ++asked == 1;
    };
    auto refused = http_request(vetted);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "address not allowed");
    EXPECT_EQ(target.requests().size(), target_requests) << "the refused hop received nothing";

    // The origin has already served earlier requests of this test, so the proof that nothing was
    // sent is an unchanged count, not zero.
    size_t origin_requests = origin.requests().size();
    HttpRequest blocked = get(origin.url() + "/hop");
    blocked.allow_address = [](const std::string&) { return false; };
    auto never_sent = http_request(blocked);
    ASSERT_TRUE(never_sent.is_error());
    EXPECT_EQ(never_sent.error().message, "address not allowed");
    EXPECT_EQ(origin.requests().size(), origin_requests);
}

TEST(Http, NonPublicAddresses)
{
    struct Case {
        const char* address;
        bool non_public;
    };
    const Case cases[] = {
        { "127.0.0.1", true },
        { "127.255.0.9", true },
        { "10.1.2.3", true },
        { "172.16.0.1", true },
        { "172.31.255.255", true },
        { "172.32.0.1", false },
        { "192.168.1.1", true },
        { "169.254.169.254", true },
        { "100.64.0.1", true },
        { "0.0.0.0", true },
        { "224.0.0.1", true },
        { "255.255.255.255", true },
        { "198.18.0.1", true },
        { "8.8.8.8", false },
        { "93.184.216.34", false },
        { "::1", true },
        { "::", true },
        { "[::1]", true },
        { "fe80::1", true },
        { "fe80::1%eth0", true },
        { "fd12:3456::1", true },
        { "ff02::1", true },
        { "::ffff:127.0.0.1", true },
        { "::ffff:10.0.0.1", true },
        { "::ffff:8.8.8.8", false },
        { "64:ff9b::a00:1", true },
        { "2002:c0a8:0101::1", true },
        { "2001:db8::1", true },
        { "2606:4700:4700::1111", false },
        { "not an address", true },
        { "", true },
    };
    for (auto& c : cases)
        EXPECT_EQ(is_non_public_address(c.address), c.non_public) << c.address;
}

} // namespace
} // namespace kobalune
