#pragma once

// Links of the program's own scheme, kobalune://{kind}/{slug}, from the
// command line of the launch, from a second start, and from the deep-link
// facility's announcements. Valid links reach the library page as
// "kobalune://deep-link"; other links of the scheme just open the library
// window. A link that arrives twice within two seconds is handled once.

#include "state/app.h"
#include "base/time.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kobalune {

/// A validated link.
struct DeepLink {
    std::string kind; ///< "scene", "add" or "gif"
    std::string slug;

    bool operator==(const DeepLink&) const = default;
};

/// Whether a text, lower-cased in ASCII, begins with "kobalune://".
bool is_deep_link_arg(std::string_view text);

/// The link a text stands for, when it is a valid one: trimmed, parsed as a
/// URL of the scheme with a host, the kind known and the slug following the
/// kind's rule.
std::optional<DeepLink> validate_deep_link(std::string_view text);

/// The keys handled in the last two seconds, behind a lock of their own.
class RecentlyHandled {
public:
    using Clock = std::function<SteadyTime()>;
    explicit RecentlyHandled(Clock clock = nullptr);

    /// Purges the keys that are two seconds old or older, then answers
    /// whether the key is there; when it is not, it is added with the current time.
    bool check(const std::string& key);

private:
    Clock m_clock;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, SteadyTime>> m_entries;
};

/// The process's list.
bool recently_handled(const std::string& key);

/// Validates and dispatches each text in order; never fails, never waits.
void handle_deep_links(App& app, const std::vector<std::string>& texts);
/// The same, against a given list (tests inject a clock through it).
void handle_deep_links(App& app, const std::vector<std::string>& texts, RecentlyHandled& recent);

/// On the blocking pool: opens the library window, then hands the page the
/// link (held until the page is ready).
void deliver_deep_link(App& app, const std::string& kind, const std::string& slug);

/// The listener of "deep-link://new-url": a JSON array of URL texts, else ignored.
void deep_link_listener(App& app, std::string_view payload_json);

/// A second start of the program handed over its arguments (the program path
/// included) and working folder (unused).
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The deep-link facility. On Linux the desktop starts the program with the
// link as an argument (the packaged .desktop file registers the scheme), so
// the links of a launch are the scheme's arguments, and a second start's
// arguments are announced as "deep-link://new-url".

/// Registers the listener for "deep-link://new-url" (the one listener; a later call replaces it).
void listen_for_new_urls(std::function<void(const std::string& payload_json)> listener);
/// The URLs of the current launch: the arguments that parse as URLs of the
/// scheme, in their re-written form.
std::vector<std::string> current_launch_urls(const std::vector<std::string>& args);
/// Gives the facility a second start's arguments; when they hold links of
/// the scheme it announces them to the listener.
void deep_link_facility_take_args(const std::vector<std::string>& args);

} // namespace kobalune
