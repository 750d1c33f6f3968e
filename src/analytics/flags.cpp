/*
 * Refreshes named boolean flags over HTTP and hands them out as JSON. fetch_flags copies the
 * server address and install id out of the locked state, sends the request with no lock held, has
 * read_flags_reply pick out the usable booleans, and locks again to merge them before requesting a
 * save.
 */
#include "analytics/flags.h"

#include "base/http.h"
#include "base/log.h"

namespace kobalune {

namespace {

constexpr std::chrono::seconds FlagsTimeLimit { 8 };
// A flag reply is a small object; anything far larger is not one.
constexpr uint64_t MaxFlagsReplyBytes = 1024 * 1024;

} // namespace

OrderedJson flags_json(Core& core)
{
    // The copy lets the JSON be built after the lock is released.
    auto flags = core.state.with_locked([](CoreState& state) { return state.flags; });
    OrderedJson out = OrderedJson::object();
    for (auto& [name, value] : flags)
        out[name] = value;
    return out;
}

std::optional<std::map<std::string, bool>> read_flags_reply(std::string_view body)
{
    auto document = JsonDocument::parse(body);
    if (document.is_error() || !document->root().is_object())
        return std::nullopt;
    auto member = document->root().find("flags");
    if (member == document->root().end() || !member->is_object())
        return std::nullopt;
    std::map<std::string, bool> flags;
    for (auto it = member->begin(); it != member->end(); ++it) {
        // Other types are skipped without rejecting the reply: {"a":true,"b":1} yields only a. An
        // empty "flags" object yields an empty map, not nullopt, so fetch_flags still saves and
        // logs.
        if (it.value().is_boolean())
            flags[it.key()] = it.value().get<bool>();
    }
    return flags;
}

void fetch_flags(Core& core)
{
    auto [api_base_url, install_id] = core.state.with_locked([](CoreState& state) {
        return std::make_pair(state.settings.api_base_url, state.install_id);
    });

    HttpRequest request;
    request.url = api_base_url + "/api/v1/flags";
    // An install id that is not a valid header value fails the request here,
    // before anything is sent.
    request.headers.emplace_back("x-kobalune-install", install_id);
    request.timeout = FlagsTimeLimit;
    request.max_body_bytes = MaxFlagsReplyBytes;

    auto response = http_request(request);
    if (response.is_error()) {
        log("flags: API unreachable, using cached/default flags");
        return;
    }
    if (response->status < 200 || response->status > 299)
        return;
    auto flags = read_flags_reply(response->body);
    if (!flags)
        return;

    // Merges into the map as it is now, since it may have changed during the request.
    core.state.with_locked([&](CoreState& state) {
        for (auto& [name, value] : *flags)
            state.flags[name] = value;
    });
    core.request_save("flags");
    log("flags refreshed");
}

} // namespace kobalune
