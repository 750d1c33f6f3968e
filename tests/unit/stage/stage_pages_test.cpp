// A stage's page exists only while it has something to do: on the headless
// shell, which records each web view dropped and made, a page that has had
// nothing to do for the linger goes, what shows something brings it back
// and waits for it, what only pushes state is dropped, and a page let go on
// purpose is no crash.

#include "stage/stage_pages.h"

#include "app/lifecycle.h"
#include "commands/router.h"
#include "model/events.h"
#include "overlays/broadcast.h"
#include "platform/headless/headless_shell.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kobalune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RunningShell;

constexpr char Stage[] = "stage-0-normal";

// Takes the pointer by reference and captures it so, because the shell is built with these
// handlers before SetUp has stored the app. A copy would stay null. Window events are added to the
// router's handlers so that the app's lifecycle code hears of them.
platform::ShellHandlers stage_handlers(App*& app)
{
    platform::ShellHandlers handlers = testing::router_handlers(app);
    handlers.on_window_event = [&app](const std::string& label, platform::WindowEvent event) { on_shell_window_event(*app, label, event); };
    return handlers;
}

// The linger is never waited out: tests pass time points ahead of the real clock to
// update_stage_pages. Passes must be given in rising order for the linger between them to mean
// anything.
class StagePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_running = std::make_unique<RunningShell>(stage_handlers(m_app));
        m_app = &m_running->app();
        // The library window keeps the loop going whatever the stages do.
        ASSERT_FALSE(shell().create_window({ "library", "/index.html", "Kobalune", 800, 600, 0, 0 }).is_error());
        DisplayInfo display;
        display.id = "D";
        display.name = "Display";
        display.work_rect = display.monitor_rect = { 0, 0, 800, 600 };
        display.work_area = { 0, 0, 800, 600 };
        OverlayInstance pet;
        pet.id = "p";
        pet.source.asset_id = "asset";
        pet.source.slug = "slug";
        pet.source.asset_type = "svg";
        pet.source.origin = "builtin";
        pet.source.character = Json::object();
        pet.display_id = "D";
        pet.pet_mode = true;
        pet.size = 100;
        core().state.with_locked([&](CoreState& state) {
            state.displays = { display };
            state.overlays = { pet };
        });
        // The broadcast creates the stage's window for the display that has an overlay; the tests
        // rely on that window being there from the start.
        broadcast(app(), false);
        ASSERT_TRUE(shell().window(Stage));
    }

    App& app() { return *m_app; }
    Core& core() { return m_app->state(); }
    platform::HeadlessShell& shell() { return m_running->shell(); }

    StageRuntime runtime()
    {
        // Returns a copy made under the lock, so a test must call again after each action to see
        // its effect. A stage missing from the registry throws.
        return core().stage_registry.with_locked([](auto& registry) { return registry.at(Stage); });
    }

    /// Play mode, with the stage's characters run by the backend.
    void play_in_backend()
    {
        // This fixture sets up no cast, so the flag is written straight into the registry, once
        // the broadcast of the new mode is done.
        core().state.with_locked([](CoreState& state) { state.mode = Mode::Play; });
        broadcast(app(), false);
        core().stage_registry.with_locked([](auto& registry) { registry.at(Stage).cast_in_backend = true; });
    }

    /// Plays until the linger is over and the page has gone.
    void unload()
    {
        play_in_backend();
        // Past the time of any text handed to the page before.
        auto idle = std::chrono::steady_clock::now() + StagePageLinger;
        // Two passes are needed. The first finds the page with nothing to do and starts the
        // linger; the second, exactly one linger later, lets it go. A single late pass would only
        // start the wait.
        update_stage_pages(app(), idle);
        update_stage_pages(app(), idle + StagePageLinger);
        shell().wait_idle();
        ASSERT_FALSE(shell().window(Stage)->page_loaded);
        // Clears the events received so far, so that what a caller reads afterwards was sent after
        // the page had gone.
        shell().take_events(Stage);
    }

    std::vector<std::string> event_names()
    {
        std::vector<std::string> names;
        for (auto& event : shell().events(Stage))
            names.push_back(event.event);
        return names;
    }

    std::unique_ptr<RunningShell> m_running;
    App* m_app { nullptr };
};

TEST(StagePageNeed, WhatKeepsAPage)
{
    // One time for all cases, so that the case on the boundary compares equal times.
    auto now = std::chrono::steady_clock::now();
    StageRuntime backend;
    backend.cast_in_backend = true;
    StageRuntime in_page;
    StageRuntime with_ui = backend;
    with_ui.has_ui = true;
    StageRuntime holding = backend;
    holding.held_events.push_back({ events::Tip, "{}" });
    StageRuntime busy = backend;
    busy.page_busy_until = now + 1s;
    StageRuntime was_busy = backend;
    // A busy time equal to now is already over; the page is held only while that time lies ahead.
    was_busy.page_busy_until = now;

    struct Case {
        const char* name;
        const StageRuntime& stage;
        Mode mode;
        std::optional<std::string_view> need;
    };
    // The last row is the plain backend stage in play mode, which needs no page. The reasons are
    // compared word for word, and "edit mode" also turns up in the log line about loading a page
    // again.
    const Case cases[] = {
        { "edit mode", backend, Mode::Edit, "edit mode" },
        { "the page runs the characters", in_page, Mode::Play, "its characters run in the page" },
        { "the break bubble shows", with_ui, Mode::Play, "its interface shows" },
        { "an event waits for it", holding, Mode::Play, "a text it shows" },
        { "a text was handed to it", busy, Mode::Play, "a text it shows" },
        { "the text's time is over", was_busy, Mode::Play, std::nullopt },
        { "nothing to do", backend, Mode::Play, std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(stage_page_need(c.stage, c.mode, now), c.need) << c.name;
}

TEST_F(StagePages, APageWithNothingToDoGoesAfterTheLingerAndEditModeBringsItBack)
{
    LogCapture log;
    play_in_backend();
    // Puts a click area in place first, so that finding none after the unload proves it was
    // cleared.
    core().stage_registry.with_locked([](auto& registry) {
        registry.at(Stage).hit_rects = { HitRect { "p", 0, 0, 100, 100 } };
    });
    auto now = std::chrono::steady_clock::now();
    // Starts the linger. One second short of its end the page is still there; at exactly its end
    // the page goes.
    update_stage_pages(app(), now);
    update_stage_pages(app(), now + StagePageLinger - 1s);
    shell().wait_idle();
    EXPECT_TRUE(shell().window(Stage)->page_loaded) << "the mode's toast plays out first";

    update_stage_pages(app(), now + StagePageLinger);
    shell().wait_idle();
    auto window = shell().window(Stage);
    EXPECT_FALSE(window->page_loaded);
    EXPECT_EQ(window->views_dropped, 1);
    EXPECT_TRUE(window->shown) << "the window itself stays";
    EXPECT_EQ(runtime().page, StagePageState::Unloaded);
    EXPECT_TRUE(runtime().hit_rects.empty()) << "nothing is left to take clicks";
    EXPECT_TRUE(log.contains("stage stage-0-normal: page unloaded (nothing for it to do)"));
    EXPECT_FALSE(log.contains("web process of")) << "a page let go is no crash";
    // A call of the dropped page that was on its way reports boxes nothing draws.
    shell().page_call(Stage, "stage_set_hit_rects", R"({"rects":[["ui:break",0,0,10,10]]})").get();
    EXPECT_TRUE(runtime().hit_rects.empty());
    EXPECT_FALSE(runtime().has_ui);

    // Later passes leave it so.
    update_stage_pages(app(), now + 10 * StagePageLinger);
    shell().wait_idle();
    EXPECT_EQ(shell().window(Stage)->views_dropped, 1);

    core().state.with_locked([](CoreState& state) { state.mode = Mode::Edit; });
    // Publishing the mode is enough to load the page; no pass of update_stage_pages is needed.
    broadcast(app(), false);
    shell().wait_idle();
    window = shell().window(Stage);
    EXPECT_TRUE(window->page_loaded);
    EXPECT_EQ(window->views_created, 1);
    // A view made anew is counted apart from a reload after a crash, so this count stays at 0.
    EXPECT_EQ(window->reloads, 0);
    // The page counts as loading until it calls stage_ready, even though its view is already
    // there.
    EXPECT_EQ(runtime().page, StagePageState::Loading);
    EXPECT_TRUE(log.contains("stage stage-0-normal: page loaded again (edit mode)"));

    // The new page shows the change of mode, as the one it replaces would have; once.
    auto first = Json::parse(shell().page_call(Stage, "stage_ready").get().payload);
    EXPECT_EQ(runtime().page, StagePageState::Ready);
    EXPECT_EQ(first.value("modeToast", false), true);
    auto again = Json::parse(shell().page_call(Stage, "stage_ready").get().payload);
    EXPECT_FALSE(again.contains("modeToast"));
}

TEST_F(StagePages, WhatShowsSomethingLoadsThePageAndWhatPushesStateIsDropped)
{
    struct Case {
        const char* event;
        bool loads;
    };
    const Case cases[] = {
        { events::StageUpdate, false },
        { events::Cursor, false },
        { events::Env, false },
        { events::Platforms, false },
        { events::Tip, true },
        { events::BreakReminder, true },
        { events::CustomSize, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.event);
        // Each case starts from an unloaded page, since the cases that load one leave it there.
        // The count of views is read afterwards because it keeps growing over the loop.
        unload();
        int created = shell().window(Stage)->views_created;
        emit_to_stage(app(), Stage, c.event, R"({"overlayId":"p"})");
        shell().wait_idle();
        auto window = shell().window(Stage);
        EXPECT_EQ(window->page_loaded, c.loads);
        EXPECT_EQ(window->views_created, created + (c.loads ? 1 : 0));
        EXPECT_TRUE(window->events.empty()) << "nothing reaches a page before it asked for its stage";
        if (!c.loads)
            continue;
        // Asking for the stage releases the held event. It must arrive once, alone and with its
        // payload unchanged.
        shell().page_call(Stage, "stage_ready").get();
        shell().wait_idle();
        EXPECT_EQ(event_names(), (std::vector<std::string> { c.event }));
        EXPECT_EQ(shell().events(Stage).at(0).payload, R"({"overlayId":"p"})");
        // The text gets its time before the page may go again.
        update_stage_pages(app(), std::chrono::steady_clock::now() + 1s);
        shell().wait_idle();
        EXPECT_TRUE(shell().window(Stage)->page_loaded);
    }
}

TEST_F(StagePages, AWindowsFirstPageAndOneLoadedAfterACrashGetWhatShowsOnceTheyAskForTheirStage)
{
    // A slow start: the first tip comes before the new window's page listens.
    struct Case {
        const char* name;
        bool after_crash;
    };
    // Both cases use one window. The first leaves its page ready, which the second needs: ending
    // the process of a ready page has to put it back to loading, or the tip would go out before
    // the new page listens.
    for (const Case& c : { Case { "the first page", false }, Case { "after its web process ended", true } }) {
        SCOPED_TRACE(c.name);
        if (c.after_crash) {
            shell().page_call(Stage, "stage_ready").get();
            shell().wait_idle();
            shell().end_web_process(Stage);
            shell().wait_idle();
        }
        shell().take_events(Stage);
        emit_to_stage(app(), Stage, events::Tip, R"({"overlayId":"p","text":"hi"})");
        shell().wait_idle();
        auto early = event_names();
        // Only tips are counted, as other events may reach a loading page.
        EXPECT_EQ(std::count(early.begin(), early.end(), events::Tip), 0) << "nothing that shows reaches a page before it asked for its stage";
        EXPECT_EQ(runtime().page, StagePageState::Loading);
        shell().page_call(Stage, "stage_ready").get();
        shell().wait_idle();
        auto names = event_names();
        EXPECT_EQ(std::count(names.begin(), names.end(), events::Tip), 1);
        EXPECT_EQ(runtime().page, StagePageState::Ready);
    }
}

TEST_F(StagePages, EventsSentWhileThePageLoadsWaitForItInOrder)
{
    LogCapture log;
    unload();
    // This event starts the load, which is why the log names it. The custom size then finds a page
    // already loading and only joins the queue, so there is one new view.
    emit_to_stage(app(), Stage, events::BreakReminder, R"({"kind":"eyes"})");
    emit_to_stage(app(), Stage, events::Cursor, R"({"x":1,"y":2})");
    emit_to_stage(app(), Stage, events::CustomSize, R"({"overlayId":"p"})");
    shell().wait_idle();
    EXPECT_EQ(shell().window(Stage)->views_created, 1) << "one new view for both";
    EXPECT_TRUE(log.contains("stage stage-0-normal: page loaded again (for kobalune://break-reminder)"));

    shell().page_call(Stage, "stage_ready").get();
    shell().wait_idle();
    auto names = event_names();
    std::erase(names, events::Cursor); // a push to the loaded page may go out as before
    EXPECT_EQ(names, (std::vector<std::string> { events::BreakReminder, events::CustomSize }));
    // An event left in the queue would count as a text to show and keep the page from going.
    EXPECT_TRUE(runtime().held_events.empty());

    // Once ready, what shows something goes out at once.
    shell().take_events(Stage);
    emit_to_stage(app(), Stage, events::Tip, R"({"overlayId":"p","text":"hi"})");
    shell().wait_idle();
    EXPECT_EQ(event_names(), (std::vector<std::string> { events::Tip }));

    // While its interface shows, the page stays.
    core().stage_registry.with_locked([](auto& registry) { registry.at(Stage).has_ui = true; });
    // Far enough ahead that the time given to the tip is over. Without the interface these two
    // passes would let the page go, just as they do in unload().
    auto later = std::chrono::steady_clock::now() + 10 * StagePageLinger;
    update_stage_pages(app(), later);
    update_stage_pages(app(), later + 2 * StagePageLinger);
    shell().wait_idle();
    EXPECT_TRUE(shell().window(Stage)->page_loaded);
}

TEST_F(StagePages, AReloadedPageCountsItsCrashesAfresh)
{
    LogCapture log;
    // Two ends of the process give two reloads, which leaves the count of crashes one short of the
    // three that would stop the reloading.
    shell().end_web_process(Stage);
    shell().end_web_process(Stage);
    shell().wait_idle();
    EXPECT_EQ(shell().window(Stage)->reloads, 2);

    unload();
    // A late word of the dropped view's process changes nothing.
    shell().end_web_process(Stage);
    shell().wait_idle();
    EXPECT_EQ(shell().window(Stage)->reloads, 2);
    EXPECT_FALSE(shell().window(Stage)->page_loaded);

    emit_to_stage(app(), Stage, events::BreakReminder, "{}");
    shell().wait_idle();
    ASSERT_TRUE(shell().window(Stage)->page_loaded);
    shell().end_web_process(Stage);
    shell().end_web_process(Stage);
    shell().wait_idle();
    // The window's reloads add up over both views, 2 and 2, while the count that stops reloading
    // began again with the new view.
    EXPECT_EQ(shell().window(Stage)->reloads, 4) << "two ends of the new view's process are not three";
    EXPECT_FALSE(log.contains("is not reloaded again"));
    auto lines = log.lines();
    // Five ends were sent and four are logged: the one for the dropped view leaves no line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& line) { return line.find("web process of stage-0-normal") != std::string::npos; }), 4);
}

} // namespace
} // namespace kobalune
