/*
 * Exercises the path of an analytics event: Core::track trims and queues it, flush_analytics posts
 * a batch of the queue to a local fake server, and the reply decides whether that batch is removed
 * or kept for a retry. The flag fetch is covered too, because a server flag can stop both
 * recording and uploading. Tests on the fixture drive a Core directly, while the exit and page
 * command tests start a whole running shell. Settings, flags, queue and retry data are reached
 * through with_locked, since uploads also run on other threads. A test scripts the server's answer
 * and points the Core at it before it flushes or fetches.
 */
#include "analytics/analytics.h"
#include "analytics/flags.h"
#include "app/lifecycle.h"
#include "commands/router.h"
#include "base/fs.h"
#include "base/text.h"
#include "fake_server.h"
#include "test_support.h"

#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace kobalune {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::LogCapture;
using testing::RunningShell;
using testing::TempDir;

// A loopback address that nothing listens on: a server that is down.
std::string unreachable_url()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the kernel pick a free one and getsockname then reads back
    // which it was.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket never listened and is closed by now, so a connection to this port is refused. The
    // port is held in network byte order and needs ntohs before it is printed.
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A Core in a temp folder whose product server is the fake one. No saver
// runs, so store files change only when a test saves them.
class AnalyticsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so queue, flags, backoff and the server's
    // request list do not carry over from one test to the next.
    void SetUp() override
    {
        m_core = Core::load(m_temp.path() / "app.kobalune.desktop", "0.1.0");
        point_at(m_server.url());
    }

    // Tests call this again in mid-run to switch between the fake server and an address that is
    // down; the next flush or fetch goes to the new one.
    void point_at(const std::string& url)
    {
        m_core->state.with_locked([&](CoreState& state) { state.settings.api_base_url = url; });
    }

    // The lambda returns by value, so the copy is made under the lock and can be read freely while
    // an upload on another thread changes the real queue.
    std::vector<Json> queue()
    {
        return m_core->analytics_state.with_locked([](AnalyticsState& analytics) { return analytics.events; });
    }

    // Names come oldest first, so front() is the next event to be sent or pushed out.
    std::vector<std::string> queued_names()
    {
        std::vector<std::string> names;
        for (auto& event : queue())
            names.push_back(event.at("name").get<std::string>());
        return names;
    }

    // Numbers start at 0: prefix "e" with count 3 records e0, e1, e2. The numbers let a test see
    // exactly which events were sent, dropped or kept.
    void track_numbered(const std::string& prefix, int count)
    {
        for (int i = 0; i < count; ++i)
            m_core->track(prefix + std::to_string(i));
    }

    // The events of one upload request, by name.
    static std::vector<std::string> sent_names(const testing::FakeRequest& request)
    {
        auto body = JsonDocument::parse(request.body);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a
        // void function.
        EXPECT_FALSE(body.is_error());
        std::vector<std::string> names;
        for (auto& event : body->root().at("events"))
            names.push_back(event.at("name").get<std::string>());
        return names;
    }

    // Counts from the start of the test, so a check for "nothing more was sent" compares with an
    // earlier count.
    size_t uploads() { return m_server.requests("POST", "/api/v1/events").size(); }

    // Leaves the backoff as it is: the next attempt may go out at once, but a further failure
    // still waits the longer time.
    void clear_retry_time()
    {
        m_core->analytics_state.with_locked([](AnalyticsState& analytics) { analytics.retry_at.reset(); });
    }

    // Members are destroyed in reverse order, so the fixture lets go of the Core first, then of
    // the server, and the folder goes last.
    TempDir m_temp;
    FakeServer m_server;
    std::shared_ptr<Core> m_core;
};

// Each case tracks one event into an empty queue and compares it whole, after taking out the three
// fields that differ from run to run. An unexpected extra member therefore fails a case as well.
TEST_F(AnalyticsTest, TrackCutsAndFiltersWhatItRecords)
{
    // The letter takes two bytes in UTF-8, so the name is 70 characters and 140 bytes. A cut at 64
    // bytes would leave 32 characters and fail the case.
    std::string long_name;
    for (int i = 0; i < 70; ++i)
        long_name += "ğ";
    // Keys k00 to k24 are padded to two digits so that text order equals number order. The 20
    // smallest are then k00 to k19.
    Json many = Json::object();
    for (int i = 0; i < 25; ++i)
        many[fmt::format("k{:02}", i)] = i;
    // a00 to a18 are 19 plain values, the array a19 is the twentieth key and a20 the twenty-first.
    // The array is dropped yet uses up the last place, so a20 is not let in and 19 keys remain.
    Json with_dropped = Json::object();
    for (int i = 0; i < 19; ++i)
        with_dropped[fmt::format("a{:02}", i)] = i;
    with_dropped["a19"] = Json::array({ 1 });
    with_dropped["a20"] = "beyond the twentieth";
    Json first_twenty = Json::object();
    for (int i = 0; i < 20; ++i)
        first_twenty[fmt::format("k{:02}", i)] = i;
    Json dropped_kept = with_dropped;
    dropped_kept.erase("a19");
    dropped_kept.erase("a20");
    // Two keys built from this differ only in their 46th character, so both shorten to the same 40
    // letters. The one ending in "b" comes later in key order, and its value 2 is the one kept.
    std::string key45(45, 'k');
    std::string key40(40, 'k');

    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> asset_id;
        std::optional<Json> props;
        Json expected; // the event without ts, installId and sessionId
    };
    // A braced list of pairs that each start with a string builds a JSON object, hence the double
    // braces even around a single member.
    const std::vector<Case> cases = {
        { "plain name", "app_opened", std::nullopt, std::nullopt, { { "name", "app_opened" } } },
        { "name cut to 64 characters, not bytes", long_name, std::nullopt, std::nullopt, { { "name", first_chars(long_name, 64) } } },
        { "empty asset id left out", "e", std::string(), std::nullopt, { { "name", "e" } } },
        { "asset id cut to 128", "e", std::string(130, 'a'), std::nullopt, { { "name", "e" }, { "assetId", std::string(128, 'a') } } },
        { "empty props kept", "e", std::nullopt, Json::object(), { { "name", "e" }, { "props", Json::object() } } },
        { "the 20 smallest keys", "e", std::nullopt, many, { { "name", "e" }, { "props", first_twenty } } },
        { "a dropped array still takes a place", "e", std::nullopt, with_dropped, { { "name", "e" }, { "props", dropped_kept } } },
        { "only nested values leaves an empty object", "e", std::nullopt, Json { { "list", Json::array() }, { "map", Json::object() } }, { { "name", "e" }, { "props", Json::object() } } },
        { "q is cut to 100, other texts to 200", "e", std::nullopt, Json { { "q", std::string(150, 'q') }, { "text", std::string(150, 't') }, { "long", std::string(250, 'l') } }, { { "name", "e" }, { "props", { { "q", std::string(100, 'q') }, { "text", std::string(150, 't') }, { "long", std::string(200, 'l') } } } } },
        { "scalars unchanged", "e", std::nullopt, Json { { "n", nullptr }, { "b", false }, { "i", 7 }, { "f", 2.5 } }, { { "name", "e" }, { "props", { { "n", nullptr }, { "b", false }, { "i", 7 }, { "f", 2.5 } } } } },
        { "keys cut to 40; the later of two equal keys wins", "e", std::nullopt, Json { { key45 + "a", 1 }, { key45 + "b", 2 } }, { { "name", "e" }, { "props", { { key40, 2 } } } } },
    };

    for (auto& c : cases) {
        // Without this the event of the case before would still be queued, and events[0] would be
        // the wrong one.
        m_core->analytics_state.with_locked([](AnalyticsState& analytics) { analytics.events.clear(); });
        m_core->track(c.name, c.asset_id, c.props);
        auto events = queue();
        ASSERT_EQ(events.size(), 1u) << c.what;
        Json event = events[0];
        // Only the shape can be checked, as the value follows the clock: UTC with exactly three
        // digits of milliseconds.
        EXPECT_TRUE(std::regex_match(event.at("ts").get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << c.what;
        EXPECT_FALSE(event.at("installId").get<std::string>().empty());
        EXPECT_FALSE(event.at("sessionId").get<std::string>().empty());
        event.erase("ts");
        event.erase("installId");
        event.erase("sessionId");
        EXPECT_EQ(event, c.expected) << c.what;
    }

    // The stored object writes its keys in sorted order.
    m_core->track("e", std::string("asset"), Json { { "x", 1 } });
    auto text = m_core->store_text("analytics");
    ASSERT_TRUE(text);
    // The queue still holds the event of the last case, so the search starts at the last assetId,
    // which belongs to the event just tracked. If another key were written before assetId, the
    // search from here would miss it and give npos, the largest position, which breaks the sorted
    // order.
    auto last = text->rfind("\"assetId\"");
    ASSERT_NE(last, std::string::npos);
    std::vector<size_t> positions;
    for (auto key : { "\"assetId\"", "\"installId\"", "\"name\"", "\"props\"", "\"sessionId\"", "\"ts\"" })
        positions.push_back(text->find(key, last));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << *text;
}

// An event is recorded only if the user's setting is on and the server's flag is not false. A flag
// the server never sent counts as on, as the first case shows.
TEST_F(AnalyticsTest, TrackHonoursTheOptOutAndTheServersSwitch)
{
    struct Case {
        bool setting;
        std::optional<bool> flag;
        bool recorded;
    };
    const Case cases[] = {
        { true, std::nullopt, true },
        { true, true, true },
        { true, false, false },
        { false, std::nullopt, false },
        { false, true, false },
    };
    for (auto& c : cases) {
        m_core->state.with_locked([&](CoreState& state) {
            state.settings.analytics_enabled = c.setting;
            // Erased first, so that a case without a flag really has none and does not inherit the
            // value of the case before.
            state.flags.erase("analytics_enabled");
            if (c.flag)
                state.flags["analytics_enabled"] = *c.flag;
        });
        m_core->analytics_state.with_locked([](AnalyticsState& analytics) { analytics.events.clear(); });
        m_core->track("e");
        // An empty name is not recorded. If it were, the cases that record would find two events
        // instead of one.
        m_core->track("");
        // In the message, -1 stands for a flag that is absent.
        EXPECT_EQ(queue().size(), c.recorded ? 1u : 0u) << "setting " << c.setting << " flag " << (c.flag ? int(*c.flag) : -1);
    }
}

// One event more than the limit: e0 to e1000 are tracked, and the oldest, e0, is the one that
// makes room.
TEST_F(AnalyticsTest, TheQueueKeepsTheNewestThousand)
{
    track_numbered("e", 1001);
    auto names = queued_names();
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names.front(), "e1");
    EXPECT_EQ(names.back(), "e1000");
}

// A flush sends one batch of at most 100 from the front of the queue. 150 events therefore need
// two flushes, e0 to e99 and then e100 to e149.
TEST_F(AnalyticsTest, UploadsTheOldestHundredAndKeepsTheRest)
{
    m_server.answer("POST", "/api/v1/events", FakeResponse::json(200, "{}"));
    track_numbered("e", 150);

    flush_analytics(*m_core);
    auto requests = m_server.requests("POST", "/api/v1/events");
    ASSERT_EQ(requests.size(), 1u);
    // Refers into the vector, so it must not be used after requests is assigned again further
    // down.
    auto& request = requests[0];
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.header("authorization")) << "no token, no header";
    auto body = JsonDocument::parse(request.body);
    ASSERT_FALSE(body.is_error());
    EXPECT_EQ(body->root().at("app"), "desktop");
    EXPECT_EQ(body->root().at("appVersion"), "0.1.0");
    EXPECT_EQ(body->root().at("platform"), "linux");
    EXPECT_EQ(request.body.find("{\"app\":"), 0u) << "keys in sorted order";
    EXPECT_LT(request.body.find("\"appVersion\""), request.body.find("\"events\""));
    EXPECT_LT(request.body.find("\"events\""), request.body.find("\"platform\""));
    auto sent = sent_names(request);
    ASSERT_EQ(sent.size(), 100u);
    EXPECT_EQ(sent.front(), "e0");
    EXPECT_EQ(sent.back(), "e99");

    auto left = queued_names();
    ASSERT_EQ(left.size(), 50u);
    EXPECT_EQ(left.front(), "e100");

    // Can follow at once, because a delivered batch leaves no retry time behind.
    flush_analytics(*m_core);
    requests = m_server.requests("POST", "/api/v1/events");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(sent_names(requests[1]).front(), "e100");
    EXPECT_TRUE(queue().empty());

    flush_analytics(*m_core);
    EXPECT_EQ(uploads(), 2u) << "an empty queue sends nothing";
}

// A success, and a client error such as 400 or 413, removes the batch. A redirect, 408, 429, a 5xx
// status or no answer at all keeps it and sets a retry time.
TEST_F(AnalyticsTest, TheReplyDecidesWhetherTheBatchIsKept)
{
    struct Case {
        std::optional<int> status; // none: the server is down
        bool removed;
    };
    const Case cases[] = {
        { 200, true },
        { 204, true },
        { 400, true },
        { 404, true },
        { 413, true },
        { 408, false },
        { 429, false },
        { 301, false },
        { 500, false },
        { 503, false },
        { std::nullopt, false },
    };
    for (auto& c : cases) {
        std::string label = c.status ? std::to_string(*c.status) : "no answer";
        if (c.status) {
            point_at(m_server.url());
            m_server.answer_once("POST", "/api/v1/events", FakeResponse::json(*c.status, "{}"));
            // Checks the rule on its own too, so a failure shows whether the status was misjudged
            // or the flush handled it wrongly.
            EXPECT_EQ(is_final_upload_status(*c.status), c.removed) << label;
        } else {
            point_at(unreachable_url());
        }
        // A failed case leaves a retry time that would block the next flush, and a doubled backoff
        // that would spoil the comparison below. Both are reset along with the queue.
        m_core->analytics_state.with_locked([](AnalyticsState& analytics) {
            analytics.events.clear();
            analytics.retry_at.reset();
            analytics.backoff = InitialBackoff;
        });
        m_core->track("e");

        flush_analytics(*m_core);
        // All three values are copied under one lock, so they describe the same moment.
        auto [size, retry_at, backoff] = m_core->analytics_state.with_locked([](AnalyticsState& analytics) {
            return std::make_tuple(analytics.events.size(), analytics.retry_at, analytics.backoff);
        });
        EXPECT_EQ(size, c.removed ? 0u : 1u) << label;
        EXPECT_EQ(retry_at.has_value(), !c.removed) << label;
        // The failed attempt itself waits the initial 30 seconds; the stored backoff is already
        // doubled to 60 for the failure after it.
        EXPECT_EQ(backoff, c.removed ? InitialBackoff : std::chrono::seconds(60)) << label;
    }
}

TEST_F(AnalyticsTest, FailuresBackOffFromThirtySecondsToTenMinutes)
{
    m_server.answer("POST", "/api/v1/events", FakeResponse::json(503, "{}"));
    track_numbered("e", 3);

    // Each wait is twice the last up to the limit: after 480 comes 600 and not 960. The second 600
    // shows that the limit holds.
    const std::chrono::seconds waits[] = { std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120), std::chrono::seconds(240),
        std::chrono::seconds(480), std::chrono::seconds(600), std::chrono::seconds(600) };
    for (auto wait : waits) {
        // The retry time is worked out somewhere between these two clock readings, so it must lie
        // between before + wait and after + wait. That needs no guessed tolerance, however slow
        // the machine is.
        auto before = std::chrono::steady_clock::now();
        flush_analytics(*m_core);
        auto after = std::chrono::steady_clock::now();
        auto retry_at = m_core->analytics_state.with_locked([](AnalyticsState& analytics) { return analytics.retry_at; });
        ASSERT_TRUE(retry_at);
        EXPECT_GE(*retry_at, before + wait) << wait.count();
        EXPECT_LE(*retry_at, after + wait) << wait.count();

        // Before the retry time an attempt sends nothing.
        size_t sent = uploads();
        flush_analytics(*m_core);
        EXPECT_EQ(uploads(), sent);
        clear_retry_time();
    }
    EXPECT_EQ(m_core->analytics_state.with_locked([](AnalyticsState& analytics) { return analytics.backoff; }), MaxBackoff);
    EXPECT_EQ(queue().size(), 3u) << "nothing undelivered is lost";

    // One delivery starts the sequence over.
    m_server.answer("POST", "/api/v1/events", FakeResponse::json(200, "{}"));
    // Goes out at once because the last round of the loop cleared the retry time.
    flush_analytics(*m_core);
    auto [backoff, retry_at] = m_core->analytics_state.with_locked([](AnalyticsState& analytics) { return std::make_pair(analytics.backoff, analytics.retry_at); });
    EXPECT_EQ(backoff, InitialBackoff);
    EXPECT_FALSE(retry_at);
    EXPECT_TRUE(queue().empty());
}

TEST_F(AnalyticsTest, OneUploadAtATimeRemovesExactlyWhatItSent)
{
    m_server.answer("POST", "/api/v1/events", FakeResponse::json(200, "{}"));
    track_numbered("old", 150);
    // Must come before the flush starts; otherwise the answer could arrive before the test has
    // changed the queue.
    m_server.hold_answers();
    auto first = std::async(std::launch::async, [&] { flush_analytics(*m_core); });
    // Once the request has reached the server, the batch old0 to old99 is fixed. Changes to the
    // queue from here on happen during the upload.
    ASSERT_TRUE(m_server.wait_for_requests(1, std::chrono::seconds(10)));

    // While the first upload waits for its answer: a second attempt sends
    // nothing, and 900 new events push the 50 oldest out of the queue.
    auto second = std::async(std::launch::async, [&] { flush_analytics(*m_core); });
    // Kept in a bool and checked with EXPECT, so the test goes on to release the answers. A future
    // from std::async blocks in its destructor until its task ends.
    bool second_returned = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(second_returned) << "the second attempt waited for the first";
    EXPECT_EQ(m_server.requests().size(), 1u);
    // 150 old and 900 new events make 1050, which is 50 over the limit, so old0 to old49 leave
    // although their upload is still running.
    track_numbered("new", 900);
    EXPECT_EQ(queued_names().front(), "old50");

    m_server.release_answers();
    // The sent events are removed only after the answer is in, so both tasks must end before the
    // queue is read.
    first.wait();
    second.wait();
    auto names = queued_names();
    // Of the 100 events sent, only old50 to old99 are still queued, so 1000 - 50 = 950 remain.
    // Removing the first 100 by count would also take old100 to old149, which were never sent.
    ASSERT_EQ(names.size(), 950u) << "old50..old99 were sent and are removed; nothing else";
    EXPECT_EQ(names.front(), "old100");
    // old100 to old149 fill places 0 to 49.
    EXPECT_EQ(names[50], "new0");
    EXPECT_EQ(names.back(), "new899");

    // A queue emptied during an upload loses nothing recorded after it.
    m_server.hold_answers();
    auto third = std::async(std::launch::async, [&] { flush_analytics(*m_core); });
    // The server's count includes the first upload, so the third attempt brings it to two.
    ASSERT_TRUE(m_server.wait_for_requests(2, std::chrono::seconds(10)));
    // Stands for a queue cleared while its batch is on the way. The reply then finds none of the
    // sent events and must not take the two newer ones in their place.
    m_core->analytics_state.with_locked([](AnalyticsState& analytics) { analytics.events.clear(); });
    track_numbered("later", 2);
    m_server.release_answers();
    third.wait();
    EXPECT_EQ(queued_names(), (std::vector<std::string> { "later0", "later1" }));
}

// Runs once for each switch, so that the setting alone and the flag alone are each shown to empty
// the queue without a request.
TEST_F(AnalyticsTest, WithAnalyticsOffAnAttemptEmptiesTheQueue)
{
    for (bool by_setting : { true, false }) {
        track_numbered("e", 5);
        m_core->state.with_locked([&](CoreState& state) {
            if (by_setting)
                state.settings.analytics_enabled = false;
            else
                state.flags["analytics_enabled"] = false;
        });
        flush_analytics(*m_core);
        EXPECT_TRUE(queue().empty()) << by_setting;
        EXPECT_EQ(uploads(), 0u);
        // Both switches go back on for the next round. Otherwise its events would not be recorded,
        // and the check for an empty queue would prove nothing.
        m_core->state.with_locked([](CoreState& state) {
            state.settings.analytics_enabled = true;
            state.flags["analytics_enabled"] = true;
        });
    }
}

// The first half tests the address rule alone, the second what a real upload puts in its header.
TEST_F(AnalyticsTest, TheTokenGoesOnlyWhereItIsSafe)
{
    struct Url {
        const char* url;
        bool allowed;
    };
    // HTTPS is allowed to any host, plain HTTP only to the machine itself: localhost, [::1] and
    // the whole 127.x.x.x range. Names that merely begin like a loopback host are ordinary domains
    // and are refused, so comparing prefixes would not do.
    const Url urls[] = {
        { "https://api.kobalune.app", true },
        { "https://10.0.0.5:8443", true },
        { "http://api.kobalune.app", false },
        { "http://10.0.0.5", false },
        { "http://127.0.0.1:4000", true },
        { "http://127.9.9.9", true },
        { "http://localhost:4000", true },
        { "http://[::1]:4000", true },
        { "http://127.0.0.1.nip.io", false },
        { "http://localhost.example.com", false },
        { "not a url", false },
    };
    for (auto& u : urls)
        EXPECT_EQ(may_send_token(u.url), u.allowed) << u.url;

    m_server.answer("POST", "/api/v1/events", FakeResponse::json(200, "{}"));
    struct Token {
        std::optional<std::string> token;
        std::optional<std::string> header;
    };
    // The fake server is on loopback, so here only the token decides. The last one holds a line
    // break, which would start a second header; it is left out and the events are sent without it.
    const Token tokens[] = {
        { "secret-token", "Bearer secret-token" },
        { std::nullopt, std::nullopt },
        { "bad\r\nX-Injected: 1", std::nullopt },
    };
    for (auto& t : tokens) {
        m_core->state.with_locked([&](CoreState& state) { state.account.token = t.token; });
        m_core->track("e");
        size_t before = uploads();
        flush_analytics(*m_core);
        auto requests = m_server.requests("POST", "/api/v1/events");
        ASSERT_EQ(requests.size(), before + 1) << "the upload goes out either way";
        EXPECT_EQ(requests.back().header("authorization"), t.header);
        EXPECT_FALSE(requests.back().header("x-injected"));
    }
}

// Only true and false are taken over. The number 1 and the text "yes" are skipped, a flag not
// known before is added, and flags the reply does not mention keep their values.
TEST_F(AnalyticsTest, FlagsMergeTheServersBooleans)
{
    LogCapture log;
    m_server.answer("GET", "/api/v1/flags",
        FakeResponse::json(200, R"({"flags":{"scenes_enabled":false,"brand_new_enabled":true,"numeric_enabled":1,"text_enabled":"yes"}})"));
    // The expected map is built from this copy, so the test does not depend on which flags the
    // program starts with.
    auto before = m_core->state.with_locked([](CoreState& state) { return state.flags; });

    fetch_flags(*m_core);
    auto requests = m_server.requests("GET", "/api/v1/flags");
    ASSERT_EQ(requests.size(), 1u);
    auto install_id = m_core->state.with_locked([](CoreState& state) { return state.install_id; });
    EXPECT_EQ(requests[0].header("x-kobalune-install"), install_id);
    EXPECT_EQ(requests[0].header("user-agent"), "Kobalune-Desktop/0.1.0");

    auto expected = before;
    expected["scenes_enabled"] = false;
    expected["brand_new_enabled"] = true;
    EXPECT_EQ(m_core->state.with_locked([](CoreState& state) { return state.flags; }), expected);
    EXPECT_TRUE(log.contains("flags refreshed"));

    // The merged map is what flags.json keeps, and a later start reads it back.
    m_core->save_store("flags");
    auto reloaded = Core::load(m_temp.path() / "app.kobalune.desktop", "0.1.0");
    EXPECT_EQ(reloaded->state.with_locked([](CoreState& state) { return state.flags; }), expected);
    auto listed = flags_json(*reloaded);
    EXPECT_EQ(listed.begin().key(), "ai_generation_enabled") << "listed in name order";
}

// Both log lines are checked in every case. A reply that arrives but cannot be used writes neither
// of them, and an empty flags object counts as a refresh although it changes no flag.
TEST_F(AnalyticsTest, AnUnusableFlagReplyChangesNothing)
{
    struct Case {
        const char* what;
        std::optional<FakeResponse> reply; // none: the server is down
        bool refreshed;
        bool unreachable;
    };
    const Case cases[] = {
        { "error status", FakeResponse::json(500, R"({"flags":{"scenes_enabled":false}})"), false, false },
        { "not JSON", FakeResponse::json(200, "<html>"), false, false },
        { "no flags member", FakeResponse::json(200, R"({"scenes_enabled":false})"), false, false },
        { "flags not an object", FakeResponse::json(200, R"({"flags":[true]})"), false, false },
        { "empty flags object", FakeResponse::json(200, R"({"flags":{}})"), true, false },
        { "server down", std::nullopt, false, true },
    };
    auto before = m_core->state.with_locked([](CoreState& state) { return state.flags; });
    for (auto& c : cases) {
        // Made anew for each case, so that a line logged by an earlier case is not taken for this
        // one's.
        LogCapture log;
        if (c.reply) {
            point_at(m_server.url());
            m_server.answer_once("GET", "/api/v1/flags", *c.reply);
        } else {
            point_at(unreachable_url());
        }
        fetch_flags(*m_core);
        EXPECT_EQ(m_core->state.with_locked([](CoreState& state) { return state.flags; }), before) << c.what;
        EXPECT_EQ(log.contains("flags refreshed"), c.refreshed) << c.what;
        EXPECT_EQ(log.contains("flags: API unreachable, using cached/default flags"), c.unreachable) << c.what;
    }

    // An install id that cannot be a header value fails the request before
    // anything is sent.
    LogCapture log;
    // The last case left the address of a server that is down. With that one, the same log line
    // would appear without the install id having been tried.
    point_at(m_server.url());
    m_core->state.with_locked([](CoreState& state) { state.install_id = "id\r\nX-Injected: 1"; });
    size_t sent = m_server.requests().size();
    fetch_flags(*m_core);
    EXPECT_EQ(m_server.requests().size(), sent);
    EXPECT_TRUE(log.contains("flags: API unreachable, using cached/default flags"));
}

// The fetched flag stops track at once, but the three events already queued stay until the next
// flush, which drops them without sending.
TEST_F(AnalyticsTest, TheServerCanSwitchAnalyticsOff)
{
    track_numbered("e", 3);
    m_server.answer("GET", "/api/v1/flags", FakeResponse::json(200, R"({"flags":{"analytics_enabled":false}})"));
    fetch_flags(*m_core);
    m_core->track("after");
    EXPECT_EQ(queue().size(), 3u) << "recording stopped at once";
    flush_analytics(*m_core);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(uploads(), 0u);
}

// The flags come first, so a server that has switched analytics off is obeyed before anything is
// uploaded. Of the 120 events 100 are sent and 20 stay.
TEST_F(AnalyticsTest, TheStartUpTaskFetchesFlagsThenUploadsOnce)
{
    m_server.answer("GET", "/api/v1/flags", FakeResponse::json(200, R"({"flags":{}})"));
    m_server.answer("POST", "/api/v1/events", FakeResponse::json(200, "{}"));
    track_numbered("e", 120);
    startup_network_task(*m_core, std::chrono::milliseconds(0));
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/v1/flags");
    EXPECT_EQ(requests[1].path, "/api/v1/events");
    EXPECT_EQ(queue().size(), 20u) << "one upload, not a drain";

    // Once the program is quitting the exit sequence uploads instead.
    m_core->quitting = true;
    // 20 events are still queued and no retry time is set, so quitting is the only thing left that
    // can hold the upload back.
    startup_network_task(*m_core, std::chrono::milliseconds(0));
    EXPECT_EQ(uploads(), 1u);
}

// The server never answers, so the exit has to end the upload by itself and still write both
// events to the queue file.
TEST(AnalyticsExit, TheLastUploadGivesUpAndTheQueueIsKept)
{
    LogCapture log;
    FakeServer server;
    server.answer("POST", "/api/v1/events", FakeResponse::silence());
    RunningShell running;
    App& app = running.app();
    Core& core = app.state();
    core.state.with_locked([&](CoreState& state) { state.settings.api_base_url = server.url(); });
    core.track("app_opened");
    // A pending retry time does not prevent the last attempt.
    core.analytics_state.with_locked([](AnalyticsState& analytics) { analytics.retry_at = std::chrono::steady_clock::now() + std::chrono::hours(1); });

    // Runs on another thread so that the wait can be bounded. The 20 seconds are the test's own
    // limit, not the time the upload is given.
    auto exit = std::async(std::launch::async, [&] { run_exit_sequence(app); });
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the exit did not give up on the upload";
    // One request went out even though the retry time lies an hour ahead.
    EXPECT_EQ(server.requests("POST", "/api/v1/events").size(), 1u);

    auto text = read_file(running.data_dir() / "analytics-queue.json");
    ASSERT_FALSE(text.is_error());
    auto stored = JsonDocument::parse(*text);
    ASSERT_FALSE(stored.is_error());
    ASSERT_EQ(stored->root().size(), 2u);
    EXPECT_EQ(stored->root()[0].at("name"), "app_opened");
    EXPECT_EQ(stored->root()[1].at("name"), "session_end");
    // A parsed number is unsigned only if it is a whole number of zero or more, so a negative or
    // fractional duration fails.
    EXPECT_TRUE(stored->root()[1].at("props").at("durationMs").is_number_unsigned());
    EXPECT_EQ(log.lines().back(), "bye");
}

// The counterpart to the test above. session_end must be tracked before the upload to be part of
// it, and the file must be written after the reply to come out as an empty array.
TEST(AnalyticsExit, TheLastUploadDeliversAndTheFileIsEmptied)
{
    FakeServer server;
    server.answer("POST", "/api/v1/events", FakeResponse::json(200, "{}"));
    RunningShell running;
    App& app = running.app();
    app.state().state.with_locked([&](CoreState& state) { state.settings.api_base_url = server.url(); });
    app.state().track("app_opened");
    run_exit_sequence(app);
    auto sent = server.requests("POST", "/api/v1/events");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("\"session_end\""), std::string::npos);
    auto text = read_file(running.data_dir() / "analytics-queue.json");
    ASSERT_FALSE(text.is_error());
    EXPECT_EQ(*text, "[]");
}

// The shell needs its handlers before the App exists, so they get a reference to the caller's
// pointer and read it at each call. The caller must set that pointer before the first page call
// and keep the variable alive as long as the handlers.
platform::ShellHandlers router_handlers(App*& app)
{
    platform::ShellHandlers handlers;
    // Capturing the reference parameter binds to the caller's variable and not to a local one, so
    // it stays valid after this function returns.
    handlers.invoke = [&app](platform::PageCall& call) { return invoke_handler(*app, call); };
    return handlers;
}

TEST(TrackEvent, ChecksItsArgumentsThenRecords)
{
    // Declared before the shell so that it outlives it, and filled in as soon as the shell has
    // built its App.
    App* app = nullptr;
    RunningShell running(router_handlers(app));
    app = &running.app();
    platform::WindowSpec spec;
    spec.label = "stage-0-top";
    spec.page = "/stage.html";
    // Page calls below name this window by its label, so it has to exist before the first of them.
    ASSERT_FALSE(app->shell.create_window(spec).is_error());
    // Plays a page that calls track_event with raw JSON arguments and waits up to ten seconds for
    // the reply.
    auto call = [&](const std::string& args) {
        auto reply = running.shell().page_call("stage-0-top", "track_event", args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    };
    auto events = [&] { return app->state().analytics_state.with_locked([](AnalyticsState& analytics) { return analytics.events; }); };
    // Starts from an empty queue, so the counts below cover only the events of these calls.
    app->state().analytics_state.with_locked([](AnalyticsState& analytics) { analytics.events.clear(); });

    struct Case {
        const char* args;
        const char* rejection;
    };
    // The texts are compared word for word, as they are what the page receives. They name the
    // argument as the page spells it, assetId, and call an array a sequence.
    const Case rejected[] = {
        { R"({})", "invalid args `name` for command `track_event`: command track_event missing required key name" },
        { R"({"name":3})", "invalid args `name` for command `track_event`: invalid type: integer `3`, expected a string" },
        { R"({"name":"e","assetId":7})", "invalid args `assetId` for command `track_event`: invalid type: integer `7`, expected a string" },
        { R"({"name":"e","props":5})", "invalid args `props` for command `track_event`: invalid type: integer `5`, expected a map" },
        { R"({"name":"e","props":[1]})", "invalid args `props` for command `track_event`: invalid type: sequence, expected a map" },
    };
    for (auto& c : rejected) {
        auto reply = call(c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_EQ(reply.payload, c.rejection) << c.args;
    }
    EXPECT_TRUE(events().empty()) << "a rejected call records nothing";

    // For the two optional arguments null means the same as leaving them out, while the cases
    // above show that a wrong type is refused.
    auto accepted = call(R"({"name":"break_reminder_ok","assetId":null,"props":null})");
    EXPECT_TRUE(accepted.ok) << accepted.payload;
    // The command has no result of its own, so the page gets JSON null as text.
    EXPECT_EQ(accepted.payload, "null");
    auto with_props = call(R"({"name":"search","assetId":"seed:cat","props":{"q":"kedi"}})");
    EXPECT_TRUE(with_props.ok) << with_props.payload;
    auto queued = events();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_FALSE(queued[0].contains("props")) << "null props means none";
    EXPECT_FALSE(queued[0].contains("assetId"));
    EXPECT_EQ(queued[1].at("assetId"), "seed:cat");
    EXPECT_EQ(queued[1].at("props"), (Json { { "q", "kedi" } }));
}

} // namespace
} // namespace kobalune
