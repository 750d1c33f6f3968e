/*
 * Takes the program from start-up to exit through the callbacks it gives the shell. The setup
 * callback loads the core into App, starts sprites, worker threads, tray and shortcuts, then
 * handles the launch links and queues the remaining start-up work. Window events and page calls
 * are forwarded, while run events either hold an exit back or start the closing sequence. App is
 * captured by reference, so it must outlive the handlers, threads and tasks that use it.
 */
#include "app/lifecycle.h"

#include "analytics/analytics.h"
#include "app/hooks.h"
#include "app/startup.h"
#include "commands/router.h"
#include "base/log.h"
#include "updates/update.h"
#include "links/deep_links.h"
#include "menus/dispatch.h"
#include "menus/shortcuts.h"
#include "menus/tray.h"
#include "library_window/library_window.h"
#include "platform/autostart.h"
#include "platform/token_protector.h"
#include "app/housekeeping.h"
#include "base/pools.h"
#include "stage/cursor.h"
#include "stage/platforms.h"
#include "stage/stage_cast.h"
#include "stage/stage_sprites.h"
#include "stage/stage_windows.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace kobalune {

platform::ShellHandlers make_shell_handlers(App& app, std::vector<std::string> argv)
{
    platform::ShellHandlers handlers;
    // The menu handler is set on the shell directly, so this call already changes the shell; the
    // other callbacks take effect only through the returned struct.
    app.shell.set_menu_handler([&app](const std::string& id) { menu_event_hook(app, id); });
    handlers.on_window_event = [&app](const std::string& label, platform::WindowEvent event) { on_shell_window_event(app, label, event); };
    handlers.invoke = [&app](platform::PageCall& call) { return invoke_handler(app, call); };
    // The closure owns the arguments, since argv ends with this call and setup runs later.
    handlers.setup = [&app, argv = std::move(argv)] { setup(app, argv); };
    handlers.on_run_event = [&app](platform::RunEvent& event) { on_run_event(app, event); };
    return handlers;
}

void on_shell_window_event(App& app, const std::string& label, platform::WindowEvent event)
{
    on_window_event(app, label, event);
    // The general handler has already run for every event; a page that ended in a window without
    // the stage prefix gets nothing more here.
    if (event == platform::WindowEvent::PageProcessEnded && label.starts_with(StageLabelPrefix))
        on_stage_page_ended(app, label);
}

void setup(App& app, const std::vector<std::string>& argv)
{
    install_app_hooks(app);
    auto data_dir = app.shell.app_data_dir();
    if (data_dir.is_error()) {
        log("app data dir: {}", data_dir.error().message);
        // _Exit runs no destructors or atexit handlers and may drop buffered output, so the reason
        // is flushed by hand. No core exists yet, so there is nothing to save.
        std::fflush(stderr);
        std::_Exit(1);
    }

    auto protector = platform::TokenProtector::for_user();
    if (protector.is_error())
        log("account: no key to protect the token with: {}", protector.error().message);
    auto core = Core::load(*data_dir, app.shell.config().version, protector.is_error() ? nullptr : *protector, [&app] { return app.shell.monitors(); });
    log("Kobalune {} starting", app.shell.config().version);
    log("data dir {}", data_dir->string());
    // Must precede the threads below: housekeeping_loop, for one, takes the core from app at once.
    // Until it is set, run_exit_sequence returns without doing anything.
    app.core = core;
    app.shell.set_asset_roots({ *data_dir / "library", *data_dir / "cache" });
    app.sprites = start_stage_sprites(app.shell, *data_dir);
    core->state.with_locked([&](CoreState& state) {
        if (app.sprites)
            state.native_sprites = app.sprites->mode();
    });
    // Where the characters are drawn natively, the backend can run them too.
    if (app.sprites) {
        StageCast::Options cast_options;
        cast_options.sprites = app.sprites;
        // Wall-clock milliseconds with the fraction kept: 1,500 microseconds after the epoch gives
        // 1.5.
        cast_options.now_ms = [] { return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) / 1000.0; };
        app.cast = std::make_shared<StageCast>(app, std::move(cast_options));
        // The cast is already in app while it starts; a failed start takes it out again, and
        // app.sprites stays set.
        if (auto started = app.cast->start(); started.is_error()) {
            log("thread kobalune-cast could not be started: {}", started.error().message);
            app.cast.reset();
        }
    }

    auto saver = start_named_thread("kobalune-saver", [core] { core->saver_loop(); });
    if (saver.is_error()) {
        // Without the saver nothing would reach the disk before exit.
        log("thread kobalune-saver could not be started: {}", saver.error().message);
    }

    // A thread that cannot be started is logged and its work left out for this run.
    auto cursor = start_named_thread("kobalune-cursor", [&app] { cursor_loop(app); });
    if (cursor.is_error())
        log("thread kobalune-cursor could not be started: {}", cursor.error().message);
    auto platforms = start_named_thread("kobalune-platforms", [&app] { platforms_loop(app); });
    if (platforms.is_error())
        log("thread kobalune-platforms could not be started: {}", platforms.error().message);

    auto housekeeping = start_named_thread("kobalune-housekeeping", [&app] { housekeeping_loop(app); });
    if (housekeeping.is_error())
        log("thread kobalune-housekeeping could not be started: {}", housekeeping.error().message);

    create_tray(app);
    register_shortcuts(app);

    auto autostart = platform::is_autostart_enabled();
    // The answer from the system replaces whatever the setting held, at every start; a failed
    // query counts as off.
    core->state.with_locked([&](CoreState& state) { state.settings.launch_at_startup = !autostart.is_error() && *autostart; });

    listen_for_new_urls([&app](const std::string& payload) { deep_link_listener(app, payload); });
    // The links of this launch: first as the deep-link facility reports
    // them, then the arguments of the scheme (a link found both ways is
    // handled once, the second arrival being a repeat).
    auto launch_urls = current_launch_urls(argv);
    handle_deep_links(app, launch_urls);
    bool had_deep_link = !launch_urls.empty();
    std::vector<std::string> link_args;
    std::copy_if(argv.begin(), argv.end(), std::back_inserter(link_args), [](const std::string& arg) { return is_deep_link_arg(arg); });
    if (!link_args.empty()) {
        handle_deep_links(app, link_args);
        had_deep_link = true;
    }
    bool autostarted = false;
    for (auto& arg : argv) {
        if (arg == "--autostart")
            autostarted = true;
    }

    bool first_run = core->state.with_locked([](CoreState& state) { return state.first_run; });
    if (first_run)
        core->track("app_installed");
    core->track("app_opened");
    core->track("session_start");

    // Both calls share one task, which fixes their order; the network task below goes to another
    // pool and is not ordered with either.
    app.blocking.spawn([&app, had_deep_link, autostarted] {
        // A download or an unpacked tree that an earlier run left half done;
        // swept before anything of this run can start an update.
        sweep_update_leftovers();
        startup_pass_task(app, had_deep_link, autostarted);
    });
    app.tasks.spawn([core] { startup_network_task(*core); });
}

void on_run_event(App& app, platform::RunEvent& event)
{
    switch (event.kind) {
    case platform::RunEvent::Kind::ExitRequested:
        // Closing the last window leaves the program running; only an exit
        // with a code ends it.
        if (!event.exit_code)
            event.prevent_exit = true;
        return;
    case platform::RunEvent::Kind::Exit:
        run_exit_sequence(app);
        return;
    }
}

void run_exit_sequence(App& app)
{
    if (!app.core)
        return;
    Core& core = *app.core;
    // The exchange sets the flag and returns its old value in one atomic step, so a second exit
    // event stops here. The same flag ends housekeeping_loop, which checks it after each second's
    // sleep.
    if (core.quitting.exchange(true))
        return;

    auto elapsed = std::chrono::steady_clock::now() - core.session_started_at();
    // Measured on the steady clock, so a change of the wall clock does not distort it; 90.5
    // seconds are reported as 90500.
    uint64_t duration_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    core.track("session_end", std::nullopt, Json { { "durationMs", duration_ms } });
    // Comes after session_end is tracked, so that the save can include it, and before the upload,
    // so that the save does not depend on the network.
    core.save_all();
    flush_analytics_on_exit(core);
    // Again, so that the file holds what the upload left.
    core.save_store("analytics");
    log("bye");
}

} // namespace kobalune
