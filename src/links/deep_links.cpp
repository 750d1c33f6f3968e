/*
 * Turns link texts into events for the library page, or into a plain request to show its window.
 * Arguments of a second start go both to the registered listener and straight to
 * handle_deep_links, while deep_link_listener feeds announced JSON into the same function. There
 * each text is validated, checked against a list of recent keys and, if new, delivered from the
 * blocking pool. The process-wide list is shared by these routes, so a link that comes in by both
 * is delivered once.
 */
#include "links/deep_links.h"

#include "model/events.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "menus/tray.h"
#include "library_window/library_window.h"

#include <algorithm>
#include <chrono>

namespace kobalune {

namespace {

constexpr auto RepeatWindow = std::chrono::seconds(2);

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool slug_follows_rule(std::string_view kind, std::string_view slug)
{
    auto all_of = [&](auto allowed) { return std::all_of(slug.begin(), slug.end(), allowed); };
    if (kind == "scene" || kind == "add") {
        return slug.size() >= 1 && slug.size() <= 80 && all_of([](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    }
    if (kind == "gif") {
        return slug.size() >= 5 && slug.size() <= 40 && all_of([](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    }
    return false;
}

std::mutex s_listener_mutex;
std::function<void(const std::string&)> s_new_url_listener;

} // namespace

bool is_deep_link_arg(std::string_view text)
{
    // The prefix is 11 characters long; a shorter text yields a shorter piece and simply does not
    // match.
    return ascii_lower(text.substr(0, 11)) == "kobalune://";
}

std::optional<DeepLink> validate_deep_link(std::string_view text)
{
    auto url = parse_url(trim_white_space(text));
    if (url.is_error() || url->scheme != "kobalune" || !url->host)
        return std::nullopt;
    std::string kind = ascii_lower(*url->host);
    std::string_view path = url->path;
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    // The whole remaining path must be the slug, so an inner slash fails the rule. Only the kind
    // is lower-cased: a gif slug keeps its case, while a capital in a scene or add slug is
    // refused.
    if (!slug_follows_rule(kind, path))
        return std::nullopt;
    return DeepLink { kind, std::string(path) };
}

RecentlyHandled::RecentlyHandled(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

bool RecentlyHandled::check(const std::string& key)
{
    // One lock spans the purge, the search and the insertion, so of two threads bringing the same
    // new key just one gets false.
    std::lock_guard lock(m_mutex);
    SteadyTime now = m_clock();
    std::erase_if(m_entries, [&](auto& entry) { return now - entry.second >= RepeatWindow; });
    // A repeat does not renew the stored time: with the same key at 0, 1 and 2 seconds, the second
    // is dropped and the third is handled again.
    for (auto& [known, added] : m_entries) {
        if (known == key)
            return true;
    }
    m_entries.emplace_back(key, now);
    return false;
}

static RecentlyHandled& process_recent_list()
{
    static RecentlyHandled list;
    return list;
}

bool recently_handled(const std::string& key)
{
    return process_recent_list().check(key);
}

void handle_deep_links(App& app, const std::vector<std::string>& texts)
{
    handle_deep_links(app, texts, process_recent_list());
}

void handle_deep_links(App& app, const std::vector<std::string>& texts, RecentlyHandled& recent)
{
    for (auto& text : texts) {
        if (auto link = validate_deep_link(text)) {
            if (recent.check(link->kind + "/" + link->slug))
                continue;
            log("deep link {}/{}", link->kind, link->slug);
            // The link is copied because the task may run after this loop has moved on; app is
            // held by reference and must outlive the task.
            app.blocking.spawn([&app, link = *link] { deliver_deep_link(app, link.kind, link.slug); });
            continue;
        }
        // The check comes last because it records the key, which must happen only for texts of
        // this scheme. All such texts share the key "open", so several in a row open the window
        // once; it cannot clash with a link's key, which contains a slash.
        if (ascii_lower(text).starts_with("kobalune:") && !recent.check("open")) {
            log("deep link {} \u2192 open library", text);
            show_library_task(app);
        }
    }
}

void deliver_deep_link(App& app, const std::string& kind, const std::string& slug)
{
    // Creating the window clears the ready flag, so the event sent next is queued until the page's
    // queue is flushed.
    open_library(app);
    emit_to_library(app, events::DeepLink, Json { { "kind", kind }, { "slug", slug } });
}

void deep_link_listener(App& app, std::string_view payload_json)
{
    auto document = JsonDocument::parse(payload_json);
    if (document.is_error() || !document->root().is_array())
        return;
    std::vector<std::string> urls;
    for (auto& value : document->root()) {
        // One bad value drops the whole array, since nothing is handled until every entry has been
        // parsed.
        if (!value.is_string())
            return;
        auto url = parse_url(value.get<std::string>());
        if (url.is_error())
            return;
        urls.push_back(url->href());
    }
    handle_deep_links(app, urls);
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&)
{
    deep_link_facility_take_args(args);
    std::vector<std::string> links;
    std::copy_if(args.begin(), args.end(), std::back_inserter(links), [](const std::string& arg) { return is_deep_link_arg(arg); });
    if (links.empty()) {
        show_library_task(app);
        return;
    }
    handle_deep_links(app, links);
}

void listen_for_new_urls(std::function<void(const std::string& payload_json)> listener)
{
    std::lock_guard lock(s_listener_mutex);
    s_new_url_listener = std::move(listener);
}

std::vector<std::string> current_launch_urls(const std::vector<std::string>& args)
{
    std::vector<std::string> urls;
    for (auto& arg : args) {
        auto url = parse_url(trim_white_space(arg));
        // The program path among the arguments needs no special treatment, as it is not a URL of
        // this scheme.
        if (!url.is_error() && url->scheme == "kobalune")
            urls.push_back(url->href());
    }
    return urls;
}

void deep_link_facility_take_args(const std::vector<std::string>& args)
{
    auto urls = current_launch_urls(args);
    if (urls.empty())
        return;
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(s_listener_mutex);
        // Copied out so that the call happens without the lock; a listener may then register
        // another one without deadlocking.
        listener = s_new_url_listener;
    }
    if (listener)
        listener(to_compact_text(Json(urls)));
}

} // namespace kobalune
