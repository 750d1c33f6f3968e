/*
 * Drives a running app through its shell with window closes, exit requests, a failed window
 * creation and dead web processes, then checks the windows, events, log lines and shared state
 * that result. The tests with a window or an exit start a RunningShell with handlers that forward
 * shell events to the app. Shell actions are followed by wait_idle before most results are read,
 * because their handling need not be finished when the call returns. Events for the library window
 * queue in the app until flush_library_queue or a reloaded page makes it ready. One test stands
 * apart and only parses text into seconds.
 */
#include "app/lifecycle.h"
#include "app/startup.h"
#include "library_window/library_window.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::RunningShell;

// Takes the pointer by reference because the handlers must exist before RunningShell can create
// the app they serve. Each handler reads the pointer when its event arrives, so the caller sets it
// right after construction. The variable must outlive the shell, so it is declared first and
// destroyed last.
platform::ShellHandlers lifecycle_handlers(App*& app)
{
    platform::ShellHandlers handlers;
    handlers.on_run_event = [&app](platform::RunEvent& event) { on_run_event(*app, event); };
    handlers.on_window_event = [&app](const std::string& label, platform::WindowEvent event) { on_shell_window_event(*app, label, event); };
    return handlers;
}

TEST(Lifecycle, ClosingTheLastWindowKeepsTheProgramRunning)
{
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    open_library(*app);
    ASSERT_TRUE(running.shell().has_window("library"));

    running.shell().user_closes("library");
    // The close is handled by the loop, so the window is looked for only after the loop has
    // settled.
    running.shell().wait_idle();
    EXPECT_FALSE(running.shell().has_window("library"));
    // The loop still runs: a new window can be opened and answers.
    open_library(*app);
    EXPECT_TRUE(running.shell().has_window("library"));
    EXPECT_EQ(running.stop(0), 0);
}

TEST(Lifecycle, TheExitSequenceRunsOnceAndEndsWithBye)
{
    // Declared before the shell so that it is still capturing when the loop has stopped and "bye"
    // is looked for.
    LogCapture log;
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    // Two requests are followed by stop, so the exit is asked for more than once, yet the log may
    // hold a single "bye".
    running.shell().request_exit(0);
    running.shell().request_exit(0);
    EXPECT_EQ(running.stop(0), 0);

    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bye");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("bye")), 1);
    EXPECT_TRUE(app->core->quitting.load());
    // Each store must have its file on disk after the exit; the file name is printed so a failure
    // shows which one is missing.
    for (auto& store : Stores)
        EXPECT_TRUE(std::filesystem::exists(running.data_dir() / store.file)) << store.file;

    // A later exit event finds the flag set and does nothing.
    run_exit_sequence(*app);
    auto after = log.lines();
    EXPECT_EQ(std::count(after.begin(), after.end(), std::string("bye")), 1);
}

TEST(StartupPass, DebugSecondsAcceptOnlyPlainCounts)
{
    struct Case {
        const char* text;
        // An optional keeps the accepted count 0 apart from text that is refused.
        std::optional<uint64_t> value;
    };
    // One leading plus is accepted, but a minus, blanks, a unit, a fraction or an exponent are
    // not. 18446744073709551615 is the largest 64-bit value; one more must be refused instead of
    // wrapping round to 0.
    const Case cases[] = {
        { "30", 30 },
        { "+30", 30 },
        { "0", 0 },
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "++3", std::nullopt },
        { "-3", std::nullopt },
        { " 3", std::nullopt },
        { "3s", std::nullopt },
        { "1.5", std::nullopt },
        { "1e3", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(parse_debug_seconds(c.text), c.value) << '"' << c.text << '"';
}

TEST(LibraryWindow, EventsWaitUntilThePageIsReady)
{
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();

    // Queued while there is no window, and kept when a window closes unready.
    emit_to_library(*app, "kobalune://navigate", Json { { "view", "first" } });
    // The window exists from here on but its page is not ready, so this view joins the queue
    // behind "first". It is 250 characters long and arrives cut to 200.
    open_library(*app, std::string(250, 'a'));
    open_library(*app, std::string("   "));
    running.shell().wait_idle();
    EXPECT_TRUE(running.shell().events("library").empty());

    // Marks the page ready and sends the queue in the order it was filled: "first", then the cut
    // view. The view of three blanks adds nothing, so two events arrive, not three.
    flush_library_queue(*app);
    running.shell().wait_idle();
    auto events = running.shell().events("library");
    ASSERT_EQ(events.size(), 2u) << "a blank view sends nothing";
    EXPECT_EQ(events[0].payload, R"({"view":"first"})");
    EXPECT_EQ(events[1].payload, "{\"view\":\"" + std::string(200, 'a') + "\"}");

    // Once ready, an event goes straight through.
    open_library(*app, std::string("  home"));
    running.shell().wait_idle();
    // The shell's record still holds the two earlier events, so the new one is the third, at index
    // 2.
    events = running.shell().events("library");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].payload, R"({"view":"  home"})") << "the view is sent untrimmed";

    // Closing the window clears readiness; the next window starts unready.
    running.shell().user_closes("library");
    running.shell().wait_idle();
    EXPECT_FALSE(app->core->state.with_locked([](CoreState& state) { return state.library_ready; }));
}

TEST(LibraryWindow, ViewsAreCutByCharactersNotBytes)
{
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    std::string view;
    // Each "ğ" takes two bytes in UTF-8, so the view is 250 characters in 500 bytes. Cutting to
    // 200 characters leaves 400 bytes; a cut at 200 bytes would leave only 100 characters.
    for (int i = 0; i < 250; ++i)
        view += "ğ";
    open_library(*app, view);
    flush_library_queue(*app);
    running.shell().wait_idle();
    auto events = running.shell().events("library");
    ASSERT_EQ(events.size(), 1u);
    auto parsed = JsonDocument::parse(events[0].payload);
    ASSERT_FALSE(parsed.is_error());
    EXPECT_EQ(parsed->root().at("view").get<std::string>().size(), 400u) << "200 two-byte characters";
}

TEST(LibraryWindow, AFailedCreationIsLoggedAndTheViewStaysQueued)
{
    LogCapture log;
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    // Makes the next window creation fail, so the first open_library logs the error and leaves no
    // window, while its view "settings" stays in the queue.
    running.shell().fail_next("create_window");
    open_library(*app, std::string("settings"));
    EXPECT_TRUE(log.contains("could not open library: "));
    EXPECT_FALSE(running.shell().has_window("library"));

    // Opened without a view, so the one event that arrives can only be the "settings" kept from
    // the failed attempt.
    open_library(*app);
    flush_library_queue(*app);
    running.shell().wait_idle();
    auto events = running.shell().events("library");
    ASSERT_EQ(events.size(), 1u) << "the next window gets the view";
    EXPECT_EQ(events[0].payload, R"({"view":"settings"})");
}

// Reads the flag under the state's lock and returns a copy, so the caller holds no lock
// afterwards.
bool is_library_ready(App& app)
{
    return app.core->state.with_locked([](CoreState& state) { return state.library_ready; });
}

TEST(LibraryWindow, APageWhoseProcessDiedIsLoadedAgainAndGetsTheEventsWhenReady)
{
    LogCapture log;
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    open_library(*app);
    // The page is made ready first, so that the death of its process has a readiness to take away.
    flush_library_queue(*app);
    ASSERT_TRUE(is_library_ready(*app));

    running.shell().end_web_process("library");
    running.shell().wait_idle();
    EXPECT_TRUE(log.contains("web process of library crashed; reloading its page"));
    EXPECT_EQ(running.shell().window("library")->reloads, 1);

    // The dead page got nothing: what is sent now waits for the new one,
    // which is ready a while after it has loaded.
    running.shell().take_events("library");
    emit_to_library(*app, "kobalune://navigate", Json { { "view", "settings" } });
    running.shell().wait_idle();
    EXPECT_TRUE(running.shell().events("library").empty());
    // The test does not flush the queue here. Delivery depends on the reloaded page becoming ready
    // by itself, so the check polls instead of looking once.
    ASSERT_TRUE(testing::eventually([&] { return !running.shell().events("library").empty(); }));
    auto events = running.shell().events("library");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, R"({"view":"settings"})");
    EXPECT_TRUE(is_library_ready(*app));
}

TEST(LibraryWindow, APageThatKeepsDyingIsLeftAloneAfterTheThirdTime)
{
    LogCapture log;
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    open_library(*app);
    auto give_ups = [&] {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("is not reloaded again") != std::string::npos; });
    };

    // The first two ends each bring a reload, which makes 2. The third, through the API, brings
    // none but still counts, so the limit of 3 ends within 60 s is reached and logged.
    running.shell().end_web_process("library", platform::WebProcessEnd::ExceededMemory);
    running.shell().end_web_process("library");
    running.shell().end_web_process("library", platform::WebProcessEnd::TerminatedByApi);
    running.shell().wait_idle();
    EXPECT_EQ(running.shell().window("library")->reloads, 2);
    EXPECT_TRUE(log.contains("web process of library exceeded its memory limit; reloading its page"));
    EXPECT_TRUE(log.contains("web process of library was terminated through the API; its page is not reloaded"));
    EXPECT_TRUE(log.contains("library: its web process ended 3 times within 60 s; its page is not reloaded again"));

    // A page loaded by hand (the view's own reload) that dies again is logged, not reloaded.
    running.shell().end_web_process("library");
    running.shell().wait_idle();
    EXPECT_EQ(running.shell().window("library")->reloads, 2);
    EXPECT_EQ(give_ups(), 1) << "the giving up is logged once";

    // A new window is a fresh start.
    running.shell().user_closes("library");
    running.shell().wait_idle();
    open_library(*app);
    running.shell().end_web_process("library");
    running.shell().wait_idle();
    // The count belongs to the new window, so it is 1 and not 3: neither the earlier reloads nor
    // the earlier giving up carry over.
    EXPECT_EQ(running.shell().window("library")->reloads, 1);
}

TEST(StageWindow, APageWhoseProcessDiedLosesWhatItReportedAndIsLoadedAgain)
{
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    testing::open_test_windows(*app);
    app->core->stage_registry.with_locked([](auto& registry) {
        // Each field gets a value that differs from its empty state, so that a reset the handler
        // leaves out shows up below.
        StageRuntime& stage = registry["stage-0-top"];
        stage.hit_rects = { HitRect { "ui:break", 10, 10, 200, 80 }, HitRect { "ov-1", 300, 300, 120, 120 } };
        stage.has_ui = true;
        stage.last_platforms = "[]";
        stage.last_cursor = CursorSent { CursorSent::Kind::Point, 5, 5 };
    });

    running.shell().end_web_process("stage-0-top");
    running.shell().wait_idle();
    EXPECT_EQ(running.shell().window("stage-0-top")->reloads, 1);
    app->core->stage_registry.with_locked([](auto& registry) {
        // Uses at, which does not create an entry: the stage must still be registered, with only
        // its page's reports cleared.
        const StageRuntime& stage = registry.at("stage-0-top");
        EXPECT_TRUE(stage.hit_rects.empty()) << "the dead page's boxes take no clicks";
        EXPECT_FALSE(stage.has_ui);
        EXPECT_TRUE(stage.last_platforms.empty()) << "the edges go out to the new page";
        EXPECT_EQ(stage.last_cursor.kind, CursorSent::Kind::Nothing) << "so does the pointer";
    });
    EXPECT_EQ(running.shell().window("library")->reloads, 0) << "only the stage's page died";
}

} // namespace
} // namespace kobalune
