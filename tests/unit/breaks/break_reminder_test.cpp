/*
 * Break reminders are followed from the choice of kind, speaker and text to the event that reaches
 * a stage window of a headless shell. The fixture starts an app, show() places overlays and opens
 * the stage windows, and a reminder is then triggered directly, by a page command, by the
 * housekeeping loop or by the start-up pass. The results are read back from the window's events,
 * the analytics list, the locked core state and the log. A reminder needs a character and a stage,
 * so show() comes before the trigger in the tests that expect one to appear.
 */
#include "app/startup.h"
#include "commands/router.h"
#include "breaks/break_reminder.h"
#include "state/displays.h"
#include "stage/stage_pages.h"
#include "stage/stage_windows.h"
#include "test_support.h"
#include "app/housekeeping.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::router_handlers;
using testing::RunningShell;

Json definition_with_lines(const char* lines_json)
{
    // The pieces are joined as text before parsing, so lines_json must itself be one complete JSON
    // value.
    return Json::parse(std::string(R"({"states":{},"lines":)") + lines_json + "}");
}

TEST(BreakLinesTest, ReadsOnlyTheExpectedShapes)
{
    struct Case {
        const char* definition;
        const char* lang;
        const char* kind;
        std::vector<std::string> expected;
    };
    // The lookup goes from "lines" to the language to the kind. A missing key or a wrong type at
    // one of these levels gives an empty list, not an error, and there is no fallback to another
    // language: asking for "tr" when only "en" exists finds nothing.
    const Case cases[] = {
        { R"({"lines":{"en":{"water":["a","b"]}}})", "en", "water", { "a", "b" } },
        // Non-strings are skipped; an empty string counts.
        { R"({"lines":{"en":{"water":["",3,null,"x"]}}})", "en", "water", { "", "x" } },
        { R"({"lines":{"en":{"water":["a"]}}})", "tr", "water", {} },
        { R"({"lines":{"en":{"water":"a"}}})", "en", "water", {} },
        { R"({"lines":{"en":["a"]}})", "en", "water", {} },
        { R"({"lines":["a"]})", "en", "water", {} },
        { R"({"states":{}})", "en", "water", {} },
        { R"(null)", "en", "water", {} },
        { R"("text")", "en", "water", {} },
    };
    for (auto& c : cases)
        EXPECT_EQ(break_lines(Json::parse(c.definition), c.lang, c.kind), c.expected) << c.definition;

    EXPECT_EQ(builtin_break_lines("en", "stretch").size(), 3u);
    EXPECT_EQ(builtin_break_lines("tr", "water").at(0), "Su içtin mi? \U0001F4A7");
    EXPECT_EQ(builtin_break_lines("en", "eyes"), (std::vector<std::string> { "Look 20 feet away for 20 seconds \U0001F440", "Give your eyes a break, look out the window." }));
}

// Gives each test an app of its own in a running headless shell, with helpers that set the scene
// and read back what happened. The helpers reach the core state and the analytics through their
// locks, since the shell and the timers work alongside the test.
class BreakReminderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_app is still null while the handlers are built and is set on the next line, so nothing
        // may use the app before that.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        // Display ids are numbered for the whole run; each test uses its own.
        m_display = "display-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // The default character is an empty object without lines, so such an overlay speaks the
    // built-in texts. Tests set the flags they need on the returned value.
    OverlayInstance overlay(const std::string& id, Json character = Json::object())
    {
        OverlayInstance o;
        o.id = id;
        o.display_id = m_display;
        o.source.character = std::move(character);
        return o;
    }

    /// Puts the overlays on screen and opens the stage windows of both layers.
    std::pair<std::string, std::string> show(std::vector<OverlayInstance> overlays)
    {
        // Overlays, display and stage entries change under one lock, so no other thread sees a
        // half-built scene. The labels are returned from it, and the windows are opened after the
        // lock is released.
        auto labels = m_app->state().state.with_locked([&](CoreState& state) {
            state.overlays = std::move(overlays);
            // A broadcast (the start-up pass makes one) keeps the stages of known displays.
            if (!find_display(state.displays, m_display)) {
                DisplayInfo display;
                display.id = m_display;
                state.displays.push_back(display);
            }
            auto top = stage_label(state, m_display, StageLayer::Top);
            auto normal = stage_label(state, m_display, StageLayer::Normal);
            state.stage_windows[top] = StageWindow { top, m_display, StageLayer::Top, 0, {} };
            state.stage_windows[normal] = StageWindow { normal, m_display, StageLayer::Normal, 0, {} };
            return std::make_pair(top, normal);
        });
        for (auto& label : { labels.first, labels.second }) {
            // A test may call show() several times. A window that is already open is kept together
            // with the events it has received, which is why later checks look at the last reminder
            // or at a growing count.
            if (m_running->shell().has_window(label))
                continue;
            platform::WindowSpec spec;
            spec.label = label;
            spec.page = "/stage.html";
            EXPECT_FALSE(m_app->shell.create_window(spec).is_error()) << label;
        }
        return labels;
    }

    /// The payloads of the reminders a stage window got.
    std::vector<Json> reminders(const std::string& label)
    {
        std::vector<Json> out;
        // The shell is left to go idle before its events are read. The list covers the window's
        // whole life, not just the latest trigger.
        m_running->shell().wait_idle();
        for (auto& event : m_running->shell().events(label)) {
            if (event.event == "kobalune://break-reminder")
                out.push_back(Json::parse(event.payload));
        }
        return out;
    }

    std::vector<Json> tracked(std::string_view name)
    {
        // Copies the matches out under the lock, so the caller can inspect them while the app goes
        // on recording.
        return m_app->state().analytics_state.with_locked([&](AnalyticsState& analytics) {
            std::vector<Json> found;
            for (auto& event : analytics.events) {
                // An event without a name reads as an empty string and is passed over.
                if (event.value("name", "") == name)
                    found.push_back(event);
            }
            return found;
        });
    }

    template<typename F>
    auto with_state(F&& f)
    {
        // Returns whatever the callback returns. References into the state must not outlive the
        // callback, because the lock ends with it.
        return m_app->state().state.with_locked(std::forward<F>(f));
    }

    platform::HeadlessShell::CallReply call(const std::string& window, const std::string& command, const std::string& args)
    {
        // The command's answer comes as a future. More than ten seconds without one is recorded as
        // a failure, and get() then hands over the reply.
        auto reply = m_running->shell().page_call(window, command, args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    }

    // Points into the app that m_running owns, so it is valid only as long as m_running is.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
    std::string m_display;
};

TEST_F(BreakReminderTest, ShowsTheEventToTheSpeakersStageAndResetsTheTimer)
{
    auto [top, normal] = show({ overlay("a") });
    // The counted time and the snooze start out set, so that finding them cleared at the end
    // proves the reminder did it. The locale is fixed because the labels are compared in English.
    with_state([](CoreState& state) {
        state.settings.locale = "en";
        state.active_ms = 3'000'000;
        state.snoozed_until = std::chrono::steady_clock::now() + std::chrono::hours(1);
    });
    LogCapture log;
    // The second argument tells a timed reminder (false) from a test one (true), and it is
    // recorded as "test" in the analytics event.
    ASSERT_FALSE(show_break_reminder(*m_app, false).is_error());

    auto got = reminders(normal);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(reminders(top).empty()) << "an overlay that is not always on top lives in the normal layer";
    EXPECT_EQ(got[0]["kind"], "stretch");
    EXPECT_EQ(got[0]["okLabel"], "OK");
    EXPECT_EQ(got[0]["snoozeLabel"], "Snooze 5 min");
    EXPECT_EQ(got[0]["overlayId"], "a");
    auto builtin = builtin_break_lines("en", "stretch");
    // Which of the built-in lines is picked is left open; it just has to be one of them.
    EXPECT_NE(std::find(builtin.begin(), builtin.end(), got[0]["text"].get<std::string>()), builtin.end());
    // The payload has exactly the five fields checked above: kind, both labels, overlay id and
    // text. A new field has to be added here too.
    EXPECT_EQ(got[0].size(), 5u);

    EXPECT_TRUE(log.contains("break reminder (stretch) \u2192 " + normal));
    auto shown = tracked("break_reminder_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["props"], (Json { { "kind", "stretch" }, { "test", false } }));
    with_state([](CoreState& state) {
        EXPECT_EQ(state.active_ms, 0u);
        EXPECT_FALSE(state.snoozed_until);
    });
}

TEST_F(BreakReminderTest, RotatesTheEnabledKinds)
{
    auto [top, normal] = show({ overlay("a") });
    // The three flags stand for stretch, water and eyes, in that order, as the kinds expected
    // below show.
    with_state([](CoreState& state) { state.settings.break_buddy.kinds = BreakKinds { true, false, true }; });
    std::vector<std::string> kinds;
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(show_break_reminder(*m_app, false).is_error());
    // Water joins from the counter's current value over three kinds.
    with_state([](CoreState& state) { state.settings.break_buddy.kinds.water = true; });
    ASSERT_FALSE(show_break_reminder(*m_app, false).is_error());
    for (auto& payload : reminders(normal))
        kinds.push_back(payload["kind"]);
    // The kind is the counter modulo the number of enabled kinds. Counters 0 to 3 over two kinds
    // give stretch, eyes, stretch, eyes. With water enabled, counter 4 over three kinds gives 4 %
    // 3 = 1, which is water.
    EXPECT_EQ(kinds, (std::vector<std::string> { "stretch", "eyes", "stretch", "eyes", "water" }));

    // No kind at all: a timed reminder fails and changes nothing, a test one uses all three.
    with_state([](CoreState& state) {
        state.settings.break_buddy.kinds = BreakKinds { false, false, false };
        state.active_ms = 42;
    });
    auto refused = show_break_reminder(*m_app, false);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "no reminder kinds enabled");
    // The refusal comes before the rotation moves, so the counter still stands at 5 from the five
    // reminders shown.
    with_state([](CoreState& state) {
        EXPECT_EQ(state.active_ms, 42u);
        EXPECT_EQ(state.break_kind_counter, 5u);
    });
    ASSERT_FALSE(show_break_reminder(*m_app, true).is_error());
    EXPECT_EQ(reminders(normal).back()["kind"], "eyes") << "counter 5 over three kinds";
    EXPECT_EQ(tracked("break_reminder_shown").back()["props"]["test"], true);
}

TEST_F(BreakReminderTest, PicksTheSpeakerByScore)
{
    Json with_lines = definition_with_lines(R"({"en":{"stretch":["mine"]}})");
    struct Case {
        const char* name;
        std::vector<OverlayInstance> overlays;
        const char* speaker;
    };
    // Takes the overlay by value and returns the changed copy, so the two helpers can be nested.
    auto pet = [](OverlayInstance o) {
        o.pet_mode = true;
        return o;
    };
    auto through = [](OverlayInstance o) {
        o.click_through = true;
        return o;
    };
    // Having lines outweighs pet mode, pet mode outweighs neither, and a tie goes to the later
    // overlay. The lines need not fit the reminder: the second row's is of kind water, yet an
    // overlay with only stretch lines wins. Click-through overlays are considered only when
    // nothing else is there, and then the first is taken without scoring.
    const std::vector<Case> cases = {
        { "two pets with lines: the later", { pet(overlay("a", with_lines)), pet(overlay("b", with_lines)) }, "b" },
        { "lines beat pet mode without lines", { overlay("lines", with_lines), pet(overlay("pet")) }, "lines" },
        { "pet mode beats nothing", { pet(overlay("pet")), overlay("plain") }, "pet" },
        { "equal plain ones: the later", { overlay("a"), overlay("b") }, "b" },
        { "click-through ones do not compete", { overlay("plain"), through(pet(overlay("pet", with_lines))) }, "plain" },
        { "all click-through: the first", { through(overlay("first")), through(pet(overlay("second", with_lines))) }, "first" },
    };
    // The rows share one app, so each show() replaces the previous overlays and the newest
    // reminder belongs to the current row.
    for (auto& c : cases) {
        auto [top, normal] = show(c.overlays);
        ASSERT_FALSE(show_break_reminder(*m_app, true).is_error()) << c.name;
        EXPECT_EQ(reminders(normal).back()["overlayId"], c.speaker) << c.name;
    }

    // An empty screen is an error with a message, even for a test reminder.
    show({});
    auto none = show_break_reminder(*m_app, true);
    ASSERT_TRUE(none.is_error());
    EXPECT_EQ(none.error().message, "no character on screen");
}

TEST_F(BreakReminderTest, TakesTheTextFromTheDefinitionInTheLanguage)
{
    // The definition has no English lines for stretch or eyes. The general "break" lines stand in
    // for stretch alone: eyes goes to the built-in texts although "break" has a line. In the water
    // list the number is skipped and the empty string is a real choice, so the reminder's text is
    // empty.
    Json lines = definition_with_lines(R"({"en":{"break":["take a break"],"water":["",7]},"tr":{"stretch":["esne"]}})");
    auto [top, normal] = show({ overlay("a", lines) });
    with_state([](CoreState& state) { state.settings.locale = "en"; });
    ASSERT_FALSE(show_break_reminder(*m_app, true).is_error()); // stretch: no English lines, so "break"
    ASSERT_FALSE(show_break_reminder(*m_app, true).is_error()); // water: the one empty string
    ASSERT_FALSE(show_break_reminder(*m_app, true).is_error()); // eyes: built in
    auto got = reminders(normal);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["text"], "take a break");
    EXPECT_EQ(got[1]["text"], "");
    auto eyes = builtin_break_lines("en", "eyes");
    EXPECT_NE(std::find(eyes.begin(), eyes.end(), got[2]["text"].get<std::string>()), eyes.end());

    // Anything but exactly "en" is Turkish.
    with_state([](CoreState& state) { state.settings.locale = "EN"; });
    // The fourth reminder has counter 3, and 3 % 3 = 0 is stretch again, now read from the "tr"
    // lines.
    ASSERT_FALSE(show_break_reminder(*m_app, true).is_error()); // stretch again
    auto turkish = reminders(normal).back();
    EXPECT_EQ(turkish["text"], "esne");
    EXPECT_EQ(turkish["okLabel"], "Tamam");
    EXPECT_EQ(turkish["snoozeLabel"], "5 dk ertele");
}

TEST_F(BreakReminderTest, AMissingStageChangesNothingButTheRotation)
{
    OverlayInstance on_top = overlay("a");
    on_top.always_on_top = true;
    auto [top, normal] = show({ on_top });
    // Only the top layer's entry is removed. The normal stage stays in place, so the empty list of
    // reminders below shows that there is no detour through the other layer.
    with_state([&, top = top](CoreState& state) {
        state.stage_windows.erase(top);
        state.active_ms = 5000;
    });
    auto failed = show_break_reminder(*m_app, false);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "stage not ready");
    // The kind is taken, and the counter moved to 1, before the stage is found missing. The
    // counted time is left alone, so the failure does not pass for a break that was shown.
    with_state([](CoreState& state) {
        EXPECT_EQ(state.active_ms, 5000u);
        EXPECT_EQ(state.break_kind_counter, 1u);
    });
    EXPECT_TRUE(reminders(normal).empty());
    EXPECT_TRUE(tracked("break_reminder_shown").empty());
}

TEST_F(BreakReminderTest, SnoozeClampsAndMovesTheTimer)
{
    struct Case {
        const char* args;
        double minutes;
        const char* logged;
    };
    // Minutes are held between 1 and 120, and fractions are kept: 2.5 stays 2.5 in the log, the
    // timer and the analytics, while 0 and -3 become 1.
    const Case cases[] = {
        { R"({"minutes":5})", 5, "break reminder snoozed for 5 min" },
        { R"({"minutes":0})", 1, "break reminder snoozed for 1 min" },
        { R"({"minutes":500})", 120, "break reminder snoozed for 120 min" },
        { R"({"minutes":2.5})", 2.5, "break reminder snoozed for 2.5 min" },
        { R"({"minutes":-3})", 1, "break reminder snoozed for 1 min" },
    };
    with_state([](CoreState& state) { state.settings.break_buddy.interval_min = 50; });
    for (auto& c : cases) {
        LogCapture log;
        // The command reads the clock somewhere between these two readings, so the end of the
        // snooze must lie between before + span and after + span.
        auto before = std::chrono::steady_clock::now();
        // The stage page's snooze button calls it from its own window.
        auto reply = call("stage-0-top", "break_snooze", c.args);
        auto after = std::chrono::steady_clock::now();
        ASSERT_TRUE(reply.ok) << reply.payload;
        EXPECT_EQ(reply.payload, "null");
        EXPECT_TRUE(log.contains(c.logged)) << c.args;
        with_state([&](CoreState& state) {
            // Inside the callback a failed ASSERT leaves only the callback, which is enough to
            // keep the empty optional from being read below.
            ASSERT_TRUE(state.snoozed_until) << c.args;
            // Seconds are held as a double until the cast, so 2.5 minutes becomes 150 s without
            // losing the half minute.
            auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(c.minutes * 60));
            EXPECT_GE(*state.snoozed_until, before + span) << c.args;
            EXPECT_LE(*state.snoozed_until, after + span) << c.args;
            // The snooze sets the counted time to a full interval, 50 * 60000 ms = 3,000,000, so
            // that the reminder is due as soon as the snooze ends.
            EXPECT_EQ(state.active_ms, 3'000'000u);
        });
        EXPECT_EQ(tracked("break_reminder_snoozed").back()["props"]["minutes"], c.minutes);
    }
    // Called directly because JSON cannot express these values. Infinity falls back to one minute
    // like NaN; it is not clamped to 120.
    EXPECT_EQ(break_snooze(*m_app, std::nan("")), 1);
    EXPECT_EQ(break_snooze(*m_app, INFINITY), 1);

    // The minutes are required and must be a number; the text "5" is refused, not converted.
    auto missing = call("library", "break_snooze", "{}");
    EXPECT_FALSE(missing.ok);
    auto text = call("library", "break_snooze", R"({"minutes":"5"})");
    EXPECT_FALSE(text.ok);
}

TEST_F(BreakReminderTest, TheHousekeepingLoopShowsItAfterTheSnooze)
{
    auto [top, normal] = show({ overlay("a") });
    with_state([](CoreState& state) {
        state.settings.break_buddy.enabled = true;
        state.settings.break_buddy.interval_min = 20;
    });
    m_running->shell().set_idle_ms(1000);
    // The loop takes the time as an argument, so minutes pass in the test without waiting.
    Housekeeping housekeeping(*m_app, std::chrono::steady_clock::now(), default_housekeeping_hooks(*m_app));

    ASSERT_EQ(break_snooze(*m_app, 5), 5);
    // Read after the snooze began, so the snooze ends no later than now + 5 min: a step at 4
    // minutes falls inside it and one at 6 minutes after it.
    auto now = std::chrono::steady_clock::now();
    // Inside the snooze nothing shows, although a full interval is counted.
    EXPECT_EQ(housekeeping.step(now + std::chrono::minutes(4)).break_timer, BreakTimer::Waiting);
    EXPECT_TRUE(reminders(normal).empty());
    // The first pass after it shows the reminder, which restarts the count.
    EXPECT_EQ(housekeeping.step(now + std::chrono::minutes(6)).break_timer, BreakTimer::Due);
    EXPECT_EQ(reminders(normal).size(), 1u);
    with_state([](CoreState& state) {
        EXPECT_EQ(state.active_ms, 0u);
        EXPECT_FALSE(state.snoozed_until);
    });

    // The test command shows one at once, from the settings page.
    auto reply = call("library", "test_break_reminder", "{}");
    EXPECT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(reminders(normal).size(), 2u);
    // Without overlays the command fails, and its reply carries the reminder's error message to
    // the page.
    show({});
    auto refused = call("library", "test_break_reminder", "{}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "no character on screen");
}

TEST_F(BreakReminderTest, TheDebugVariableShowsATestReminderAfterItsDelay)
{
    auto [top, normal] = show({ overlay("a") });
    // With no kind enabled a timed reminder would be refused, so one that arrives must be a test
    // reminder.
    with_state([](CoreState& state) { state.settings.break_buddy.kinds = BreakKinds { false, false, false }; });
    LogCapture log;
    ::setenv("KOBALUNE_DEBUG_BREAK", "0", 1);
    // The variable is set just around this call, so other tests in the same process do not see it.
    startup_pass_task(*m_app, true, true);
    ::unsetenv("KOBALUNE_DEBUG_BREAK");
    // The reminder runs on a timer of its own: it reaches the stage first
    // and is counted just after, so the test waits for both. What shows
    // something waits for the stage's page to ask for its stage, as the
    // loaded pages here do.
    for (int i = 0; i < 100 && (reminders(normal).empty() || tracked("break_reminder_shown").empty()); ++i) {
        on_stage_page_ready(*m_app, top);
        on_stage_page_ready(*m_app, normal);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(reminders(normal).size(), 1u) << "a test reminder, shown although no kind is enabled";
    auto shown = tracked("break_reminder_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["props"]["test"], true);

    // A failure is logged under the variable's name.
    show({});
    ::setenv("KOBALUNE_DEBUG_BREAK", "0", 1);
    // The timer has no caller to return an error to, so the log is where the failure shows.
    startup_pass_task(*m_app, true, true);
    ::unsetenv("KOBALUNE_DEBUG_BREAK");
    // Polls for up to 100 * 20 ms, about two seconds, and stops as soon as the line appears; the
    // check after it decides the result.
    for (int i = 0; i < 100 && !log.contains("KOBALUNE_DEBUG_BREAK: no character on screen"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.contains("KOBALUNE_DEBUG_BREAK: no character on screen"));
}

} // namespace
} // namespace kobalune
