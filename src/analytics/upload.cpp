// The upload of queued usage events. One upload runs at a time, and a
// finished one removes exactly the events it sent: events recorded while the
// request ran, and the queue's cap dropping old events meanwhile, never make
// it remove an event that was not delivered.

#include "analytics/analytics.h"

#include "analytics/flags.h"
#include "base/http.h"
#include "base/url.h"
#include "base/pools.h"

#include <algorithm>
#include <arpa/inet.h>
#include <future>
#include <thread>

namespace kobalune {

namespace {

constexpr std::chrono::seconds UploadTimeLimit { 8 };
constexpr std::chrono::milliseconds ExitTimeLimit { 1500 };

enum class RetryTime {
    Respect,
    Ignore,
};

enum class Attempt {
    Finished,
    /// Another upload was under way; nothing was sent.
    Busy,
};

struct Batch {
    std::vector<Json> events;
    /// The number (see AnalyticsState::appended) of the first event sent.
    uint64_t first { 0 };
};

std::string batch_body(const std::vector<Json>& events, const std::string& app_version)
{
    // Json keeps keys sorted, as the server expects them.
    Json body = Json::object();
    body["app"] = "desktop";
    body["appVersion"] = app_version;
    body["events"] = events;
    body["platform"] = "linux";
    return to_compact_text(body);
}

// Marks the upload as finished however the attempt ends.
class InFlightGuard {
public:
    explicit InFlightGuard(Core& core)
        : m_core(core)
    {
    }
    ~InFlightGuard()
    {
        if (m_armed)
            m_core.analytics_state.with_locked([](AnalyticsState& analytics) { analytics.upload_in_flight = false; });
    }
    void disarm() { m_armed = false; }

private:
    Core& m_core;
    bool m_armed { true };
};

Attempt try_upload(Core& core, std::chrono::milliseconds time_limit, RetryTime retry_time)
{
    struct Inputs {
        bool enabled;
        std::optional<std::string> token;
        std::string api_base_url;
    };
    auto inputs = core.state.with_locked([](CoreState& state) {
        auto flag = state.flags.find("analytics_enabled");
        bool enabled = state.settings.analytics_enabled && !(flag != state.flags.end() && !flag->second);
        return Inputs { enabled, state.account.token, state.settings.api_base_url };
    });

    if (!inputs.enabled) {
        bool emptied = core.analytics_state.with_locked([](AnalyticsState& analytics) {
            if (analytics.events.empty())
                return false;
            analytics.events.clear();
            return true;
        });
        if (emptied)
            core.request_save("analytics");
        return Attempt::Finished;
    }

    auto now = std::chrono::steady_clock::now();
    std::optional<Batch> batch;
    bool busy = false;
    core.analytics_state.with_locked([&](AnalyticsState& analytics) {
        if (analytics.upload_in_flight) {
            busy = true;
            return;
        }
        if (analytics.events.empty())
            return;
        if (retry_time == RetryTime::Respect && analytics.retry_at && now < *analytics.retry_at)
            return;
        size_t count = std::min(analytics.events.size(), UploadBatchSize);
        batch = Batch { std::vector<Json>(analytics.events.begin(), analytics.events.begin() + static_cast<std::ptrdiff_t>(count)),
            analytics.appended - analytics.events.size() };
        analytics.upload_in_flight = true;
    });
    if (busy)
        return Attempt::Busy;
    if (!batch)
        return Attempt::Finished;
    InFlightGuard guard(core);

    HttpRequest request;
    request.method = "POST";
    request.url = inputs.api_base_url + "/api/v1/events";
    request.headers.emplace_back("Content-Type", "application/json");
    if (inputs.token && may_send_token(inputs.api_base_url)) {
        std::string authorization = "Bearer " + *inputs.token;
        // A token that would break the header is left out, not sent mangled.
        if (is_safe_header_value(authorization))
            request.headers.emplace_back("Authorization", std::move(authorization));
    }
    request.body = batch_body(batch->events, core.app_version());
    request.timeout = time_limit;
    // The reply's body is never read, so none of it is kept.
    request.on_data = [](std::string_view) { return true; };

    auto response = http_request(request);
    bool finished = !response.is_error() && is_final_upload_status(response->status);

    guard.disarm();
    uint64_t sent_end = batch->first + batch->events.size();
    core.analytics_state.with_locked([&](AnalyticsState& analytics) {
        analytics.upload_in_flight = false;
        if (!finished) {
            analytics.retry_at = std::chrono::steady_clock::now() + analytics.backoff;
            analytics.backoff = std::min(analytics.backoff * 2, std::chrono::seconds(MaxBackoff));
            return;
        }
        // Numbers below sent_end that are still queued form the queue's
        // front; anything cleared or capped away meanwhile is simply gone.
        uint64_t front = analytics.appended - analytics.events.size();
        auto still_queued = static_cast<int64_t>(sent_end - front);
        if (still_queued > 0) {
            size_t remove = std::min(static_cast<size_t>(still_queued), analytics.events.size());
            analytics.events.erase(analytics.events.begin(), analytics.events.begin() + static_cast<std::ptrdiff_t>(remove));
        }
        analytics.backoff = InitialBackoff;
        analytics.retry_at.reset();
    });
    if (finished)
        core.request_save("analytics");
    return Attempt::Finished;
}

} // namespace

bool is_final_upload_status(long status)
{
    if (status >= 200 && status <= 299)
        return true;
    // 408 and 429 say "not now", not "never".
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

bool may_send_token(std::string_view api_base_url)
{
    auto url = parse_url(api_base_url);
    if (url.is_error() || !url->host)
        return false;
    if (url->scheme == "https")
        return true;
    return url->scheme == "http" && is_loopback_host(*url->host);
}

void flush_analytics(Core& core)
{
    (void)try_upload(core, UploadTimeLimit, RetryTime::Respect);
}

void flush_analytics_on_exit(Core& core)
{
    core.analytics_state.with_locked([](AnalyticsState& analytics) { analytics.retry_at.reset(); });
    auto deadline = std::chrono::steady_clock::now() + ExitTimeLimit;

    // The upload runs on a thread of its own so that the wait below can end
    // at the deadline whatever the network does; an abandoned upload dies
    // with the process.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    Core* target = &core;
    auto body = [target, done, deadline] {
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // An upload already under way may still deliver in time; wait
            // for it, then send what it left.
            if (try_upload(*target, left, RetryTime::Ignore) == Attempt::Finished)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done->set_value();
    };
    auto started = start_named_thread("kobalune-upload", body);
    if (started.is_error()) {
        // The request's own time limit still bounds the wait.
        body();
        return;
    }
    finished.wait_until(deadline);
}

void startup_network_task(Core& core, std::chrono::milliseconds pause)
{
    fetch_flags(core);
    auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        if (core.quitting.load())
            return;
        auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
    if (core.quitting.load())
        return;
    flush_analytics(core);
}

} // namespace kobalune
