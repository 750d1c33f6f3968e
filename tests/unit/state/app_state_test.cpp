// The application state snapshot: its JSON form, who sees the token, and
// get_state's second duty of marking the library page ready.

#include "commands/router.h"
#include "state/app_state.h"
#include "library_window/library_window.h"
#include "test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace kobalune {
namespace {

using testing::RunningShell;
using testing::router_handlers;

// OrderedJson keeps its members in the order they were inserted or parsed, so comparing this list
// catches a moved key as well as a missing or extra one.
std::vector<std::string> keys_of(const OrderedJson& object)
{
    std::vector<std::string> keys;
    for (auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The fields set here give the expected text below something to show; the rest keep their
// defaults, which is why user id and email come out as null and isAnonymous as true. The two empty
// braces in the display are its physical rectangles, which have no key in the expected text.
CoreState sample_state()
{
    CoreState state;
    state.mode = "play";
    state.hidden = true;
    state.all_paused = false;
    state.displays.push_back(DisplayInfo { "HDMI-1", "Display 1", true, { -1, 0, 1280, 693 }, 1.5, {}, {} });
    state.account.token = "tok-123";
    state.install_id = "iid";
    state.first_run = true;
    return state;
}

TEST(AppState, KeysAndValuesAreWrittenInRecordOrder)
{
    auto state = sample_state();
    auto settings = to_compact_text(to_json(state.settings));
    auto built = build_app_state(state, "0.1.0", TokenVisibility::Shown);
    // A second snapshot of the unchanged state: the revision has to grow with the act of taking a
    // snapshot, not with a change of the state.
    auto later = build_app_state(state, "0.1.0", TokenVisibility::Shown);
    // An ASSERT, because the get calls below rely on the revision being an unsigned number.
    ASSERT_TRUE(built.at("revision").is_number_unsigned());
    EXPECT_GT(later.at("revision").get<uint64_t>(), built.at("revision").get<uint64_t>()) << "each snapshot takes a newer revision";
    // The revision has no fixed value a test could spell out, so the expected text borrows it from
    // the snapshot under test.
    auto revision = std::to_string(built.at("revision").get<uint64_t>());
    auto text = to_compact_text(built);
    // Comparing the whole text pins the order of the members, the doubles written as -1.0 and
    // 1280.0, and absent values written as null instead of being left out. The settings part is
    // produced by to_json itself and so proves nothing about its own keys; the key lists below do
    // that.
    EXPECT_EQ(text,
        R"({"mode":"play","hidden":true,"allPaused":false,"overlays":[],"settings":)" + settings
            + R"(,"displays":[{"id":"HDMI-1","name":"Display 1","primary":true,"workArea":{"x":-1.0,"y":0.0,"width":1280.0,"height":693.0},"scaleFactor":1.5}])"
            + R"(,"account":{"token":"tok-123","userId":null,"email":null,"username":null,"isAnonymous":true})"
            + R"(,"installId":"iid","appVersion":"0.1.0","firstRun":true,"shortcutErrors":[])"
            + R"(,"update":{"available":false,"version":null,"notes":null,"progress":null,"error":null},"revision":)" + revision + "}");

    auto snapshot = build_app_state(state, "0.1.0", TokenVisibility::Shown);
    EXPECT_EQ(keys_of(snapshot.at("settings")),
        (std::vector<std::string> { "theme", "launchAtStartup", "fpsCap", "batterySaver", "hideInFullscreen", "analyticsEnabled", "apiBaseUrl",
            "webBaseUrl", "onboardingDone", "shortcuts", "locale", "windowWalking", "characterInteractions", "breakBuddy", "autoUpdate" }));
    EXPECT_EQ(keys_of(snapshot.at("settings").at("breakBuddy")), (std::vector<std::string> { "enabled", "intervalMin", "kinds", "quietWhenBusy" }));
}

TEST(AppState, OptionalValuesAndSwitches)
{
    struct Case {
        const char* what;
        std::function<void(CoreState&)> change;
        const char* pointer;
        // A nullptr here stands for a JSON null. Numbers compare by value, so 42.0 would match 42
        // in the text as well.
        Json expected;
    };
    // The first case sets only auto_hidden and expects hidden to stay false: the snapshot reports
    // what the user chose, not the automatic hiding. The offered update keeps an older error
    // beside the new version, so one does not clear the other.
    const Case cases[] = {
        { "auto-hide is not the user's switch", [](CoreState& s) { s.hidden = false; s.auto_hidden = true; }, "/hidden", false },
        { "progress in whole percent", [](CoreState& s) { s.update_info.progress = 42; }, "/update/progress", 42.0 },
        { "an infinite progress", [](CoreState& s) { s.update_info.progress = INFINITY; }, "/update/progress", nullptr },
        { "a progress that is no number", [](CoreState& s) { s.update_info.progress = std::nan(""); }, "/update/progress", nullptr },
        { "an offered update", [](CoreState& s) { s.update_info = UpdateInfo { true, "0.2.0", "Notes", std::nullopt, "older failure" }; }, "/update",
            Json::parse(R"({"available":true,"version":"0.2.0","notes":"Notes","progress":null,"error":"older failure"})") },
        { "failed shortcuts", [](CoreState& s) { s.shortcut_errors = { "toggleMode: Alt+L (taken)", "openLibrary: ? (bad)" }; }, "/shortcutErrors",
            Json::array({ "toggleMode: Alt+L (taken)", "openLibrary: ? (bad)" }) },
        { "a signed-in user", [](CoreState& s) { s.account = AccountState { "t", "u", "e@x", "n", false }; }, "/account",
            Json::parse(R"({"token":"t","userId":"u","email":"e@x","username":"n","isAnonymous":false})") },
    };
    for (auto& c : cases) {
        // A fresh state for each case, so that one change cannot leak into the next.
        auto state = sample_state();
        c.change(state);
        // As written: a non-finite number only becomes null in the text.
        auto snapshot = Json::parse(to_compact_text(build_app_state(state, "0.1.0", TokenVisibility::Shown)));
        // Looking up a pointer with at throws when the member is missing, so a case that expects
        // null passes only if the null was really written.
        EXPECT_EQ(snapshot.at(Json::json_pointer(c.pointer)), c.expected) << c.what;
    }
}

// Runs the real command handlers behind a headless shell with test windows open, so get_state is
// called the way a page calls it. The tests then look at the reply, at the events that reached the
// library window, and at the ready flag in the shared state.
class GetState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are made while m_app is still null; the next line fills it in, and that
        // must happen before a page makes its first call.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        // A signed-in account with a token, so that a null token in a reply can only mean it was
        // held back.
        core().state.with_locked([](CoreState& s) { s.account = AccountState { "tok-123", "u", std::nullopt, std::nullopt, false }; });
    }

    // The call is answered through a future. The bounded wait turns a reply that takes longer than
    // ten seconds into a reported failure.
    platform::HeadlessShell::CallReply get_state(const std::string& window)
    {
        auto reply = m_running->shell().page_call(window, "get_state", "{}");
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    }

    // Waits until the shell is idle before reading, so that an event already on its way is
    // counted. The count runs from the start of the test and is not reset by reading, hence 1 and
    // later 2 below.
    size_t navigations()
    {
        m_running->shell().wait_idle();
        size_t count = 0;
        for (auto& event : m_running->shell().events("library"))
            count += event.event == "kobalune://navigate";
        return count;
    }

    bool library_ready()
    {
        return core().state.with_locked([](CoreState& s) { return s.library_ready; });
    }

    Core& core() { return m_app->state(); }

    // Declared before m_running and therefore destroyed after it: the pointer given to the
    // handlers outlives the shell that runs them.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
};

TEST_F(GetState, OnlyTheLibraryWindowSeesTheToken)
{
    // The library asks first and the stage second; the revision comparison further down depends on
    // this order.
    auto library = get_state("library");
    ASSERT_TRUE(library.ok) << library.payload;
    auto stage = get_state("stage-0-top");
    ASSERT_TRUE(stage.ok) << stage.payload;

    auto from_library = OrderedJson::parse(library.payload);
    auto from_stage = OrderedJson::parse(stage.payload);
    EXPECT_EQ(keys_of(from_library),
        (std::vector<std::string> { "mode", "hidden", "allPaused", "overlays", "settings", "displays", "account", "installId", "appVersion", "firstRun",
            "shortcutErrors", "update", "revision" }));
    EXPECT_EQ(from_library.at("account").at("token"), "tok-123");
    EXPECT_TRUE(from_stage.at("account").at("token").is_null()) << "stage pages draw third-party content";
    EXPECT_EQ(from_stage.at("account").at("userId"), "u");
    EXPECT_EQ(from_library.at("appVersion"), "0.1.0");

    // Everything but the token and the revision is the same for both.
    EXPECT_GT(from_stage.at("revision").get<uint64_t>(), from_library.at("revision").get<uint64_t>());
    // Levels the two known differences: the library's token is set to the null the stage received,
    // and both revisions are dropped. Whatever still differs after that is an error.
    from_library["account"]["token"] = nullptr;
    from_library.erase("revision");
    from_stage.erase("revision");
    EXPECT_EQ(from_library, from_stage);
}

TEST_F(GetState, ManyCallsFromTheLibraryDeliverTheQueueOnce)
{
    // Sent before the library page has asked for its state, so the event has to wait in the queue.
    emit_to_library(*m_app, "kobalune://navigate", Json { { "view", "browse" } });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(get_state("stage-0-top").ok);

    // All ten calls are made before the first reply is awaited. Each of them could start a wait of
    // its own, and the queue must still be delivered a single time.
    std::vector<std::future<platform::HeadlessShell::CallReply>> replies;
    for (int i = 0; i < 10; ++i)
        replies.push_back(m_running->shell().page_call("library", "get_state", "{}"));
    for (auto& reply : replies) {
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(reply.get().ok);
    }

    // Delivery comes some time after the replies, so the test polls with a deadline instead of
    // expecting the event at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (navigations() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(navigations(), 1u) << "the queued event arrives";
    EXPECT_TRUE(library_ready());

    // Whatever waits were started have run out by now; none sends it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(navigations(), 1u);
    ASSERT_TRUE(get_state("library").ok);
    // No get_state call follows this event, so its arrival shows that it was sent directly and not
    // queued.
    emit_to_library(*m_app, "kobalune://navigate", Json { { "view", "home" } });
    EXPECT_EQ(navigations(), 2u) << "a ready page gets events at once";
}

TEST_F(GetState, AStageWindowNeverMarksTheLibraryReady)
{
    // The library page makes no call in this test. If the stage's calls were mistaken for the
    // library's, this event would come out of the queue.
    emit_to_library(*m_app, "kobalune://navigate", Json { { "view", "browse" } });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(get_state("stage-0-top").ok);
    // Longer than the library's own wait would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(library_ready());
    EXPECT_EQ(navigations(), 0u);
}

TEST(GetStateReadiness, EachProgramStateHasItsOwnWait)
{
    // Two programs side by side (as tests run them): one's pending wait must
    // not swallow the other's.
    App* first_app = nullptr;
    // Both pointers stand before the shells so that they outlive them, and both are filled in
    // before the first page call.
    App* second_app = nullptr;
    RunningShell first(router_handlers(first_app));
    RunningShell second(router_handlers(second_app));
    first_app = &first.app();
    second_app = &second.app();
    // Each program gets its own library window and one queued event, set up by hand because this
    // test has no fixture.
    for (auto* running : { &first, &second }) {
        platform::WindowSpec spec;
        spec.label = "library";
        spec.page = "/index.html";
        ASSERT_FALSE(running->app().shell.create_window(spec).is_error());
        emit_to_library(running->app(), "kobalune://navigate", Json { { "view", "browse" } });
    }
    // Only the first reply lies between the two calls, so the first program's wait can still be
    // pending when the second one starts.
    for (auto* running : { &first, &second }) {
        auto reply = running->shell().page_call("library", "get_state", "{}");
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    for (auto* running : { &first, &second }) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // One event of any kind is enough here, as the queued one is all this test sends to each
        // library window.
        auto delivered = [&] { return !running->shell().events("library").empty(); };
        while (!delivered() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(delivered());
    }
}

} // namespace
} // namespace kobalune
