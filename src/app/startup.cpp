#include "app/startup.h"

#include "core/log.h"
#include "ops/library_window.h"
#include "threads/pools.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

namespace kobalune {

namespace {

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

void start_quit_after(App& app, uint64_t seconds)
{
    auto started = start_named_thread("kobalune-quit", [&app, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max())));
        log("KOBALUNE_DEBUG_QUIT_AFTER \u2192 quitting");
        app.shell.request_exit(0);
    });
    if (started.is_error())
        log("KOBALUNE_DEBUG_QUIT_AFTER: {}", started.error().message);
}

} // namespace

std::optional<uint64_t> parse_debug_seconds(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void startup_pass_task(App& app, bool had_deep_link, bool autostarted)
{
    if (auto quit_after = env("KOBALUNE_DEBUG_QUIT_AFTER")) {
        if (auto seconds = parse_debug_seconds(*quit_after))
            start_quit_after(app, *seconds);
    }

    auto [first_run, overlay_count] = app.state().state.with_locked([](CoreState& state) {
        return std::make_pair(state.first_run, state.overlays.size());
    });
    if (!had_deep_link && (first_run || (overlay_count == 0 && !autostarted)))
        open_library(app);
}

} // namespace kobalune
