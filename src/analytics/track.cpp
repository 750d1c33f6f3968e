// The one recorder of usage events. It does no I/O: the saver writes the
// queue later, coalescing bursts.

#include "state/core.h"

#include "analytics/analytics.h"
#include "base/text.h"
#include "base/time.h"

namespace kobalune {

namespace {

constexpr size_t NameChars = 64;
constexpr size_t AssetIdChars = 128;
constexpr size_t MaxProps = 20;
constexpr size_t PropKeyChars = 40;
constexpr size_t QueryChars = 100;
constexpr size_t PropTextChars = 200;

// The stored form of an event's properties: the first 20 keys in byte order,
// keys and texts cut, arrays and objects left out (they still use up one of
// the 20 places).
Json filter_props(const Json& props)
{
    Json out = Json::object();
    if (!props.is_object())
        return out;
    size_t taken = 0;
    // Json keeps object keys sorted by byte, so iteration is in key order.
    for (auto it = props.begin(); it != props.end() && taken < MaxProps; ++it, ++taken) {
        const Json& value = it.value();
        if (value.is_array() || value.is_object())
            continue;
        std::string key = first_chars(it.key(), PropKeyChars);
        if (value.is_string()) {
            size_t limit = key == "q" ? QueryChars : PropTextChars;
            out[key] = first_chars(value.get_ref<const std::string&>(), limit);
            continue;
        }
        // Two keys can meet after the cut; the later one wins.
        out[key] = value;
    }
    return out;
}

} // namespace

void Core::track(std::string_view name, std::optional<std::string> asset_id, std::optional<Json> props)
{
    struct Inputs {
        bool allowed;
        std::string install_id;
    };
    auto inputs = state.with_locked([](CoreState& s) {
        if (!s.settings.analytics_enabled)
            return Inputs { false, {} };
        auto flag = s.flags.find("analytics_enabled");
        bool blocked = flag != s.flags.end() && !flag->second;
        return Inputs { !blocked, s.install_id };
    });
    if (!inputs.allowed || name.empty())
        return;

    Json event = Json::object();
    event["name"] = first_chars(name, NameChars);
    event["ts"] = now_rfc3339_utc();
    event["installId"] = std::move(inputs.install_id);
    if (asset_id && !asset_id->empty())
        event["assetId"] = first_chars(*asset_id, AssetIdChars);
    if (props)
        event["props"] = filter_props(*props);

    analytics_state.with_locked([&](AnalyticsState& analytics) {
        event["sessionId"] = analytics.session_id;
        analytics.events.push_back(std::move(event));
        ++analytics.appended;
        if (analytics.events.size() > QueueCapacity)
            analytics.events.erase(analytics.events.begin(), analytics.events.end() - QueueCapacity);
    });
    request_save("analytics");
}

} // namespace kobalune
