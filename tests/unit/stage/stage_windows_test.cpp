// The stage window manager and the stage pages' commands, on the headless
// shell: which windows exist for which overlays, how they are placed and
// numbered, and what the pages may tell the backend.

#include "stage/stage_windows.h"

#include "commands/router.h"
#include "overlays/broadcast.h"
#include "state/displays.h"
#include "platform/headless/headless_shell.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::router_handlers;
using testing::RunningShell;

// Builds a display whose monitor and work rectangles are the same physical pixels. The work area
// is that rectangle divided by the scale, so 2880x1620 at 1.5 becomes 1920x1080, the figure the
// stage_ready test looks for in its bounds.
DisplayInfo display(std::string id, PhysRect work, double scale = 1)
{
    DisplayInfo d;
    d.id = std::move(id);
    d.name = "Display";
    d.scale_factor = scale;
    d.work_rect = work;
    d.monitor_rect = work;
    d.work_area = { work.x / scale, work.y / scale, work.w / scale, work.h / scale };
    return d;
}

// The base size of 100x50 together with size 100 gives an overlay drawn 100 wide and 50 high. The
// clamping and centring expectations further down depend on those numbers, so changing either one
// here changes their results.
OverlayInstance overlay(std::string id, std::string display_id, bool top = false)
{
    OverlayInstance o;
    o.id = std::move(id);
    o.source.asset_id = "asset";
    o.source.slug = "slug";
    o.source.asset_type = "svg";
    o.source.origin = "builtin";
    o.source.character = Json { { "baseSize", { { "width", 100 }, { "height", 50 } } } };
    o.display_id = std::move(display_id);
    o.always_on_top = top;
    o.x = 10;
    o.y = 10;
    o.size = 100;
    return o;
}

// Each test gets a fresh shell and app, so display numbers start again from 0. A test fills the
// state with set(), then runs sync_stage_windows() or broadcast() to turn it into windows, and
// only then looks at the shell or the registry.
class StageWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_app is still null when it is handed over here and is filled in on the next line, so no
        // page call may be made before that.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        // Without the program's run-event handler the last window closing
        // would end the loop; the library window keeps it going.
        ASSERT_FALSE(shell().create_window({ "library", "/index.html", "Kobalune", 800, 600, 0, 0 }).is_error());
    }

    App& app() { return *m_app; }
    Core& core() { return m_app->state(); }
    platform::HeadlessShell& shell() { return m_running->shell(); }

    // Replaces both lists under one lock, so no reader can see new displays with old overlays. It
    // does not touch the windows; they follow at the next synchronisation.
    void set(std::vector<DisplayInfo> displays, std::vector<OverlayInstance> overlays)
    {
        core().state.with_locked([&](CoreState& state) {
            state.displays = std::move(displays);
            state.overlays = std::move(overlays);
        });
    }

    // Leaves out the library window by its missing prefix and sorts the rest, so a comparison does
    // not depend on the order in which the shell lists its windows.
    std::vector<std::string> stage_labels()
    {
        auto labels = shell().window_labels();
        std::erase_if(labels, [](auto& label) { return !label.starts_with("stage-"); });
        std::sort(labels.begin(), labels.end());
        return labels;
    }

    // Returns a copy of the record, which can be read after the lock is released but does not
    // follow later changes; fetch it again after each synchronisation or page call. A label
    // without a record gives nullopt.
    std::optional<StageRuntime> runtime(const std::string& label)
    {
        return core().stage_registry.with_locked([&](auto& registry) -> std::optional<StageRuntime> {
            auto it = registry.find(label);
            if (it == registry.end())
                return std::nullopt;
            return it->second;
        });
    }

    // Waits for the reply and checks that it succeeded or failed as expected. A failure comes back
    // as a JSON string holding the error text, so a test can compare it directly with a literal. A
    // successful payload that does not parse comes back as null.
    Json call(const std::string& label, const std::string& command, const std::string& args = "{}", bool expect_ok = true)
    {
        auto reply = shell().page_call(label, command, args).get();
        EXPECT_EQ(reply.ok, expect_ok) << command << ": " << reply.payload;
        if (!reply.ok)
            return Json(reply.payload);
        auto document = JsonDocument::parse(reply.payload);
        return document ? document->root() : Json();
    }

    // Owns the shell and the app; m_app merely points into it and is valid for as long as this
    // lives.
    std::unique_ptr<RunningShell> m_running;
    App* m_app { nullptr };
};

// Of the three displays only two hold overlays, so "unused" gets no stage, and "lost" names a
// display that is not in the list, so it gets none either.
TEST_F(StageWindows, OneWindowPerDisplayAndLayerInSortedOrder)
{
    LogCapture log;
    set({ display("HDMI-1", { 1920, 0, 1280, 1024 }), display("DP-1", { 0, 0, 1920, 1040 }), display("unused", { 0, 2000, 10, 10 }) },
        { overlay("a", "HDMI-1", true), overlay("b", "HDMI-1"), overlay("c", "DP-1"), overlay("lost", "nowhere") });
    sync_stage_windows(app());

    // "DP-1" sorts before "HDMI-1", so it is display 0; "normal" comes before "top".
    EXPECT_EQ(stage_labels(), (std::vector<std::string> { "stage-0-normal", "stage-1-normal", "stage-1-top" }));
    auto lines = log.lines();
    // Gives the index of the first log line containing the text, or the number of lines when none
    // does.
    auto position = [&](std::string_view text) {
        return std::find_if(lines.begin(), lines.end(), [&](auto& line) { return line.find(text) != std::string::npos; }) - lines.begin();
    };
    // The normal layer has to be created before the top one of the same display.
    EXPECT_LT(position("stage stage-1-normal created"), position("stage stage-1-top created"));
    EXPECT_TRUE(log.contains("stage stage-0-normal created on DP-1 at PhysRect { x: 0, y: 0, w: 1920, h: 1040 } (scale 1)"));

    auto top = shell().window("stage-1-top");
    ASSERT_TRUE(top && top->stage);
    EXPECT_EQ(top->spec.title, "Kobalune Stage");
    EXPECT_EQ(top->spec.page, "/stage.html");
    EXPECT_EQ(top->rect, (PhysRect { 1920, 0, 1280, 1024 }));
    EXPECT_TRUE(top->stage->keep_above);
    EXPECT_TRUE(top->click_through);
    // The top stage is raised once on creation, while the normal stage is not raised at all.
    EXPECT_EQ(top->raised, 1);
    EXPECT_EQ(shell().window("stage-1-normal")->raised, 0);
    EXPECT_FALSE(shell().window("stage-1-normal")->stage->keep_above);

    auto record = runtime("stage-1-top");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->is_top);
    EXPECT_TRUE(record->ignore_cursor_events);
    // The registry record must refer to the very window the shell made, not just carry the same
    // label.
    EXPECT_EQ(record->handle, top->handle);
    EXPECT_EQ(record->rect, (PhysRect { 1920, 0, 1280, 1024 }));

    // No overlays: every stage goes, the numbers stay for the run.
    set({ display("HDMI-1", { 1920, 0, 1280, 1024 }), display("DP-1", { 0, 0, 1920, 1040 }) }, {});
    sync_stage_windows(app());
    EXPECT_TRUE(stage_labels().empty());
    EXPECT_TRUE(log.contains("stage stage-1-top destroyed"));
    core().state.with_locked([](CoreState& state) {
        EXPECT_TRUE(state.stage_windows.empty());
        EXPECT_EQ(state.display_numbers.at("HDMI-1"), 1u);
        // Two numbers were handed out, 0 and 1, so the next is 2. The display without overlays did
        // not use one up.
        EXPECT_EQ(state.next_display_number, 2u);
    });
    EXPECT_TRUE(core().stage_registry.with_locked([](auto& registry) { return registry.empty(); }));

    // A display that comes back gets its old number.
    set({ display("HDMI-1", { 1920, 0, 1280, 1024 }) }, { overlay("a", "HDMI-1") });
    sync_stage_windows(app());
    // HDMI-1 is now the sole display and would be number 0 if numbering started over; it keeps 1
    // because the map outlives the windows.
    EXPECT_EQ(stage_labels(), (std::vector<std::string> { "stage-1-normal" }));
}

TEST_F(StageWindows, MovesHidesAndKeepsTheRecordsInStep)
{
    LogCapture log;
    set({ display("D", { 0, 0, 2880, 1620 }, 1.5) }, { overlay("a", "D"), overlay("b", "D") });
    sync_stage_windows(app());
    EXPECT_TRUE(log.contains("stage stage-0-normal created on D at PhysRect { x: 0, y: 0, w: 2880, h: 1620 } (scale 1.5)"));
    EXPECT_EQ(shell().window("stage-0-normal")->stage->scale, 1.5);
    EXPECT_EQ(runtime("stage-0-normal")->scale, 1.5);

    // An unchanged work area moves nothing.
    int calls = shell().window("stage-0-normal")->rect_calls;
    // The counter is compared with its value after creation, so the test does not care how many
    // calls creating the window took.
    sync_stage_windows(app());
    EXPECT_EQ(shell().window("stage-0-normal")->rect_calls, calls);
    EXPECT_FALSE(log.contains("moved to"));

    // The panel moved: the window follows.
    set({ display("D", { 0, 40, 2880, 1580 }, 1.5) }, { overlay("a", "D"), overlay("b", "D") });
    sync_stage_windows(app());
    EXPECT_TRUE(log.contains("stage stage-0-normal moved to PhysRect { x: 0, y: 40, w: 2880, h: 1580 }"));
    EXPECT_EQ(shell().window("stage-0-normal")->rect, (PhysRect { 0, 40, 2880, 1580 }));
    // The window and its record are checked separately, because both have to take the new
    // rectangle.
    EXPECT_EQ(runtime("stage-0-normal")->rect, (PhysRect { 0, 40, 2880, 1580 }));

    // Hiding keeps the windows; a stage made while hidden starts hidden.
    core().state.with_locked([](CoreState& state) {
        // Both changes are made before one synchronisation, which therefore has to hide the
        // existing normal stage and create the top stage already hidden.
        state.hidden = true;
        state.overlays.push_back(overlay("c", "D", true));
    });
    sync_stage_windows(app());
    EXPECT_FALSE(shell().window("stage-0-normal")->shown);
    EXPECT_FALSE(shell().window("stage-0-top")->shown);
    core().state.with_locked([](CoreState& state) { state.hidden = false; });
    sync_stage_windows(app());
    EXPECT_TRUE(shell().window("stage-0-top")->shown);
    // Showing a stage again must not take the keyboard focus from whatever the user is working in.
    EXPECT_FALSE(shell().window("stage-0-top")->focused);

    // Rectangles of an overlay that left the stage go at once; the stage's
    // own interface stays.
    core().stage_registry.with_locked([](auto& registry) {
        // The rectangles are written straight into the registry, without a page call, so what
        // follows tests the synchronisation alone.
        registry["stage-0-normal"].hit_rects = { { "a", 0, 0, 1, 1 }, { "b", 0, 0, 1, 1 }, { "ui:break", 0, 0, 1, 1 } };
    });
    // Index 1 is overlay "b". Its rectangle must go, while "a" and the "ui:" entry stay in their
    // old order, although no overlay has the id "ui:break".
    core().state.with_locked([](CoreState& state) { state.overlays.erase(state.overlays.begin() + 1); });
    sync_stage_windows(app());
    auto rects = runtime("stage-0-normal")->hit_rects;
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].id, "a");
    EXPECT_EQ(rects[1].id, "ui:break");
}

TEST_F(StageWindows, WhatTheRuntimeRecordSaysOfTheStagesOverlays)
{
    auto walker = overlay("walker", "D");
    walker.pet_mode = true;
    // The plain string and the "wander" entry must be passed over without ending the search, since
    // the entry that calls for platforms comes last.
    walker.source.character.edit()["behaviors"] = Json::array({ "junk", { { "type", "wander" } }, { { "type", "gravity" } } });
    auto see_through = overlay("ghost", "D");
    see_through.click_through = true;
    set({ display("D", { 0, 0, 800, 600 }) }, { walker, see_through });
    sync_stage_windows(app());
    auto record = runtime("stage-0-normal");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->has_pet);
    EXPECT_TRUE(record->needs_platforms);
    EXPECT_EQ(record->click_through_ids, (std::set<std::string> { "ghost" }));

    struct Case {
        bool pet;
        Json behaviors;
        bool needs;
    };
    // Platforms are needed when pet mode is on and the behaviours array has an object whose type
    // is the string "random_walk" or "gravity". Pet mode off, an object in place of the array, or
    // a type that is itself an array all give false.
    for (const Case& c : std::vector<Case> {
             { true, Json::array({ { { "type", "random_walk" } } }), true },
             { false, Json::array({ { { "type", "random_walk" } } }), false },
             { true, Json::array({ { { "type", "chase" } } }), false },
             { true, Json::array(), false },
             { true, Json::object({ { "type", "gravity" } }), false },
             { true, Json::array({ { { "type", Json::array({ "gravity" }) } } }), false },
         }) {
        auto o = overlay("x", "D");
        o.pet_mode = c.pet;
        o.source.character.edit()["behaviors"] = c.behaviors;
        EXPECT_EQ(needs_platforms(o), c.needs) << c.behaviors.dump();
    }
}

TEST_F(StageWindows, AFailedWindowIsTriedSixTimesThenLeftForLater)
{
    LogCapture log;
    // One failure is armed for each attempt, so a single synchronisation uses up all six and the
    // next one finds none left.
    for (int i = 0; i < 6; ++i)
        shell().fail_next("create_stage_window");
    set({ display("D", { 0, 0, 800, 600 }) }, { overlay("a", "D") });
    auto started = std::chrono::steady_clock::now();
    sync_stage_windows(app());
    auto waited = std::chrono::steady_clock::now() - started;
    // Six attempts have five pauses between them, so 750 ms means an average of at least 150 ms
    // each. Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(750));
    EXPECT_TRUE(log.contains("could not create stage stage-0-normal: create_stage_window failed (requested by the test)"));
    EXPECT_TRUE(stage_labels().empty());
    EXPECT_FALSE(runtime("stage-0-normal"));
    // A stage that could not be made leaves neither a window nor a record, but the state still
    // reports it as missing, which tells that another synchronisation is needed.
    EXPECT_TRUE(core().state.with_locked([](CoreState& state) { return has_missing_stage(state); }));

    // The next synchronisation makes it.
    sync_stage_windows(app());
    EXPECT_EQ(stage_labels(), (std::vector<std::string> { "stage-0-normal" }));
    EXPECT_FALSE(core().state.with_locked([](CoreState& state) { return has_missing_stage(state); }));
}

TEST(StageLabels, Parsing)
{
    struct Case {
        std::string_view label;
        std::optional<uint32_t> number;
        std::string_view layer;
    };
    // The number must fit 32 bits, so 4294967295 parses and 4294967296 does not. A leading plus is
    // accepted if digits follow. The dash after the number is required, but the layer behind it
    // may be empty: "stage-3-" parses and "stage-3" does not.
    for (const Case& c : std::vector<Case> {
             { "stage-3-top", 3, "top" },
             { "stage-+3-normal", 3, "normal" },
             { "stage-3-", 3, "" },
             { "stage-4294967295-top", 4294967295u, "top" },
             { "stage-4294967296-top", std::nullopt, "" },
             { "stage-x-top", std::nullopt, "" },
             { "stage--top", std::nullopt, "" },
             { "stage-3", std::nullopt, "" },
             { "stage-+-top", std::nullopt, "" },
             { "library", std::nullopt, "" },
         }) {
        auto parsed = parse_stage_label(c.label);
        // This has to stop the test on a mismatch, because the checks below dereference the
        // expected number whenever the label parsed.
        ASSERT_EQ(parsed.has_value(), c.number.has_value()) << c.label;
        if (parsed) {
            EXPECT_EQ(parsed->display_number, *c.number) << c.label;
            EXPECT_EQ(parsed->layer, c.layer) << c.label;
        }
    }
}

TEST_F(StageWindows, StageReadyTellsThePageWhatItDraws)
{
    auto top = overlay("t", "D", true);
    set({ display("D", { 0, 0, 2880, 1620 }, 1.5) }, { overlay("n", "D"), top });
    // No explicit synchronisation is needed here: the broadcast brings the stage windows into
    // being as well.
    broadcast(app(), false);

    Json info = call("stage-0-top", "stage_ready");
    std::vector<std::string> keys;
    for (auto& [key, value] : info.items())
        keys.push_back(key);
    // Object keys come back sorted from the reader; the text keeps the order.
    auto text = shell().page_call("stage-0-top", "stage_ready").get().payload;
    // The bounds are in logical units: 2880 / 1.5 = 1920 and 1620 / 1.5 = 1080. The raw text is
    // compared because the parsed object would hide the order of the members.
    EXPECT_TRUE(text.starts_with(R"({"label":"stage-0-top","displayId":"D","bounds":{"width":1920.0,"height":1080.0,"scaleFactor":1.5},"layer":"top","mode":"edit","hidden":false,"allPaused":false,"settings":)")) << text;
    // Overlay "n" is on the same display but in the normal layer, so the top page must not receive
    // it.
    ASSERT_EQ(info["overlays"].size(), 1u);
    EXPECT_EQ(info["overlays"][0]["id"], "t");
    EXPECT_TRUE(info["revision"].is_number_unsigned());

    // A label with no layer gets no overlays; the unknown and the gone fail.
    ASSERT_FALSE(shell().create_window({ "stage-0-", "/stage.html", "", 1, 1, 0, 0 }).is_error());
    EXPECT_TRUE(call("stage-0-", "stage_ready")["overlays"].empty());
    ASSERT_FALSE(shell().create_window({ "stage-7-top", "/stage.html", "", 1, 1, 0, 0 }).is_error());
    // The label parses, but number 7 was never given to a display. That is a different error from
    // a label that does not parse at all.
    EXPECT_EQ(call("stage-7-top", "stage_ready", "{}", false), "unknown stage");
    ASSERT_FALSE(shell().create_window({ "stage-x-top", "/stage.html", "", 1, 1, 0, 0 }).is_error());
    EXPECT_EQ(call("stage-x-top", "stage_ready", "{}", false), "not a stage window");
    core().state.with_locked([](CoreState& state) { state.displays.clear(); });
    // The number is still known after the display list is emptied, so the lookup gets one step
    // further and fails with its own message.
    EXPECT_EQ(call("stage-0-top", "stage_ready", "{}", false), "display gone");
}

TEST_F(StageWindows, StageReadySendsThePlatformsAndPointerAgain)
{
    auto pet = overlay("p", "D");
    pet.pet_mode = true;
    set({ display("D", { 0, 0, 800, 600 }) }, { pet });
    broadcast(app(), false);
    // Fills the record with values that count as already sent, so that the reset by stage_ready
    // shows. A page that has just loaded knows nothing of what an earlier one received.
    core().stage_registry.with_locked([](auto& registry) {
        auto& stage = registry.at("stage-0-normal");
        stage.last_platforms = "[]";
        stage.last_cursor = { CursorSent::Kind::Point, 3, 4 };
        stage.last_cursor_at = std::chrono::steady_clock::now();
    });
    call("stage-0-normal", "stage_ready");
    auto record = runtime("stage-0-normal");
    EXPECT_EQ(record->last_platforms, "");
    EXPECT_EQ(record->last_cursor.kind, CursorSent::Kind::Nothing);
    EXPECT_FALSE(record->last_cursor_at);
}

TEST_F(StageWindows, HitRectanglesAreKeptPerStage)
{
    LogCapture log;
    set({ display("D", { 0, 0, 800, 600 }) }, { overlay("a", "D") });
    broadcast(app(), false);

    // A rectangle may be an object or an array of five. The unknown member "extra" is ignored, and
    // the entry whose x is null is dropped without failing the call, so two of the three remain.
    call("stage-0-normal", "stage_set_hit_rects", R"({"rects":[{"id":"a","x":1,"y":2,"width":3,"height":4,"extra":true},["ui:break",5,6,7,8],{"id":"a","x":null,"y":0,"width":1,"height":1}]})");
    auto record = runtime("stage-0-normal");
    ASSERT_EQ(record->hit_rects.size(), 2u);
    EXPECT_EQ(record->hit_rects[0], (HitRect { "a", 1, 2, 3, 4 }));
    EXPECT_EQ(record->hit_rects[1], (HitRect { "ui:break", 5, 6, 7, 8 }));
    EXPECT_TRUE(record->has_ui);
    EXPECT_TRUE(log.contains("stage-0-normal: stage UI shown (clickable in all modes)"));

    // The same list again logs nothing; "ui" without the colon is no interface.
    call("stage-0-normal", "stage_set_hit_rects", R"({"rects":[["ui:",0,0,1,1]]})");
    auto lines = log.lines();
    // The interface was already shown, and the bare prefix "ui:" still counts as one, so there is
    // no change to log and the count stays at one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& line) { return line.find("stage UI") != std::string::npos; }), 1);
    call("stage-0-normal", "stage_set_hit_rects", R"({"rects":[["ui",0,0,1,1]]})");
    EXPECT_FALSE(runtime("stage-0-normal")->has_ui);
    EXPECT_TRUE(log.contains("stage-0-normal: stage UI hidden"));

    // A malformed rectangle rejects the call; a stage without a record drops them.
    call("stage-0-normal", "stage_set_hit_rects", R"({"rects":[["a",1,2,3]]})", false);
    ASSERT_FALSE(shell().create_window({ "stage-5-top", "/stage.html", "", 1, 1, 0, 0 }).is_error());
    // The call succeeds with a null result, and it must not create a record for a window the
    // manager does not know.
    EXPECT_TRUE(call("stage-5-top", "stage_set_hit_rects", R"({"rects":[["a",1,2,3,4]]})").is_null());
    EXPECT_FALSE(runtime("stage-5-top"));
}

TEST_F(StageWindows, DrawnBoxesReachTheWindowInWholePixelsRoundedOutward)
{
    set({ display("D", { 0, 0, 800, 600 }) }, { overlay("a", "D") });
    broadcast(app(), false);
    // Fractions round outward; an empty, non-finite or absurd box is no drawing.
    call("stage-0-normal", "stage_set_drawn_rects",
        R"({"rects":[{"id":"a","x":1.5,"y":-2.25,"width":3,"height":4},["ui",10,20,0,5],["ui",null,0,1,1],["ui",0,0,1e30,1],["ui",-64,0,32,32]]})");
    // The reply alone does not show that the window has the boxes yet, so the shell is left to
    // finish its work before they are read.
    shell().wait_idle();
    auto drawn = shell().window("stage-0-normal")->drawn;
    ASSERT_TRUE(drawn);
    // The first box spans 1.5 to 4.5 across and -2.25 to 1.75 down. Rounding each edge outward
    // gives 1 to 5 and -3 to 2, hence 4 wide and 5 high. Negative coordinates by themselves do not
    // disqualify a box, so the last one is kept.
    EXPECT_EQ(*drawn, (std::vector<platform::PhysRect> { { 1, -3, 4, 5 }, { -64, 0, 32, 32 } }));

    call("stage-0-normal", "stage_set_drawn_rects", R"({"rects":[]})");
    shell().wait_idle();
    // An empty list must arrive as a list with nothing in it, which differs from a window that was
    // never told what is drawn.
    EXPECT_EQ(shell().window("stage-0-normal")->drawn, std::vector<platform::PhysRect> {});
    call("stage-0-normal", "stage_set_drawn_rects", R"({"rects":[["a",1,2,3]]})", false);
}

TEST_F(StageWindows, MovedPositionsAreRoundedClampedAndSavedWithoutABroadcast)
{
    set({ display("D", { 0, 0, 800, 600 }), display("E", { 800, 0, 800, 600 }) }, { overlay("a", "D"), overlay("b", "E") });
    broadcast(app(), false);
    // Empties the save requests left by the setup, so the one received below can only come from
    // the move.
    while (core().save_channel().try_receive()) { }
    shell().wait_idle();
    auto events_before = shell().events("stage-0-normal").size();

    call("stage-0-normal", "stage_overlay_moved", R"({"id":"a","x":10.5,"y":20.4})");
    auto a = core().state.with_locked([](CoreState& state) { return *find_overlay(state, "a"); });
    // Halves round up here, 10.5 to 11, while 20.4 goes down to 20.
    EXPECT_EQ(a.x, 11);
    EXPECT_EQ(a.y, 20);
    EXPECT_EQ(core().save_channel().try_receive(), std::optional<std::string_view>("overlays"));
    shell().wait_idle();
    EXPECT_EQ(shell().events("stage-0-normal").size(), events_before);

    // Clamped into the display; an unknown id changes nothing and succeeds.
    call("stage-0-normal", "stage_overlay_moved", R"({"id":"a","x":-10.5,"y":5000})");
    a = core().state.with_locked([](CoreState& state) { return *find_overlay(state, "a"); });
    EXPECT_EQ(a.x, 0);
    // The overlay is 50 high on a display of 600, so the lowest position that keeps it wholly
    // inside is 600 - 50 = 550.
    EXPECT_EQ(a.y, 550);
    call("stage-0-normal", "stage_overlay_moved", R"({"id":"nobody","x":1,"y":1})");

    // A late report from a stage that no longer holds the overlay is ignored.
    call("stage-0-normal", "stage_overlay_moved", R"({"id":"b","x":300,"y":300})");
    auto b = core().state.with_locked([](CoreState& state) { return *find_overlay(state, "b"); });
    // Overlay "b" lives on display E, but the report came from the stage of D, so it stays at the
    // 10, 10 it was created with.
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(b.y, 10);
}

TEST_F(StageWindows, ADropOutsideMovesTheOverlayToTheDisplayUnderThePointer)
{
    LogCapture log;
    set({ display("D", { 0, 0, 800, 600 }), display("E", { 800, 0, 1600, 1200 }, 2) }, { overlay("a", "D") });
    broadcast(app(), false);
    // Set by hand so the test can see that a transfer without a target leaves the flag alone and a
    // completed one clears it.
    core().drag_active.store(true);

    // No pointer reading, or none under a display: nothing changes.
    shell().set_pointer_position(std::nullopt);
    call("stage-0-normal", "stage_transfer", R"({"id":"a"})");
    shell().set_pointer_position(PhysPoint { 5000, 5000 });
    call("stage-0-normal", "stage_transfer", R"({"id":"a"})");
    EXPECT_TRUE(core().drag_active.load());

    // In physical pixels E covers 800 to 2400 across, so this point lies 400 pixels in from its
    // left edge and 400 down, or 200 and 200 in logical units at scale 2.
    shell().set_pointer_position(PhysPoint { 1200, 400 });
    // Unlike a reported move, a transfer of an unknown overlay is an error.
    EXPECT_EQ(call("stage-0-normal", "stage_transfer", R"({"id":"nobody"})", false), "Overlay not found");
    call("stage-0-normal", "stage_transfer", R"({"id":"a"})");
    auto a = core().state.with_locked([](CoreState& state) { return *find_overlay(state, "a"); });
    EXPECT_EQ(a.display_id, "E");
    // Centred on the pointer: (400 / 2) - 100 / 2 and (400 / 2) - 50 / 2.
    EXPECT_EQ(a.x, 150);
    EXPECT_EQ(a.y, 175);
    EXPECT_FALSE(core().drag_active.load());
    EXPECT_TRUE(log.contains("overlay a transferred to another display"));
    // The transfer also synchronises the windows: D has no overlays left, so the stage that made
    // the call is gone, and E's stage has taken its place.
    EXPECT_EQ(stage_labels(), (std::vector<std::string> { "stage-1-normal" }));
}

} // namespace
} // namespace kobalune
