#include "app/lifecycle.h"
#include "app/startup.h"
#include "library_window/library_window.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::RunningShell;

platform::ShellHandlers lifecycle_handlers(App*& app)
{
    platform::ShellHandlers handlers;
    handlers.on_run_event = [&app](platform::RunEvent& event) { on_run_event(*app, event); };
    handlers.on_window_event = [&app](const std::string& label, platform::WindowEvent event) { on_window_event(*app, label, event); };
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
    running.shell().wait_idle();
    EXPECT_FALSE(running.shell().has_window("library"));
    // The loop still runs: a new window can be opened and answers.
    open_library(*app);
    EXPECT_TRUE(running.shell().has_window("library"));
    EXPECT_EQ(running.stop(0), 0);
}

TEST(Lifecycle, TheExitSequenceRunsOnceAndEndsWithBye)
{
    LogCapture log;
    App* app = nullptr;
    RunningShell running(lifecycle_handlers(app));
    app = &running.app();
    running.shell().request_exit(0);
    running.shell().request_exit(0);
    EXPECT_EQ(running.stop(0), 0);

    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bye");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("bye")), 1);
    EXPECT_TRUE(app->core->quitting.load());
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
        std::optional<uint64_t> value;
    };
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
    open_library(*app, std::string(250, 'a'));
    open_library(*app, std::string("   "));
    running.shell().wait_idle();
    EXPECT_TRUE(running.shell().events("library").empty());

    flush_library_queue(*app);
    running.shell().wait_idle();
    auto events = running.shell().events("library");
    ASSERT_EQ(events.size(), 2u) << "a blank view sends nothing";
    EXPECT_EQ(events[0].payload, R"({"view":"first"})");
    EXPECT_EQ(events[1].payload, "{\"view\":\"" + std::string(200, 'a') + "\"}");

    // Once ready, an event goes straight through.
    open_library(*app, std::string("  home"));
    running.shell().wait_idle();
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
    running.shell().fail_next("create_window");
    open_library(*app, std::string("settings"));
    EXPECT_TRUE(log.contains("could not open library: "));
    EXPECT_FALSE(running.shell().has_window("library"));

    open_library(*app);
    flush_library_queue(*app);
    running.shell().wait_idle();
    auto events = running.shell().events("library");
    ASSERT_EQ(events.size(), 1u) << "the next window gets the view";
    EXPECT_EQ(events[0].payload, R"({"view":"settings"})");
}

} // namespace
} // namespace kobalune
