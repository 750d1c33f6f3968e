/*
 * In developer builds, runs an update check and on request an installation from a thread of its
 * own, copying results and progress to the log. In other builds it does nothing.
 */
#include "updates/update.h"

#include "base/log.h"
#include "base/pools.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kobalune {

void start_debug_update(App& app, const std::string& what)
{
#ifdef KOBALUNE_DEVELOPER_BUILD
    if (what != "check" && what != "install") {
        log("KOBALUNE_DEBUG_UPDATE: expected check or install");
        return;
    }
    // The thread outlives this call, so `what` is captured by copy; `app` is a reference and must
    // outlive the thread.
    auto started = start_named_thread("kobalune-dbgupd", [&app, what] {
        UpdateInfo info = run_update_check(app);
        log("KOBALUNE_DEBUG_UPDATE: check \u2192 {}", to_compact_text(to_json(info)));
        if (what != "install")
            return;
        // The progress goes to the library window; the log gets a copy.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The installation runs as a separate task so that this thread is free to poll. The task
        // shares ownership of `done`, because the loop below may end on quitting before the task
        // stores to it.
        app.tasks.spawn([&app, done] {
            auto installed = install_update(app);
            if (installed.is_error())
                log("KOBALUNE_DEBUG_UPDATE: install \u2192 {}", installed.error().message);
            done->store(true);
        });
        std::optional<double> last;
        while (!done->load() && !app.state().quitting.load()) {
            auto progress = app.state().state.with_locked([](CoreState& state) { return state.update_info.progress; });
            // Logs only changed values; steps that pass between two polls are not seen.
            if (progress && progress != last)
                log("KOBALUNE_DEBUG_UPDATE: progress {}", *progress);
            last = progress;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    if (started.is_error())
        log("KOBALUNE_DEBUG_UPDATE: {}", started.error().message);
#else
    (void)app;
    (void)what;
#endif
}

} // namespace kobalune
