#include "library_window/library_window.h"

#include "model/events.h"
#include "base/log.h"
#include "base/text.h"
#include "base/pools.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kobalune {

namespace {

constexpr auto ReadyAfterLoad = std::chrono::milliseconds(1500);
constexpr auto ReadyAfterStateRequest = std::chrono::milliseconds(400);
constexpr size_t MaxViewChars = 200;

std::mutex& open_library_lock()
{
    static std::mutex lock;
    return lock;
}

// A page whose web process died is loaded again in the same window, and it
// is not ready until it has loaded and asked for the state anew. A readiness
// wait that the dead page started must then not flush the queue into the new
// page while it loads: each wait carries the count of dead pages it started
// under, and stands down when that count has moved on. The count belongs to
// the program state it guards, as the pending fallbacks below do.
std::mutex& page_ends_lock()
{
    static std::mutex lock;
    return lock;
}

std::map<const Core*, uint64_t>& page_ends()
{
    static std::map<const Core*, uint64_t> counts;
    return counts;
}

uint64_t library_page_ends(const Core& core)
{
    std::lock_guard lock(page_ends_lock());
    auto it = page_ends().find(&core);
    return it == page_ends().end() ? 0 : it->second;
}

/// Flushes the queue unless the page that started the wait has died since.
void flush_for_page(App& app, uint64_t page)
{
    if (library_page_ends(app.state()) == page)
        flush_library_queue(app);
}

void start_ready_timer(App& app, std::chrono::milliseconds delay)
{
    uint64_t page = library_page_ends(app.state());
    auto started = start_named_thread("kobalune-ready", [&app, delay, page] {
        std::this_thread::sleep_for(delay);
        flush_for_page(app, page);
    });
    if (started.is_error())
        log("could not start the library readiness timer: {}", started.error().message);
}

} // namespace

void open_library(App& app, std::optional<std::string> view)
{
    bool created = false;
    {
        std::lock_guard lock(open_library_lock());
        if (app.shell.has_window(LibraryLabel)) {
            // Each step is worth trying even when the one before it failed.
            log_if_error(app.shell.unminimize_window(std::string(LibraryLabel)), "unminimize library");
            log_if_error(app.shell.show_window(std::string(LibraryLabel)), "show library");
            log_if_error(app.shell.focus_window(std::string(LibraryLabel)), "focus library");
        } else {
            app.state().state.with_locked([](CoreState& state) { state.library_ready = false; });
            platform::WindowSpec spec;
            spec.label = LibraryLabel;
            spec.page = "/index.html";
            spec.title = "Kobalune";
            spec.width = 1180;
            spec.height = 780;
            spec.min_width = 960;
            spec.min_height = 640;
            auto made = app.shell.create_window(spec);
            if (made.is_error()) {
                log("could not open library: {}", made.error().message);
            } else {
                log_if_error(app.shell.focus_window(std::string(LibraryLabel)), "focus library");
                log("library window created");
                created = true;
            }
        }
    }
    if (created)
        app.state().track("library_opened");

    if (view && !trim_white_space(*view).empty())
        emit_to_library(app, events::Navigate, Json { { "view", first_chars(*view, MaxViewChars) } });
}

void emit_to_library(App& app, std::string event, Json payload)
{
    // The check and the queueing happen under one lock, so an event can never
    // slip between a flush and the ready flag. A ready page gets the event
    // posted while the lock is held: posting does not block, and the main
    // loop keeps the order in which events were posted.
    app.state().state.with_locked([&](CoreState& state) {
        if (state.library_ready && app.shell.has_window(LibraryLabel)) {
            app.shell.emit_to(std::string(LibraryLabel), std::move(event), to_compact_text(payload));
            return;
        }
        state.pending_library_events.emplace_back(std::move(event), std::move(payload));
    });
}

void flush_library_queue(App& app)
{
    app.state().state.with_locked([&](CoreState& state) {
        state.library_ready = true;
        auto events = std::move(state.pending_library_events);
        state.pending_library_events.clear();
        // Posted under the lock so that a direct send that follows the flag
        // cannot overtake the queued events. Without a window they are lost.
        for (auto& [event, payload] : events)
            app.shell.emit_to(std::string(LibraryLabel), std::move(event), to_compact_text(payload));
    });
}

void on_window_event(App& app, const std::string& label, platform::WindowEvent event)
{
    if (label != LibraryLabel)
        return;
    if (event == platform::WindowEvent::Destroyed) {
        app.state().state.with_locked([](CoreState& state) { state.library_ready = false; });
        return;
    }
    if (event == platform::WindowEvent::PageProcessEnded) {
        // The page and what it was sent are gone; the one loaded next gets
        // the events from now on once it is ready, as a new window's would.
        {
            std::lock_guard lock(page_ends_lock());
            ++page_ends()[&app.state()];
        }
        app.state().state.with_locked([](CoreState& state) { state.library_ready = false; });
        return;
    }
    // The page has finished loading: it is ready a little later even if it
    // never asks for the state. A started load changes nothing.
    if (event == platform::WindowEvent::LoadFinished)
        start_ready_timer(app, ReadyAfterLoad);
}

void start_library_ready_fallback(App& app)
{
    // One pending fallback at a time: a page that asks for the state several
    // times before it is ready gets one flush, not a thread per call. The
    // flag belongs to the program state it flushes, so that one App's
    // pending wait never swallows another's.
    static std::mutex pending_lock;
    static std::set<const Core*> pending;
    const Core* core = &app.state();
    auto finish = [core] {
        std::lock_guard lock(pending_lock);
        pending.erase(core);
    };
    {
        std::lock_guard lock(pending_lock);
        if (!pending.insert(core).second)
            return;
    }
    uint64_t page = library_page_ends(*core);
    auto started = start_named_thread("kobalune-ready", [&app, finish, page] {
        std::this_thread::sleep_for(ReadyAfterStateRequest);
        finish();
        flush_for_page(app, page);
    });
    if (started.is_error()) {
        finish();
        log("could not start the library readiness timer: {}", started.error().message);
    }
}

} // namespace kobalune
