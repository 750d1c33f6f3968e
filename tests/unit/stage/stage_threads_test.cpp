// The stage windows' worker threads, one cycle at a time: the cursor
// thread's click-through decisions and pointer events, the walkable edges,
// and the first-run tips.

#include "stage/cursor.h"
#include "stage/platforms.h"
#include "stage/tips.h"

#include "stage/stage_windows.h"
#include "platform/headless/headless_shell.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kobalune {
namespace {

using namespace std::chrono_literals;
using platform::DesktopWindow;
using platform::DesktopWindowKind;
using platform::PhysPoint;
using testing::LogCapture;
using testing::RunningShell;

// The rect is in physical pixels and the scale is physical pixels per logical one. Everything else
// in the record keeps its defaults, so a test sets just the fields its case depends on.
StageRuntime stage_at(PhysRect rect, double scale = 1)
{
    StageRuntime stage;
    stage.rect = rect;
    stage.scale = scale;
    return stage;
}

TEST(CursorDecisions, HitTestEdges)
{
    // A pointer's place on the stage is its distance from the window's corner divided by the
    // scale. Here (161, 160) becomes (30.5, 30), half a logical pixel past the box that spans 10
    // to 30, so it misses although (160, 160) hits.
    StageRuntime stage = stage_at({ 100, 100, 200, 100 }, 2);
    stage.hit_rects = { { "a", 10, 10, 20, 20 } };
    struct Case {
        PhysPoint pointer;
        bool inside;
        bool over;
    };
    for (const Case& c : std::vector<Case> {
             { { 100, 100 }, true, false },
             { { 120, 120 }, true, true }, // (10, 10): the top-left corner
             { { 160, 160 }, true, true }, // (30, 30): right and bottom edges count in
             { { 161, 160 }, true, false },
             { { 299, 199 }, true, false },
             { { 300, 150 }, false, false }, // the window's right edge is outside
             { { 150, 200 }, false, false },
         }) {
        StageHit hit = hit_test(stage, c.pointer);
        EXPECT_EQ(hit.inside, c.inside) << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(hit.over_overlay, c.over) << c.pointer.x << "," << c.pointer.y;
    }
    // Without a known pointer position there is nothing to be inside of, so the stage counts as
    // not pointed at.
    EXPECT_FALSE(hit_test(stage, std::nullopt).inside);

    // A click-through overlay's rectangle is not there; "ui:" needs has_ui.
    stage.click_through_ids = { "a" };
    // This box spans 0 to 5, and the pointer at (102, 102) maps to (1, 1), well clear of "a". The
    // has_ui flag alone therefore decides the two over_ui results below.
    stage.hit_rects.push_back({ "ui:break", 0, 0, 5, 5 });
    EXPECT_FALSE(hit_test(stage, PhysPoint { 120, 120 }).over_overlay);
    EXPECT_FALSE(hit_test(stage, PhysPoint { 102, 102 }).over_ui);
    stage.has_ui = true;
    EXPECT_TRUE(hit_test(stage, PhysPoint { 102, 102 }).over_ui);
}

TEST(CursorDecisions, WantedState)
{
    // In this table "current" is whether the window lets clicks through now, and "wanted" is the
    // answer for the next moment: true means clicks pass to whatever lies behind.
    struct Case {
        const char* name;
        bool over_overlay;
        bool over_ui;
        bool has_ui;
        bool edit;
        bool hidden;
        bool released;
        bool current;
        bool wanted;
    };
    // Hidden wins over everything, and after it the interface or, in edit mode, an overlay under
    // the pointer makes the window clickable. With neither under the pointer, an editable stage or
    // one with an interface keeps its current state while the button is held, so a drag that
    // leaves its target is not cut off. Play mode without an interface passes clicks at once, even
    // with the button down.
    for (const Case& c : std::vector<Case> {
             { "ui shown, over it", false, true, true, false, false, true, true, false },
             { "ui while hidden", false, true, true, false, true, true, true, true },
             { "hidden beats the overlay", true, false, false, true, true, true, false, true },
             { "edit over an overlay", true, false, false, true, false, true, true, false },
             { "edit, button held after leaving", false, false, false, true, false, false, false, false },
             { "edit, released", false, false, false, true, false, true, false, true },
             { "edit, click-through stays", false, false, false, true, false, false, true, true },
             { "play over an overlay", true, false, false, false, false, false, false, true },
             { "play with ui, held", false, false, true, false, false, false, false, false },
             { "play with ui, released", false, false, true, false, false, true, false, true },
         }) {
        StageRuntime stage;
        stage.has_ui = c.has_ui;
        stage.ignore_cursor_events = c.current;
        StageHit hit;
        // The pointer is within the window in all these cases; what varies is what lies under it.
        hit.inside = true;
        hit.over_overlay = c.over_overlay;
        hit.over_ui = c.over_ui;
        EXPECT_EQ(wanted_click_through(stage, hit, c.edit, c.hidden, c.released), c.wanted) << c.name;
    }
}

TEST(CursorDecisions, ClickableRegionAndPayloads)
{
    // The near edges are rounded down and the far edges up, plus one pixel. For "a", x runs from
    // 20.4 to 30.4, which gives 20 to 32 and a width of 12; y runs from 20 to 30, which gives 20
    // to 31 and a height of 11. The extra pixel matters because the hit test counts the far edges
    // in, while a region rectangle ends just before its far edge. "ghost" is left out as
    // click-through.
    StageRuntime stage = stage_at({ 0, 0, 100, 100 }, 2);
    stage.hit_rects = { { "a", 10.2, 10, 5, 5 }, { "ghost", 0, 0, 10, 10 }, { "ui:break", 40, 40, 20, 20 } };
    stage.click_through_ids = { "ghost" };
    stage.has_ui = true;
    // Edit: the overlay (one pixel past its edges) and the interface, clipped to the window.
    EXPECT_EQ(clickable_region(stage, true), (std::vector<PhysRect> { { 20, 20, 12, 11 }, { 80, 80, 20, 20 } }));
    // Play: only the interface.
    EXPECT_EQ(clickable_region(stage, false), (std::vector<PhysRect> { { 80, 80, 20, 20 } }));

    // Halves round away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. A coordinate
    // that is not a number becomes 0, which keeps the payload valid JSON, and a pointer outside
    // the stage is sent as null.
    StageHit hit;
    hit.inside = true;
    hit.x = 2.5;
    hit.y = -2.5;
    EXPECT_EQ(cursor_payload_text(cursor_payload(hit)), R"({"x":3,"y":-3})");
    hit.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(cursor_payload(hit).x, 0);
    hit.inside = false;
    EXPECT_EQ(cursor_payload_text(cursor_payload(hit)), "null");
}

/// The cursor loop against the headless shell's stage windows.
class CursorLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(shell().create_window({ "library", "/index.html", "Kobalune", 800, 600, 0, 0 }).is_error());
        auto handle = shell().create_stage_window({ "stage-0-normal", "/stage.html", "Kobalune Stage", { 0, 0, 800, 600 }, 1, false });
        ASSERT_FALSE(handle.is_error());
        m_handle = handle.value();
        (void)shell().set_click_through(m_handle, true);
        core().stage_registry.with_locked([&](auto& registry) {
            // At scale 1 with its corner at the origin, physical and logical coordinates are the
            // same, so the numbers in these tests can be compared directly. The box of "a" covers
            // 100 to 150 both ways.
            StageRuntime stage = stage_at({ 0, 0, 800, 600 });
            stage.handle = m_handle;
            stage.hit_rects = { { "a", 100, 100, 50, 50 } };
            registry["stage-0-normal"] = stage;
        });
        // Tests start in edit mode, where overlays take clicks; those about play mode switch it
        // off themselves.
        core().is_edit.store(true);
    }

    platform::HeadlessShell& shell() { return m_running.shell(); }
    Core& core() { return m_running.app().state(); }
    // Returns a copy taken under the registry's lock, so a test can look at it without holding the
    // lock.
    StageRuntime record() { return core().stage_registry.with_locked([](auto& registry) { return registry.at("stage-0-normal"); }); }
    // Reads what the shell's window was really told, not what the registry believes, so a cycle
    // that updated just its record would be noticed.
    bool click_through() { return shell().window("stage-0-normal")->click_through; }
    void pointer(int x, int y, bool down = false) { shell().set_pointer_state(platform::PointerState { { x, y }, down }); }

    // The payloads of the cursor events this stage got, oldest first and counted from the start of
    // the test. The shell is left to go idle first, so that events still on their way are
    // included.
    std::vector<std::string> cursor_events()
    {
        shell().wait_idle();
        std::vector<std::string> out;
        for (auto& event : shell().events("stage-0-normal")) {
            if (event.event == "kobalune://cursor")
                out.push_back(event.payload);
        }
        return out;
    }

    RunningShell m_running;
    platform::NativeWindow m_handle { 0 };
    // The tests hand this time plus an offset to each cycle, so waits of a second or more are
    // played through without sleeping.
    SteadyTime m_now { std::chrono::steady_clock::now() };
};

TEST_F(CursorLoopTest, EditModeTakesClicksOnlyOverOverlaysAndUntilTheButtonIsUp)
{
    CursorLoop loop(m_running.app());
    pointer(10, 10);
    // Edit mode has to notice quickly when the pointer reaches an overlay, so the loop goes on at
    // short sleeps even while nothing is under it.
    EXPECT_EQ(loop.cycle(m_now), CursorWait::Sleep33ms);
    EXPECT_TRUE(click_through());

    pointer(120, 120);
    loop.cycle(m_now);
    EXPECT_FALSE(click_through());
    // The region is the 50 pixel box with the one pixel added at its far edges, hence 51.
    EXPECT_EQ(shell().window("stage-0-normal")->input_rects, (std::vector<PhysRect> { { 100, 100, 51, 51 } }));

    // Pressed on the overlay and dragged off it: still clickable until released.
    pointer(400, 400, true);
    // The window was clickable when the button went down, and it must stay so until the release,
    // or the drag would lose its mouse events halfway.
    loop.cycle(m_now);
    EXPECT_FALSE(click_through());
    pointer(400, 400, false);
    loop.cycle(m_now);
    EXPECT_TRUE(click_through());

    // Something else reset the window's region: the cycles of the next
    // second leave the display server alone, then one puts it back.
    shell().reset_click_through("stage-0-normal", false);
    // The loop's own record still says click-through here, so it sees nothing to change until it
    // reads the real window back.
    loop.cycle(m_now + LiveRegionReadEvery / 2);
    EXPECT_FALSE(click_through()) << "the region is read back once a second, not on every cycle";
    loop.cycle(m_now + LiveRegionReadEvery);
    EXPECT_TRUE(click_through());

    // Play mode: the overlay takes no clicks; the thread parks.
    core().is_edit.store(false);
    pointer(120, 120);
    EXPECT_EQ(loop.cycle(m_now), CursorWait::Park300ms);
    EXPECT_TRUE(click_through());

    // Hidden: everything passes, the thread parks longer.
    core().is_edit.store(true);
    core().hidden_or_auto.store(true);
    // The pointer still rests on the overlay and edit mode is on, so hiding is what lets the click
    // through here.
    EXPECT_EQ(loop.cycle(m_now), CursorWait::Park1s);
    EXPECT_TRUE(click_through());
}

// The pages report walking characters' boxes 10 times a second. A pointer
// resting on one keeps the window clickable; its region is set again only
// where a click at the pointer would otherwise land elsewhere.
TEST_F(CursorLoopTest, APointerRestingOnAWalkingCharacterLeavesTheRegionAlone)
{
    // Replaces both boxes at once under the lock, as a page's report would, so a cycle cannot see
    // one moved and the other not.
    auto walk = [&](double a_x, double b_x) {
        core().stage_registry.with_locked([&](auto& registry) {
            registry.at("stage-0-normal").hit_rects = { { "a", a_x, 100, 50, 50 }, { "b", b_x, 100, 50, 50 } };
        });
    };
    // How often the window's click-through state or region was set. Setting it again with the same
    // result would show here and nowhere else.
    auto sets = [&] { return shell().window("stage-0-normal")->click_through_sets; };
    // Whether a click at this point would land on the stage: the window must take clicks at all,
    // and one of its rectangles must hold the point, far edges excluded.
    auto takes_click_at = [&](int x, int y) {
        auto window = shell().window("stage-0-normal");
        if (window->click_through)
            return false;
        return std::ranges::any_of(window->input_rects, [&](const PhysRect& r) { return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h; });
    };
    CursorLoop loop(m_running.app());
    walk(100, 300);
    pointer(120, 120);
    loop.cycle(m_now);
    ASSERT_FALSE(click_through());
    // The count after the first setting is the baseline, so whatever the setup did to the window
    // does not matter.
    int first = sets();

    // Both walk 2 px a report for a second; the pointer stays on "a".
    for (int step = 1; step <= 10; ++step) {
        // After ten steps "a" spans 120 to 170 and "b" 400 to 450. The pointer at x 120 is still
        // on the live box of "a" and also within the region set at the start, 100 to 151, so a
        // click already lands where it should.
        walk(100 + 2 * step, 300 + 10 * step);
        loop.cycle(m_now + step * 100ms);
        EXPECT_TRUE(takes_click_at(120, 120)) << step;
    }
    EXPECT_EQ(sets(), first) << "the region was set again while the pointer rested";

    // The pointer goes to where "b" is now, which the region set a second ago
    // does not hold: the region follows.
    pointer(410, 120);
    // The old region holds "b" at 300 to 351, so a click at 410 would fall through although "b" is
    // there now. One setting brings the whole region up to date, including the box of "a" that had
    // been left behind.
    loop.cycle(m_now + 1100ms);
    EXPECT_EQ(sets(), first + 1);
    EXPECT_TRUE(takes_click_at(410, 120));
    EXPECT_EQ(shell().window("stage-0-normal")->input_rects, (std::vector<PhysRect> { { 120, 100, 51, 51 }, { 400, 100, 51, 51 } }));

    // "b" walks away from under it: the window lets clicks through again.
    walk(120, 500);
    // With "b" at 500 and "a" ending at 170, nothing lies under x 410 and the button is up, so the
    // window goes back to click-through with one more setting.
    loop.cycle(m_now + 1200ms);
    EXPECT_TRUE(click_through());
    EXPECT_EQ(sets(), first + 2);
}

TEST_F(CursorLoopTest, AStuckDragEndsOnceTheButtonStaysUp)
{
    LogCapture log;
    CursorLoop loop(m_running.app());
    pointer(120, 120);
    loop.cycle(m_now);
    ASSERT_FALSE(click_through());
    // A drag is marked as going on while the button is up, as when its release was missed. Until
    // that is cleared, the window stays clickable although the pointer is off the overlay.
    core().drag_active.store(true);
    pointer(400, 400);
    loop.cycle(m_now);
    // A button that is up for 900 ms is not yet taken as the end of the drag; at 1100 ms it is.
    // The cycle that ends the drag also lets clicks through again, with no further cycle needed.
    loop.cycle(m_now + 900ms);
    EXPECT_FALSE(click_through());
    EXPECT_TRUE(core().drag_active.load());
    loop.cycle(m_now + 1100ms);
    EXPECT_FALSE(core().drag_active.load());
    EXPECT_TRUE(click_through());
    EXPECT_TRUE(log.contains("drag ended"));
}

TEST_F(CursorLoopTest, PetStagesHearOfThePointerOnChangeAtMostEvery50ms)
{
    core().is_edit.store(false);
    core().stage_registry.with_locked([](auto& registry) { registry.at("stage-0-normal").has_pet = true; });
    CursorLoop loop(m_running.app());
    pointer(10, 20);
    // A pet follows the pointer in play mode too, so the loop sleeps briefly here instead of
    // parking for 300 ms as it does for a stage without one.
    EXPECT_EQ(loop.cycle(m_now), CursorWait::Sleep50ms);
    loop.cycle(m_now + 60ms); // resting still
    pointer(11, 20);
    loop.cycle(m_now + 80ms); // moved, but too soon
    loop.cycle(m_now + 120ms);
    shell().set_pointer_state(std::nullopt);
    loop.cycle(m_now + 200ms);
    // Five cycles give three events: resting at (10, 20) adds none, the move to (11, 20) is sent
    // once, and a pointer whose position is unknown goes out as null.
    EXPECT_EQ(cursor_events(), (std::vector<std::string> { R"({"x":10,"y":20})", R"({"x":11,"y":20})", "null" }));

    // While hidden nothing is sent and the last payload is forgotten.
    core().hidden_or_auto.store(true);
    loop.cycle(m_now + 300ms);
    // Forgetting the last payload matters once the stage is shown again, because the page may have
    // to be told the same thing a second time.
    EXPECT_EQ(record().last_cursor.kind, CursorSent::Kind::Nothing);
    core().hidden_or_auto.store(false);
    loop.cycle(m_now + 400ms);
    // The pointer is still unknown, so the payload is the same null as the last one sent. It goes
    // out as a fourth event just because hiding cleared the record of it.
    EXPECT_EQ(cursor_events().size(), 4u);
}

TEST(Parker, AWakeBeforeTheParkIsKept)
{
    Parker parker;
    // With nobody parked yet, the wake is stored as a token. The next park takes it and returns at
    // once instead of waiting its 5 seconds, so a wake sent just before the thread parks is not
    // lost.
    parker.unpark();
    auto started = std::chrono::steady_clock::now();
    parker.park(5s);
    // The limit is far from both an immediate return and the full 5 seconds, so a slow machine
    // does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    started = std::chrono::steady_clock::now();
    parker.park(50ms); // the token was used up
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

// A window that passes all the checks: mapped, framed and titled, with the rest at its defaults.
// Each case then changes one property, so a different result comes from that property.
DesktopWindow desktop_window(platform::NativeWindow handle, PhysRect frame)
{
    DesktopWindow window;
    window.handle = handle;
    window.viewable = true;
    window.frame = frame;
    window.title_length = 5;
    return window;
}

TEST(WalkableEdges, WhichWindowsCountAndWhichCarry)
{
    // A candidate takes part in the edge computation and can cover the edges of windows below it;
    // a walkable one also offers its own top edge. A window that is no candidate does neither.
    struct Case {
        const char* name;
        std::function<void(DesktopWindow&)> change;
        bool candidate;
        bool walkable;
    };
    // The size limits work in two steps: a window 39 wide or 19 high is ignored altogether, one
    // 119 wide still covers others but carries nobody, and one 120 wide carries.
    for (const Case& c : std::vector<Case> {
             { "a plain window", [](DesktopWindow&) {}, true, true },
             { "minimised", [](DesktopWindow& w) { w.minimized = true; }, false, false },
             { "unmapped", [](DesktopWindow& w) { w.viewable = false; }, false, false },
             { "ours", [](DesktopWindow& w) { w.own_process = true; }, false, false },
             { "other desktop", [](DesktopWindow& w) { w.on_other_desktop = true; }, false, false },
             { "no frame", [](DesktopWindow& w) { w.frame.reset(); }, false, false },
             { "39 wide", [](DesktopWindow& w) { w.frame->w = 39; }, false, false },
             { "19 high", [](DesktopWindow& w) { w.frame->h = 19; }, false, false },
             { "a panel", [](DesktopWindow& w) { w.kind = DesktopWindowKind::Dock; }, false, false },
             { "the desktop", [](DesktopWindow& w) { w.kind = DesktopWindowKind::Desktop; }, false, false },
             { "passes clicks", [](DesktopWindow& w) { w.passes_input = true; }, false, false },
             { "a tool window", [](DesktopWindow& w) { w.kind = DesktopWindowKind::Tool; }, true, false },
             { "out of the taskbar", [](DesktopWindow& w) { w.skip_taskbar = true; }, true, false },
             { "untitled", [](DesktopWindow& w) { w.title_length = 0; }, true, false },
             { "maximised", [](DesktopWindow& w) { w.maximized = true; }, true, false },
             { "119 wide", [](DesktopWindow& w) { w.frame->w = 119; }, true, false },
             { "120 wide", [](DesktopWindow& w) { w.frame->w = 120; }, true, true },
             { "a dialog", [](DesktopWindow& w) { w.kind = DesktopWindowKind::Dialog; }, true, true },
         }) {
        DesktopWindow window = desktop_window(7, { 10, 20, 300, 200 });
        c.change(window);
        auto candidate = collect_platform_window(window, {});
        ASSERT_EQ(candidate.has_value(), c.candidate) << c.name;
        if (candidate) {
            EXPECT_EQ(candidate->walkable, c.walkable) << c.name;
        }
    }
    // The second argument lists handles to leave out, and an otherwise walkable window is dropped
    // when its own is among them.
    EXPECT_FALSE(collect_platform_window(desktop_window(7, { 10, 20, 300, 200 }), { 7 }));
}

// Takes the right and bottom edges, not a width and height as PhysRect does.
PlatformCandidate candidate(platform::NativeWindow handle, int64_t left, int64_t top, int64_t right, int64_t bottom, bool walkable = true)
{
    return { handle, left, top, right, bottom, walkable };
}

// Candidates come topmost first, and an edge is cut by those listed before it. The first piece
// that is kept has the window's handle as its id and the next adds ":1". In the second case below,
// the stretch from 0 to 50 is dropped, so the piece from 300 to 600 is "1" and not "1:1".
TEST(WalkableEdges, WindowsAboveCutTheEdgesBelow)
{
    // A window in the middle of another's title bar splits it in two.
    EXPECT_EQ(edge_pieces({ candidate(2, 200, 90, 300, 300, false), candidate(1, 0, 100, 600, 400) }),
        (std::vector<EdgePiece> { { "1", 0, 200, 100 }, { "1:1", 300, 600, 100 } }));
    // A stretch under 60 pixels is dropped and does not use up an index.
    EXPECT_EQ(edge_pieces({ candidate(2, 50, 90, 300, 300), candidate(1, 0, 100, 600, 400) }),
        (std::vector<EdgePiece> { { "2", 50, 300, 90 }, { "1", 300, 600, 100 } }));
    // The band: a window ending 8 pixels above the edge, or starting more
    // than 2 below it, leaves it alone; one just inside the band cuts it.
    EXPECT_EQ(edge_pieces({ candidate(2, 0, 0, 600, 92, false), candidate(1, 0, 100, 600, 400) }).size(), 1u);
    EXPECT_EQ(edge_pieces({ candidate(2, 0, 103, 600, 500, false), candidate(1, 0, 100, 600, 400) }).size(), 1u);
    // These windows span the whole edge at y 100, so a cut leaves nothing of it. A bottom at 93
    // cuts where 92 did not, and in the next line a top at 102 cuts where 103 did not.
    EXPECT_TRUE(edge_pieces({ candidate(2, 0, 0, 600, 93, false), candidate(1, 0, 100, 600, 400) }).empty());
    EXPECT_TRUE(edge_pieces({ candidate(2, 0, 102, 600, 500, false), candidate(1, 0, 100, 600, 400) }).empty());
    // A window below does not cut one above.
    EXPECT_EQ(edge_pieces({ candidate(1, 0, 100, 600, 400), candidate(2, 0, 90, 600, 300) }).size(), 2u);
}

TEST(WalkableEdges, PlatformsPerStage)
{
    // On the first display at scale 1.5, piece "1" starts at 100 / 1.5, which comes out as 67,
    // lies at 300 / 1.5 = 200 and is 90 / 1.5 = 60 wide. Of piece "2" just 20 pixels lie on this
    // display, too few to walk on, and "5" is too short as well. "3" lies on the top edge of the
    // stage and "4" at its bottom, 1080, so neither is kept.
    std::vector<EdgePiece> pieces { { "1", 100, 190, 300 }, { "2", 1900, 2100, 50 }, { "3", 0, 500, 0 }, { "4", 0, 500, 1080 }, { "5", 0, 59, 400 } };
    auto left = stage_platforms(pieces, { 0, 0, 1920, 1080 }, 1.5);
    EXPECT_EQ(left, (std::vector<WalkPlatform> { { "1", 67, 200, 60 } }));
    // An edge across two displays is clipped on each, with the same id.
    EXPECT_EQ(stage_platforms(pieces, { 1920, 0, 1920, 1080 }, 1), (std::vector<WalkPlatform> { { "2", 0, 50, 180 } }));
    // Whole numbers keep their ".0", and a quote inside an id is escaped so that the page can
    // parse the list.
    EXPECT_EQ(platforms_json({ { "1", 240, 0, 60 }, { "a\"b", 1.5, 2, 3 } }), R"([{"id":"1","x":240.0,"y":0.0,"width":60.0},{"id":"a\"b","x":1.5,"y":2.0,"width":3.0}])");
    EXPECT_EQ(platforms_json({}), "[]");
}

class PlatformsLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(shell().create_window({ "library", "/index.html", "Kobalune", 800, 600, 0, 0 }).is_error());
        auto handle = shell().create_stage_window({ "stage-0-normal", "/stage.html", "Kobalune Stage", { 0, 0, 800, 600 }, 1, false });
        ASSERT_FALSE(handle.is_error());
        core().stage_registry.with_locked([&](auto& registry) {
            StageRuntime stage = stage_at({ 0, 0, 800, 600 });
            stage.handle = handle.value();
            // Asks for the list on behalf of this stage, as a page with a walking character does.
            stage.needs_platforms = true;
            registry["stage-0-normal"] = stage;
        });
        // The stage's window is on top and covers the whole desktop, and nothing but its handle
        // marks it as ours. If the loop counted it, it would hide the edge of window 11 at y 200.
        auto stage_itself = desktop_window(handle.value(), { 0, 0, 800, 600 });
        shell().set_desktop_windows({ stage_itself, desktop_window(11, { 100, 200, 300, 200 }) });
    }

    platform::HeadlessShell& shell() { return m_running.shell(); }
    Core& core() { return m_running.app().state(); }

    std::vector<std::string> platform_events()
    {
        shell().wait_idle();
        std::vector<std::string> out;
        for (auto& event : shell().events("stage-0-normal")) {
            if (event.event == "kobalune://platforms")
                out.push_back(event.payload);
        }
        return out;
    }

    RunningShell m_running;
};

TEST_F(PlatformsLoopTest, ListsGoOutOnChangeAndAnEmptyOneWhenWalkingStops)
{
    PlatformsLoop loop(m_running.app());
    EXPECT_EQ(loop.cycle(), 500ms);
    EXPECT_EQ(loop.cycle(), 500ms);
    // Two cycles over the same desktop send one list, as the second finds nothing changed.
    EXPECT_EQ(platform_events(), (std::vector<std::string> { R"([{"id":"11","x":100.0,"y":200.0,"width":300.0}])" }));

    shell().set_desktop_windows({ desktop_window(11, { 100, 250, 300, 200 }) });
    loop.cycle();
    EXPECT_EQ(platform_events().size(), 2u);

    // Walking switched off: one empty list, then nothing.
    core().state.with_locked([](CoreState& state) { state.settings.window_walking = false; });
    // With walking off there is little to look for, so the loop waits twice as long between
    // cycles.
    EXPECT_EQ(loop.cycle(), 1000ms);
    EXPECT_EQ(loop.cycle(), 1000ms);
    auto events = platform_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), "[]");

    // Back on with the same desktop: the list goes out again.
    core().state.with_locked([](CoreState& state) { state.settings.window_walking = true; });
    // The empty list was the last one sent, so the unchanged desktop counts as a change against
    // it. Without that, the page would be left with no edges after walking is switched back on.
    loop.cycle();
    EXPECT_EQ(platform_events().size(), 4u);
}

TEST(FirstRunTips, ComeInOrderAndStopWithPlayModeOrRemoval)
{
    RunningShell running;
    App& app = running.app();
    Core& core = app.state();
    DisplayInfo display;
    display.id = "D";
    OverlayInstance overlay;
    overlay.id = "o";
    overlay.display_id = "D";
    core.state.with_locked([&](CoreState& state) {
        state.displays = { display };
        state.overlays = { overlay };
        state.mode = Mode::Edit;
    });
    // The label comes from the same state that holds the display and overlay, and the window must
    // be created under it, because the tips are sent to the stage showing the overlay.
    std::string label = core.state.with_locked([](CoreState& state) { return stage_label(state, "D", StageLayer::Normal); });
    ASSERT_FALSE(running.shell().create_window({ label, "/stage.html", "", 1, 1, 0, 0 }).is_error());
    auto tips = [&] {
        running.shell().wait_idle();
        std::vector<std::string> out;
        for (auto& event : running.shell().events(label)) {
            if (event.event == "kobalune://tip")
                out.push_back(event.payload);
        }
        return out;
    };

    std::vector<std::chrono::milliseconds> waits;
    // The wait is passed in as a function, so this call records the pauses and returns at once.
    // The three tips would come 1.5, 6 and 10.5 seconds after the start.
    show_tips(app, "o", Language::English, [&](std::chrono::milliseconds wait) { waits.push_back(wait); });
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds> { 1500ms, 4500ms, 4500ms }));
    EXPECT_EQ(tips(), (std::vector<std::string> {
                          R"({"overlayId":"o","text":"Drag me anywhere."})",
                          R"({"overlayId":"o","text":"Right-click me for size, speed & more."})",
                          "{\"overlayId\":\"o\",\"text\":\"Ctrl+Alt+L \u2192 Play Mode: clicks go right through me.\"}",
                      }));

    // Play mode when the second tip falls due: only the first is sent.
    int slept = 0;
    // The mode changes inside the second wait, after the first tip is out and before the second.
    // The tips stop there because the state is looked at again after a wait, not just once at the
    // start.
    show_tips(app, "o", Language::Turkish, [&](std::chrono::milliseconds) {
        if (++slept == 2)
            core.state.with_locked([](CoreState& state) { state.mode = Mode::Play; });
    });
    auto sent = tips();
    // The window's events add up over the test: three from the English run and one from this one.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back(), R"({"overlayId":"o","text":"Beni istediğin yere sürükle."})");

    // The overlay removed before the first tip: none.
    core.state.with_locked([](CoreState& state) {
        state.mode = Mode::Edit;
        state.overlays.clear();
    });
    // The mode is back to edit, so the missing overlay is what keeps the count at four.
    show_tips(app, "o", Language::English, [](std::chrono::milliseconds) {});
    EXPECT_EQ(tips().size(), 4u);
}

} // namespace
} // namespace kobalune
