// Changing, duplicating, replacing and removing overlays, the three global
// switches, the stage payloads and the broadcast's ordering by revision.

#include "app/startup.h"
#include "commands/router.h"
#include "state/app_state.h"
#include "base/uuid.h"
#include "overlays/broadcast.h"
#include "overlays/operations.h"
#include "overlays/switches.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kobalune {
namespace {

using testing::router_handlers;
using testing::RunningShell;

// Runs the overlay operations against a headless shell and checks three outcomes of a call: the
// returned result, the state kept in the core, and the events the pages and the usage log
// received. The fixture starts a fresh app for each test and seeds two displays and two overlays,
// so expected numbers follow from those sizes. Tests change the core state directly under its lock
// to set up a situation, then go through an operation or a page command. Event counts and usage
// records add up over a test, so a test takes a count first or expects a running total. The
// payload tests compare serialized text, and use the revision number to order states that several
// threads publish.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Two displays: a small primary one and a larger second one.
DisplayInfo display(std::string id, bool primary, double width, double height)
{
    // The work area starts at 0,0 for both displays, so an overlay's largest position is simply
    // the display's size minus the overlay's size.
    DisplayInfo d;
    d.id = id;
    d.name = "Display";
    d.primary = primary;
    d.work_area = { 0, 0, width, height };
    return d;
}

// Builds a source whose character has a single idle state. With behaviors left null the key is not
// written at all, which is the "no behaviours" case of the pet mode tests.
OverlaySource source(std::string asset_id, Json behaviors = nullptr)
{
    OverlaySource s;
    s.asset_id = asset_id;
    s.slug = asset_id + "-slug";
    s.name = asset_id;
    s.asset_type = "png";
    s.origin = "catalog";
    s.character = Json { { "states", { { "idle", { { "animation", { { "type", "image" }, { "src", "seed/a.png" } } } } } } } };
    if (!behaviors.is_null())
        s.character.edit()["behaviors"] = behaviors;
    // Equal width and height make the overlay's box a square, so its size is the extent on both
    // axes in the clamp tests.
    s.width = 200;
    s.height = 200;
    return s;
}

// The fixed created_at lets a test tell a kept creation time from a fresh one. The default size of
// 180 puts the last position inside D1 at x = 1280 - 180 = 1100 and y = 680 - 180 = 500, the two
// limits that many expectations below use.
OverlayInstance overlay(std::string id, std::string display_id, double x, double y, double size = 180)
{
    OverlayInstance o;
    o.id = id;
    o.source = source("asset-" + id);
    o.display_id = display_id;
    o.x = x;
    o.y = y;
    o.size = size;
    o.created_at = "2026-01-01T00:00:00.000Z";
    return o;
}

// Each test gets its own running shell and app from SetUp, so state, events and usage records
// start over with every test. The helpers read the core under its lock and return copies, which
// keeps checks outside the lock.
class OverlayOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_app is still null at this point and is set from the running shell on the next line,
        // before a test makes its first call.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        core().state.with_locked([](CoreState& s) {
            // Whole lists are assigned, not appended, so a test begins with exactly these two
            // displays and two overlays. Both overlays lie well inside D1 and no clamp touches
            // them until a test moves them.
            s.displays = { display("D1", true, 1280, 680), display("D2", false, 1920, 1040) };
            s.overlays = { overlay("a", "D1", 100, 100), overlay("b", "D1", 500, 300) };
        });
    }

    Core& core() { return m_app->state(); }
    App& app() { return *m_app; }

    // Returns a copy taken under the lock. The id must exist, because the lookup result is
    // dereferenced without a check.
    OverlayInstance stored(const std::string& id)
    {
        return core().state.with_locked([&](CoreState& s) { return *find_overlay(s, id); });
    }

    // Waits for the shell to go idle before reading, so events that are still on their way are
    // counted. The result keeps the shell's order, and back() is then the last event recorded.
    std::vector<platform::HeadlessShell::EmittedEvent> events_named(const std::string& label, const std::string& name)
    {
        m_running->shell().wait_idle();
        std::vector<platform::HeadlessShell::EmittedEvent> out;
        for (auto& event : m_running->shell().events(label)) {
            if (event.event == name)
                out.push_back(event);
        }
        return out;
    }

    // Counts from the start of the test, including what the setup caused. Tests therefore compare
    // with an earlier count and not with a fixed number.
    size_t state_events() { return events_named("library", "kobalune://state").size(); }

    /// The usage events recorded so far, as "name assetId props".
    std::vector<std::string> usage()
    {
        // An event without an asset shows "-" in the second place, and missing props show as null.
        // A mode change thus reads: mode_changed - {"mode":"play"}.
        return core().analytics_state.with_locked([](AnalyticsState& a) {
            std::vector<std::string> out;
            for (auto& event : a.events)
                out.push_back(event.at("name").get<std::string>() + " " + event.value("assetId", "-") + " " + event.value("props", Json()).dump());
            return out;
        });
    }

    // Sends a command as the library page would, so argument reading and error texts are part of
    // what is tested. The wait is checked with EXPECT because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    platform::HeadlessShell::CallReply call(const std::string& command, const std::string& args)
    {
        auto reply = m_running->shell().page_call("library", command, args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    }

    // Points into the app that m_running holds. Members are destroyed in reverse order, so the
    // shell goes first and this pointer still exists while it shuts down.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
};

// Checks the reader alone, with no app behind it: which documents are accepted, and the exact text
// of each type or duplicate error.
TEST(OverlayPatchReader, KeysNullsAndErrors)
{
    struct Case {
        const char* json;
        const char* error; ///< null: the read succeeds
    };
    // Null counts as a key that was not given, and unknown keys are skipped, even an id. Types are
    // not converted, so mirror does not take 1 for true. A repeated key is an error, where a
    // lenient reader would keep one of the values.
    const Case cases[] = {
        { R"({})", nullptr },
        { R"({"x":null,"size":null,"mirror":null,"displayId":null})", nullptr },
        { R"({"unknown":[1,2],"id":"ignored"})", nullptr },
        { R"({"size":"big"})", "invalid type: string \"big\", expected f64" },
        { R"({"mirror":1})", "invalid type: integer `1`, expected a boolean" },
        { R"({"x":1,"x":2})", "duplicate field `x`" },
    };
    for (auto& c : cases) {
        auto document = JsonDocument::parse(c.json);
        ASSERT_TRUE(document) << c.json;
        auto patch = read_overlay_patch(*document, document->root());
        if (!c.error) {
            EXPECT_FALSE(patch.is_error()) << c.json << ": " << patch.error().message;
            continue;
        }
        ASSERT_TRUE(patch.is_error()) << c.json;
        EXPECT_EQ(patch.error().message, c.error) << c.json;
    }

    // Names all twelve keys at once, with camelCase names that map to the snake_case fields. The y
    // value is written as an integer and still has to arrive in a floating-point field.
    auto document = JsonDocument::parse(R"({"displayId":"D2","x":1.5,"y":-2,"size":99.5,"opacity":0.5,"speed":2,"mirror":true,"paused":false,"clickThrough":true,"locked":true,"alwaysOnTop":false,"petMode":true})");
    auto patch = read_overlay_patch(*document, document->root());
    ASSERT_FALSE(patch.is_error());
    EXPECT_EQ(patch->display_id, "D2");
    EXPECT_EQ(patch->x, 1.5);
    EXPECT_EQ(patch->y, -2);
    EXPECT_EQ(patch->size, 99.5);
    EXPECT_EQ(patch->click_through, true);
    EXPECT_EQ(patch->always_on_top, false);
    EXPECT_EQ(patch->pet_mode, true);
}

// Covers two stages of limits: first the patch's own range for each number, then the clamp that
// keeps the box inside its display's work area.
TEST_F(OverlayOps, UpdateKeepsEveryNumberInRange)
{
    // "a" is 180 px square on a 1280 x 680 work area; "lost" is on a display
    // that is gone, so the display clamp leaves its position alone and the
    // patch's own bounds show.
    core().state.with_locked([](CoreState& s) { s.overlays.push_back(overlay("lost", "gone", 0, 0)); });
    // The field function picks the one number a case looks at, so a patch to one value can be
    // checked through another: a new size, for example, through the x it forces.
    struct Case {
        const char* what;
        const char* id;
        OverlayPatch patch;
        std::function<double(const OverlayInstance&)> field;
        double expected;
    };
    auto x = [](const OverlayInstance& o) { return o.x; };
    auto y = [](const OverlayInstance& o) { return o.y; };
    auto size = [](const OverlayInstance& o) { return o.size; };
    auto opacity = [](const OverlayInstance& o) { return o.opacity; };
    auto speed = [](const OverlayInstance& o) { return o.speed; };
    // Non-finite input goes to the lower bound, whatever its sign: an infinite size gives 24 and
    // not 2000, and an infinite y gives -100000. On a known display the second stage follows, so x
    // NaN becomes -100000 and then 0. An x of 1800 is cut to 1280 - 180 = 1100. A size of 2000
    // leaves no room on D1, so x goes to 0.
    const Case cases[] = {
        { "size above the range", "a", { .size = 5000 }, size, 2000 },
        { "size rounds half away from zero", "a", { .size = 99.5 }, size, 100 },
        { "size below the range", "a", { .size = 10 }, size, 24 },
        { "size NaN", "a", { .size = NaN }, size, 24 },
        { "size infinite", "a", { .size = Inf }, size, 24 },
        { "opacity 0", "a", { .opacity = 0 }, opacity, 0.1 },
        { "opacity 3", "a", { .opacity = 3 }, opacity, 1 },
        { "opacity NaN", "a", { .opacity = NaN }, opacity, 0.1 },
        { "opacity kept unrounded", "a", { .opacity = 0.745 }, opacity, 0.745 },
        { "speed 10", "a", { .speed = 10 }, speed, 4 },
        { "speed 0", "a", { .speed = 0 }, speed, 0.25 },
        { "speed -infinity", "a", { .speed = -Inf }, speed, 0.25 },
        { "x NaN before the display clamp", "lost", { .x = NaN }, x, -100000 },
        { "x far right before the display clamp", "lost", { .x = 1e9 }, x, 100000 },
        { "y infinite before the display clamp", "lost", { .y = Inf }, y, -100000 },
        { "x kept unrounded without a display", "lost", { .x = -5.5 }, x, -5.5 },
        { "x NaN lands at the left edge", "a", { .x = NaN }, x, 0 },
        { "x beyond the work area", "a", { .x = 1800 }, x, 1100 },
        { "y rounded by the display clamp", "a", { .y = 10.5 }, y, 11 },
        { "y beyond the work area", "a", { .y = 5000 }, y, 500 },
        { "a size too big for the display pushes the box in", "b", { .size = 2000 }, x, 0 },
    };
    for (auto& c : cases) {
        // Both overlays are put back before each case, or an earlier size or position would change
        // the next clamp. "lost" is not reset; each of its cases sets the very coordinate it
        // checks.
        core().state.with_locked([&](CoreState& s) {
            *find_overlay(s, "a") = overlay("a", "D1", 100, 100);
            *find_overlay(s, "b") = overlay("b", "D1", 500, 300);
        });
        auto result = update_overlay(app(), c.id, c.patch);
        ASSERT_FALSE(result.is_error()) << c.what;
        EXPECT_DOUBLE_EQ(c.field(*result), c.expected) << c.what;
        EXPECT_DOUBLE_EQ(c.field(stored(c.id)), c.expected) << c.what << ": the result is the overlay as stored";
    }
}

// Shows that a patch changes just the fields it holds, and that turning pet mode on is a request
// which the character's behaviours can refuse.
TEST_F(OverlayOps, UpdateSwitchesAndPetMode)
{
    auto result = update_overlay(app(), "a", { .mirror = true, .paused = true, .click_through = true, .locked = true, .always_on_top = true });
    ASSERT_FALSE(result.is_error());
    EXPECT_TRUE(result->mirror && result->paused && result->click_through && result->locked && result->always_on_top);
    result = update_overlay(app(), "a", { .mirror = false });
    EXPECT_FALSE(result->mirror);
    EXPECT_TRUE(result->paused) << "fields outside the patch stay";

    // Each case asks for pet mode on and then off. Only the first can be refused; switching off
    // has to work with any character.
    struct Case {
        const char* what;
        Json behaviors;
        bool expected;
    };
    // A behaviour without an "enabled" key counts as enabled, as the last case shows. A list that
    // holds nothing but switched-off behaviours is the same as no list.
    const Case cases[] = {
        { "no behaviours", nullptr, false },
        { "only a switched-off behaviour", Json::parse(R"([{"type":"random_walk","enabled":false}])"), false },
        { "an enabled behaviour", Json::parse(R"([{"type":"random_walk"}])"), true },
    };
    // The server flag does not matter here, only the character.
    core().state.with_locked([](CoreState& s) { s.flags["pet_behaviors_enabled"] = false; });
    for (auto& c : cases) {
        // The source is swapped directly in the state, so the following update has to look at the
        // current character and cannot rely on an earlier result.
        core().state.with_locked([&](CoreState& s) { find_overlay(s, "a")->source = source("x", c.behaviors); });
        EXPECT_EQ(update_overlay(app(), "a", { .pet_mode = true })->pet_mode, c.expected) << c.what;
        EXPECT_FALSE(update_overlay(app(), "a", { .pet_mode = false })->pet_mode) << c.what;
    }
}

// Follows one overlay from the small display to the large one and back. Each step starts from the
// position that the step before has left.
TEST_F(OverlayOps, UpdateMovesBetweenDisplaysOnlyToKnownOnes)
{
    auto result = update_overlay(app(), "a", { .display_id = "unknown", .x = 10 });
    ASSERT_FALSE(result.is_error());
    EXPECT_EQ(result->display_id, "D1") << "an unknown display is dropped silently";
    EXPECT_EQ(result->x, 10) << "the rest of the patch still applies";

    // x and y keep their values and are read against the new, larger display.
    core().state.with_locked([](CoreState& s) { find_overlay(s, "a")->x = 1100; });
    // On D2 the limits are 1920 - 180 = 1740 and 1040 - 180 = 860, so 1100 and 800 both fit.
    // Against D1 the y of 800 would have been cut to 500, so the result shows that the new display
    // is set before the clamp runs.
    result = update_overlay(app(), "a", { .display_id = "D2", .y = 800 });
    EXPECT_EQ(result->display_id, "D2");
    EXPECT_EQ(result->x, 1100);
    EXPECT_EQ(result->y, 800);

    // Back to the smaller display: clamped into it.
    result = update_overlay(app(), "a", { .display_id = "D1" });
    EXPECT_EQ(result->x, 1100);
    EXPECT_EQ(result->y, 500);
}

// An update without any field is still a full pass: the position is clamped again and the state is
// published once.
TEST_F(OverlayOps, EmptyPatchStillClampsAndBroadcastsWithoutUsageEvents)
{
    // Written past the operations, so the overlay really is outside its work area. The empty patch
    // then has to pull it back to 1280 - 180 = 1100.
    core().state.with_locked([](CoreState& s) { find_overlay(s, "a")->x = 5000; });
    size_t before = state_events();
    auto result = update_overlay(app(), "a", {});
    ASSERT_FALSE(result.is_error());
    EXPECT_EQ(result->x, 1100);
    EXPECT_EQ(state_events(), before + 1);
    EXPECT_TRUE(usage().empty()) << "changing an overlay records nothing";
}

// A failed lookup must end the operation before it changes, records or publishes something. Ids
// are compared exactly, so "A" and "a " do not find the overlay "a".
TEST_F(OverlayOps, UnknownIdsChangeNothingAndPublishNothing)
{
    size_t before = state_events();
    struct Case {
        const char* what;
        std::function<std::optional<Error>()> run;
    };
    // The operations return results of different types. The generic parameter reduces each one to
    // an optional error, so that all four fit in one table.
    auto error_of = [](auto result) -> std::optional<Error> {
        if (result.is_error())
            return result.error();
        return std::nullopt;
    };
    const Case cases[] = {
        { "update", [&] { return error_of(update_overlay(app(), "A", { .x = 1 })); } },
        { "duplicate", [&] { return error_of(duplicate_overlay(app(), "nope")); } },
        { "replace", [&] { return error_of(replace_overlay_source(app(), "nope", source("new"))); } },
        { "remove", [&] { return error_of(remove_overlay(app(), "a ")); } },
    };
    for (auto& c : cases) {
        auto error = c.run();
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->message, "Overlay not found") << c.what;
    }
    EXPECT_EQ(state_events(), before);
    EXPECT_TRUE(usage().empty());
    // Checked after all four failed calls: the position is unchanged, and the list has neither
    // grown through the duplicate nor shrunk through the removal.
    EXPECT_EQ(stored("a").x, 100);
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return s.overlays.size(); }), 2u);
}

// A copy is placed 32 to the right and 24 up from its original, and is then clamped into the work
// area on each axis by itself.
TEST_F(OverlayOps, DuplicateOffsetsAndWorkAreaEdges)
{
    struct Case {
        const char* what;
        double x, y;
        double expected_x, expected_y;
    };
    // In the open, 100 + 32 = 132 and 100 - 24 = 76. At the top edge 0 - 24 is negative and
    // becomes 0, and at the right edge 1100 + 32 is cut back to 1100. In the corner both limits
    // apply, so the copy lies exactly on its original.
    const Case cases[] = {
        { "in the open", 100, 100, 132, 76 },
        { "at the top edge", 100, 0, 132, 0 },
        { "at the right edge", 1100, 300, 1100, 276 },
        { "in the top-right corner", 1100, 0, 1100, 0 },
    };
    for (auto& c : cases) {
        core().state.with_locked([&](CoreState& s) {
            // The list is cut down to the original alone, so after the call the front is the
            // original and the back is the copy.
            s.overlays = { overlay("a", "D1", c.x, c.y) };
            s.overlays[0].mirror = true;
            // The character has no behaviours, so a recomputed pet mode would come out false. True
            // in the copy proves that the value was taken over.
            s.overlays[0].pet_mode = true; // copied, not recomputed
            s.overlays[0].opacity = 0.5;
            // Emptied so that the placement found afterwards can only come from this duplicate.
            s.placements.clear();
        });
        auto copy = duplicate_overlay(app(), "a");
        ASSERT_FALSE(copy.is_error()) << c.what;
        EXPECT_EQ(copy->x, c.expected_x) << c.what;
        EXPECT_EQ(copy->y, c.expected_y) << c.what;
        EXPECT_NE(copy->id, "a");
        EXPECT_TRUE(is_uuid_text(copy->id)) << copy->id;
        EXPECT_TRUE(copy->mirror && copy->pet_mode) << c.what;
        EXPECT_EQ(copy->opacity, 0.5);
        EXPECT_EQ(copy->source.asset_id, "asset-a");
        // The copy is a new overlay with its own creation time; it must not keep the fixed one of
        // the original.
        EXPECT_NE(copy->created_at, "2026-01-01T00:00:00.000Z");
        auto [last_id, placed, original_x] = core().state.with_locked([](CoreState& s) {
            return std::make_tuple(s.overlays.back().id, s.placements.count(s.overlays.back().id), s.overlays.front().x);
        });
        EXPECT_EQ(last_id, copy->id) << "a duplicate goes to the end of the list";
        EXPECT_EQ(placed, 1u);
        EXPECT_EQ(original_x, c.x) << "the original stays";
    }
    auto events = usage();
    // One event for each of the four cases, because the usage list is not cleared between them.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], R"(character_added asset-a {"source":"duplicate"})");
}

// A replacement changes what is shown but not the overlay itself: id, position, lock and creation
// time stay. For usage it counts as one character leaving and another arriving.
TEST_F(OverlayOps, ReplaceKeepsThePlaceAndRestartsTheClock)
{
    // Set five seconds back, so that the reported duration has a known minimum without the test
    // having to wait.
    auto old_placement = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    core().state.with_locked([&](CoreState& s) {
        auto& a = *find_overlay(s, "a");
        a.x = 1100;
        a.locked = true;
        // Starts as true although the old character has no behaviours. The first case then has to
        // turn it off, which shows that replacing works pet mode out anew.
        a.pet_mode = true;
        // The record starts as already reported. A replacement must write a new one with that mark
        // cleared, or the new character would inherit it.
        s.placements["a"] = Placement { old_placement, true };
    });
    struct Case {
        const char* what;
        Json behaviors;
        std::optional<bool> flag;
        bool pet_mode;
    };
    // Here the server flag does count, unlike in an update: a missing flag acts as on, and an
    // explicit false keeps pet mode off even for a character with an enabled behaviour.
    const Case cases[] = {
        { "no behaviour", nullptr, std::nullopt, false },
        { "enabled behaviour, no flag", Json::parse(R"([{"type":"gravity"}])"), std::nullopt, true },
        { "enabled behaviour, flag off", Json::parse(R"([{"type":"gravity"}])"), false, false },
    };
    for (auto& c : cases) {
        core().state.with_locked([&](CoreState& s) {
            // Erased first, because "no flag" and "flag off" are different cases and a value left
            // by an earlier round would blur them.
            s.flags.erase("pet_behaviors_enabled");
            if (c.flag)
                s.flags["pet_behaviors_enabled"] = *c.flag;
        });
        auto replaced = replace_overlay_source(app(), "a", source("new", c.behaviors));
        ASSERT_FALSE(replaced.is_error()) << c.what;
        EXPECT_EQ(replaced->pet_mode, c.pet_mode) << c.what;
        EXPECT_EQ(replaced->source.asset_id, "new");
        EXPECT_EQ(replaced->id, "a");
        EXPECT_EQ(replaced->x, 1100);
        EXPECT_TRUE(replaced->locked);
        EXPECT_EQ(replaced->created_at, "2026-01-01T00:00:00.000Z");
    }
    auto placement = core().state.with_locked([](CoreState& s) { return s.placements.at("a"); });
    EXPECT_GT(placement.placed_at, old_placement);
    EXPECT_FALSE(placement.reported);

    auto events = usage();
    // Three replacements give two events each, the removal before the addition. From the second
    // round on, the removed asset is "new" itself, so just the first pair is compared in detail.
    ASSERT_EQ(events.size(), 6u);
    // The duration depends on the running time, so the props are parsed from the first brace on
    // and compared with a lower limit instead of an exact text.
    auto first = Json::parse(events[0].substr(events[0].find('{')));
    EXPECT_TRUE(events[0].starts_with("character_removed asset-a ")) << events[0];
    EXPECT_GE(first.at("durationMs").get<uint64_t>(), 5000u) << "the old record's age";
    EXPECT_EQ(events[1], R"(character_added new {"source":"replace"})");
}

// The command checks the character before it touches the overlay. An empty character object passes
// the argument reader but is then rejected, so the old source has to survive.
TEST_F(OverlayOps, ReplaceThroughTheCommandLocalizesFirst)
{
    auto reply = call("replace_overlay_source", R"({"id":"a","source":{"assetId":"x","slug":"x","name":"X","assetType":"png","origin":"catalog","character":{}}})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "Character definition has no states");
    EXPECT_EQ(stored("a").source.asset_id, "asset-a") << "the overlay keeps its old source";
}

// Goes through a single removal and then the removal of all, with and without a placement record,
// and checks what each reports.
TEST_F(OverlayOps, RemovalsReportTimeOnScreen)
{
    testing::LogCapture logs;
    core().state.with_locked([](CoreState& s) {
        // The new overlay on D2 gets no placement record, so its removal has to report a duration
        // of 0 and not fail on the lookup.
        s.overlays.push_back(overlay("c", "D2", 0, 0));
        s.placements["b"] = Placement { std::chrono::steady_clock::now() - std::chrono::seconds(3), false };
        // Belongs to no overlay. Removing them all must clear the placements as a whole; dropping
        // just the records of the removed overlays would leave this one behind.
        s.placements["stale"] = Placement { std::chrono::steady_clock::now(), false };
    });
    ASSERT_FALSE(remove_overlay(app(), "a").is_error());
    EXPECT_TRUE(logs.contains("overlay removed: asset-a-slug (a)"));
    auto ids = core().state.with_locked([](CoreState& s) {
        std::vector<std::string> out;
        for (auto& o : s.overlays)
            out.push_back(o.id);
        return out;
    });
    EXPECT_EQ(ids, (std::vector<std::string> { "b", "c" })) << "the others keep their order";

    size_t before = state_events();
    remove_all_overlays(app());
    // Two overlays go in one call, yet the pages get a single state, while the usage log gets one
    // event per overlay.
    EXPECT_EQ(state_events(), before + 1);
    auto events = usage();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], R"(character_removed asset-a {"durationMs":0})") << "no placement record";
    EXPECT_TRUE(events[1].starts_with("character_removed asset-b ")) << "list order";
    EXPECT_GE(Json::parse(events[1].substr(events[1].find('{'))).at("durationMs").get<uint64_t>(), 3000u);
    EXPECT_EQ(events[2], R"(character_removed asset-c {"durationMs":0})");
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.overlays.empty() && s.placements.empty(); }));

    // An empty list records nothing but still publishes.
    remove_all_overlays(app());
    EXPECT_EQ(usage().size(), 3u);
    EXPECT_EQ(state_events(), before + 2);
}

// Walks through rejected names, a real change, and the same mode set twice, and counts events and
// published states at each step.
TEST_F(OverlayOps, ModeSwitch)
{
    testing::LogCapture logs;
    size_t before = state_events();
    // The names are compared exactly: other case, surrounding spaces and an empty text are
    // refused, with no trimming. The start-up variable, tested at the end, does trim.
    for (auto bad : { "Edit", "PLAY", "", "edit ", " play" }) {
        auto result = set_mode(app(), bad);
        ASSERT_TRUE(result.is_error()) << bad;
        EXPECT_EQ(result.error().message, "mode must be edit or play");
    }
    EXPECT_EQ(state_events(), before) << "a rejected mode publishes nothing";

    // Set by hand to stand for a drag that never ended. Play mode has to clear it, while edit mode
    // must leave it as it is.
    core().drag_active = true;
    ASSERT_FALSE(set_mode(app(), "play").is_error());
    EXPECT_FALSE(core().drag_active);
    EXPECT_FALSE(core().is_edit) << "the broadcast refreshes the flag";
    EXPECT_TRUE(logs.contains("mode \u2192 play"));
    EXPECT_EQ(usage(), (std::vector<std::string> { R"(mode_changed - {"mode":"play"})" }));

    // The same mode again: no event, but play still clears a stuck drag.
    core().drag_active = true;
    ASSERT_FALSE(set_mode(app(), "play").is_error());
    EXPECT_FALSE(core().drag_active);
    EXPECT_EQ(usage().size(), 1u);

    core().drag_active = true;
    ASSERT_FALSE(set_mode(app(), "edit").is_error());
    EXPECT_TRUE(core().drag_active) << "edit leaves a drag alone";
    EXPECT_TRUE(core().is_edit);
    ASSERT_FALSE(set_mode(app(), "edit").is_error());
    // Four accepted calls but two usage events, one for the change to play and one for the change
    // to edit. Setting the current mode again publishes a state without recording a change.
    EXPECT_EQ(usage().size(), 2u);
    EXPECT_EQ(state_events(), before + 4) << "every accepted call publishes";
}

// Two inputs can hide the overlays: the user's switch and the automatic one. hidden_or_auto joins
// them, while the library page and the stored switch keep to the user's own choice.
TEST_F(OverlayOps, HideAndPauseSwitches)
{
    set_hidden(app(), true);
    EXPECT_TRUE(core().hidden_or_auto);
    toggle_hidden(app());
    toggle_hidden(app());
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.hidden; })) << "two toggles end where they started";
    // The user's switch is turned off first, so that a true hidden_or_auto further down can only
    // come from auto_hidden.
    set_hidden(app(), false);
    // Changed directly in the state, which publishes nothing. The combined flag is refreshed by
    // the broadcast of the next call, here the one that pauses everything.
    core().state.with_locked([](CoreState& s) { s.auto_hidden = true; });
    set_all_paused(app(), true);
    EXPECT_TRUE(core().hidden_or_auto) << "the full-screen auto-hide counts too";

    auto last = Json::parse(events_named("library", "kobalune://state").back().payload);
    EXPECT_EQ(last.at("allPaused"), true);
    EXPECT_EQ(last.at("hidden"), false) << "the library sees the user's switch only";
    EXPECT_TRUE(usage().empty());
    // Looks at the stored text, not the live state, to show that the pause switch is saved along
    // with the overlays.
    auto saved = core().store_text("overlays");
    ASSERT_TRUE(saved);
    EXPECT_EQ(Json::parse(*saved).at("allPaused"), true);
}

// Reading the switch and writing its opposite has to be one step. If two threads could read the
// same value, one of their toggles would vanish.
TEST_F(OverlayOps, ToggleHiddenLosesNoToggleUnderContention)
{
    constexpr int Threads = 8;
    // 8 threads with 25 toggles each make 200, an even number, so hidden ends as false. One lost
    // toggle would leave 199 flips and hidden as true.
    constexpr int Toggles = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < Toggles; ++i)
                toggle_hidden(app());
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(core().state.with_locked([](CoreState& s) { return s.hidden; })) << "an even number of toggles";
    // One more toggle must turn the switch on. Without it, a toggle that did nothing at all would
    // also pass the check above.
    toggle_hidden(app());
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.hidden; }));
}

// Sends each command as the page does, with missing, mistyped and correct arguments, and compares
// the exact rejection texts.
TEST_F(OverlayOps, CommandsReadTheirArguments)
{
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        const char* payload; ///< the exact rejection (as a JSON string), or a part of the result
    };
    // The order matters, since all cases run against the same app. "a" is duplicated while still
    // at 100,100, which gives 132 and 76, and is removed only afterwards. A null x in a patch is
    // accepted as not given, and a size of 5000 comes back as 2000.0. Commands without a result
    // answer with null.
    const Case cases[] = {
        { "update_overlay", R"({"patch":{}})", false, R"("invalid args `id` for command `update_overlay`: command update_overlay missing required key id")" },
        { "update_overlay", R"({"id":"a"})", false, R"("invalid args `patch` for command `update_overlay`: command update_overlay missing required key patch")" },
        { "update_overlay", R"({"id":"a","patch":{"x":"1"}})", false, R"("invalid args `patch` for command `update_overlay`: invalid type: string \"1\", expected f64")" },
        { "update_overlay", R"({"id":"zz","patch":{}})", false, R"("Overlay not found")" },
        { "update_overlay", R"({"id":"b","patch":{"size":5000,"x":null}})", true, R"("size":2000.0)" },
        { "duplicate_overlay", R"({"id":7})", false, R"("invalid args `id` for command `duplicate_overlay`: invalid type: integer `7`, expected a string")" },
        { "duplicate_overlay", R"({"id":"a"})", true, R"("x":132.0,"y":76.0)" },
        { "replace_overlay_source", R"({"id":"a","source":{"assetId":"x"}})", false, "\"invalid args `source` for command `replace_overlay_source`: missing field `slug`\"" },
        { "remove_overlay", R"({})", false, R"("invalid args `id` for command `remove_overlay`: command remove_overlay missing required key id")" },
        { "remove_overlay", R"({"id":"a"})", true, "null" },
        { "set_mode", R"({"mode":"Edit"})", false, R"("mode must be edit or play")" },
        { "set_mode", R"({"mode":true})", false, R"("invalid args `mode` for command `set_mode`: invalid type: boolean `true`, expected a string")" },
        { "set_mode", R"({"mode":"play"})", true, "null" },
        { "set_hidden", R"({"hidden":"yes"})", false, R"("invalid args `hidden` for command `set_hidden`: invalid type: string \"yes\", expected a boolean")" },
        { "set_hidden", R"({})", false, R"("invalid args `hidden` for command `set_hidden`: command set_hidden missing required key hidden")" },
        { "set_hidden", R"({"hidden":false})", true, "null" },
        { "set_all_paused", R"({"paused":1})", false, R"("invalid args `paused` for command `set_all_paused`: invalid type: integer `1`, expected a boolean")" },
        { "set_all_paused", R"({"paused":true})", true, "null" },
        { "remove_all_overlays", R"({})", true, "null" },
    };
    for (auto& c : cases) {
        auto reply = call(c.command, c.args);
        EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args << ": " << reply.payload;
        if (!c.ok) {
            // The expected rejection is kept as a JSON string and parsed first, so its escaped
            // quotes become plain ones before the comparison.
            EXPECT_EQ(reply.payload, Json::parse(c.payload).get<std::string>()) << c.command << " " << c.args;
            continue;
        }
        // Results are matched by a part of the text, because a full overlay holds values that
        // change from run to run, such as a new id.
        EXPECT_NE(reply.payload.find(c.payload), std::string::npos) << c.command << " " << c.args << ": " << reply.payload;
    }
    // The two refused modes came before the accepted one, and none of the later commands may have
    // changed it.
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return mode_name(s.mode); }), "play");
}

// A stage is one display combined with one layer. Its payload must list the overlays of exactly
// that pair, while the switches are the same for all stages.
TEST_F(OverlayOps, StagePayloadHoldsOnlyItsOwnOverlays)
{
    core().state.with_locked([](CoreState& s) {
        s.overlays.push_back(overlay("c", "D2", 0, 0));
        // This flag alone decides the layer: "b" moves to the top stage of D1 and has to disappear
        // from the normal one.
        find_overlay(s, "b")->always_on_top = true;
        s.auto_hidden = true;
        s.all_paused = true;
    });
    struct Case {
        const char* display;
        StageLayer layer;
        std::vector<std::string> ids;
    };
    // A stage without overlays, and even a display that does not exist, gives an empty list and
    // not an error.
    const Case cases[] = {
        { "D1", StageLayer::Normal, { "a" } },
        { "D1", StageLayer::Top, { "b" } },
        { "D2", StageLayer::Normal, { "c" } },
        { "D2", StageLayer::Top, {} },
        { "gone", StageLayer::Normal, {} },
    };
    uint64_t last_revision = 0;
    for (auto& c : cases) {
        auto update = core().state.with_locked([&](CoreState& s) { return stage_update_payload(s, c.display, c.layer); });
        std::vector<std::string> ids;
        for (auto& o : update.overlays)
            ids.push_back(o.id);
        EXPECT_EQ(ids, c.ids) << c.display << " " << layer_name(c.layer);
        EXPECT_TRUE(update.hidden) << "the auto-hide hides every stage";
        // Building a payload takes a new revision each time, even if nothing has changed in
        // between. Receivers can therefore order payloads by this number alone.
        EXPECT_GT(update.revision, last_revision);
        last_revision = update.revision;
    }

    auto update = core().state.with_locked([&](CoreState& s) { return stage_update_payload(s, "D1", StageLayer::Top); });
    auto text = serialize_stage_update(update);
    // Pins the order of the keys as well as their values. The revision is taken from the payload
    // itself, since a payload built for comparison would carry a higher one.
    auto expected = R"({"overlays":[)" + to_compact_text(to_json(stored("b"))) + R"(],"mode":"edit","hidden":true,"allPaused":true,"settings":)"
        + to_compact_text(to_json(core().state.with_locked([](CoreState& s) { return s.settings; }))) + R"(,"revision":)" + std::to_string(update.revision) + R"(,"nativeSprites":false,"nativeBubbles":false,"castInBackend":false})";
    EXPECT_EQ(text, expected);
}

// Covers the two flags that tell the page what is drawn natively. They depend on the native
// surface's mode together with the edit or play mode.
TEST_F(OverlayOps, StagePayloadSaysWhenThePageLeavesItsCharactersToNativeDrawing)
{
    using platform::SpriteSurfaceMode;
    struct Case {
        // Empty means there is no native drawing, so the page paints characters and bubbles by
        // itself.
        std::optional<SpriteSurfaceMode> native;
        Mode mode;
        bool expected;
        /// Shaped, the stage's window is cut to the page's drawing: its bubbles stay with it.
        bool bubbles;
    };
    // A composited surface takes over both, in either mode. A shaped one takes over the characters
    // in play mode only and never the bubbles.
    const Case cases[] = {
        { std::nullopt, Mode::Play, false, false },
        { SpriteSurfaceMode::Composited, Mode::Play, true, true },
        { SpriteSurfaceMode::Composited, Mode::Edit, true, true },
        // Shaped windows take no clicks for the page: edit mode paints in the page.
        { SpriteSurfaceMode::Shaped, Mode::Play, true, false },
        { SpriteSurfaceMode::Shaped, Mode::Edit, false, false },
    };
    for (auto& c : cases) {
        // Mode and surface are set and the payload is built under the same lock, so no other
        // change can come between them.
        auto update = core().state.with_locked([&](CoreState& s) {
            s.native_sprites = c.native;
            s.mode = c.mode;
            return stage_update_payload(s, "D1", StageLayer::Normal);
        });
        EXPECT_EQ(update.native_sprites, c.expected) << (c.native ? platform::to_string(*c.native) : "none") << " " << mode_name(c.mode);
        EXPECT_NE(serialize_stage_update(update).find(c.expected ? R"("nativeSprites":true)" : R"("nativeSprites":false)"), std::string::npos);
        EXPECT_EQ(update.native_bubbles, c.bubbles) << (c.native ? platform::to_string(*c.native) : "none") << " " << mode_name(c.mode);
        EXPECT_NE(serialize_stage_update(update).find(c.bubbles ? R"("nativeBubbles":true)" : R"("nativeBubbles":false)"), std::string::npos);
    }
}

// Compares two ways to the same text: the broadcast's writer, which uses each character's kept
// text, and a plain write of the whole record.
TEST_F(OverlayOps, BroadcastPayloadsAreTheRecordsWrittenWhole)
{
    // The characters are written from their kept text: what the pages get is
    // byte for byte the records written whole, also for a large character
    // with texts that need escaping, and after the character is replaced.
    Json character = Json::parse(R"({"states":{"idle":{"animation":{"type":"svg","src":"seed/a.svg"}}},"notes":"\"é😀\u0001","n":[1,2.5,-0.0]})");
    // The byte 0xFF cannot occur in valid UTF-8. Both ways of writing have to treat it alike, and
    // neither may fail on it, even at the end of a text of 100000 characters.
    character["notes2"] = std::string(100000, 'x') + "\377";
    core().state.with_locked([&](CoreState& s) { find_overlay(s, "b")->source.character = character; });

    auto library_payload = [&] {
        auto states = events_named("library", "kobalune://state");
        return states.empty() ? std::string() : states.back().payload;
    };
    // Cuts the text at the last revision key, because building the expected state takes a new
    // revision and the two numbers can never agree. Searching from the end avoids a match inside
    // an overlay's data. A text without the key is returned whole.
    auto without_revision = [](std::string text) {
        auto at = text.rfind(R"("revision":)");
        return at == std::string::npos ? text : text.substr(0, at);
    };
    // The first round checks the original character, the second the one edited at the end of the
    // first. A kept text that did not follow the edit would show the old notes in round two.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        broadcast(app(), false);
        auto expected = core().state.with_locked([&](CoreState& s) { return to_compact_text(build_app_state(s, core().app_version(), TokenVisibility::Shown)); });
        EXPECT_EQ(without_revision(library_payload()), without_revision(expected));

        // Asks for the stage that "b" is on, whatever its layer, so the large character is sure to
        // be in the payload.
        auto update = core().state.with_locked([&](CoreState& s) { return stage_update_payload(s, "D1", overlay_layer(*find_overlay(s, "b"))); });
        ASSERT_FALSE(update.overlays.empty());
        // Keeps the keys in the order they are inserted. The assignments below must follow the
        // serializer's order, since the comparison is on text.
        OrderedJson whole = OrderedJson::object();
        whole["overlays"] = to_json(update.overlays);
        whole["mode"] = mode_name(update.mode);
        whole["hidden"] = update.hidden;
        whole["allPaused"] = update.all_paused;
        whole["settings"] = to_json(update.settings);
        whole["revision"] = update.revision;
        whole["nativeSprites"] = update.native_sprites;
        whole["nativeBubbles"] = update.native_bubbles;
        whole["castInBackend"] = update.cast_in_backend;
        EXPECT_EQ(serialize_stage_update(update), to_compact_text(whole));

        core().state.with_locked([&](CoreState& s) { find_overlay(s, "b")->source.character.edit()["notes"] = "changed"; });
    }
}

// Several threads update at once, and their states may reach the page in a different order than
// they were made. The one with the highest revision must still match the core's final state.
TEST_F(OverlayOps, LastStateByRevisionIsTheFinalStateAfterConcurrentUpdates)
{
    constexpr int Threads = 4;
    constexpr int Calls = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Calls; ++i) {
                const char* id = (i % 2) ? "a" : "b";
                // x differs for every call, for example 3 * 100 + 49 = 349 for the last one. All
                // values stay inside their ranges (x below 1100, opacity at most 0.59), so no
                // clamp can make two different updates look alike.
                auto result = update_overlay(app(), id, { .x = double(t * 100 + i), .opacity = 0.1 + 0.01 * i, .mirror = (t + i) % 3 == 0 });
                // A failed ASSERT in here leaves only this thread's function; the other threads
                // run on and are joined as usual.
                ASSERT_FALSE(result.is_error());
            }
        });
    for (auto& thread : threads)
        thread.join();

    auto states = events_named("library", "kobalune://state");
    // 4 threads with 50 calls each publish at least 200 states. The setup may have added more, so
    // this is a lower limit.
    ASSERT_GE(states.size(), size_t(Threads * Calls));
    // The newest state is found by its revision and not by its place in the list, as the order of
    // arrival is not what the test relies on.
    auto newest = std::max_element(states.begin(), states.end(), [](auto& a, auto& b) {
        return Json::parse(a.payload).at("revision").template get<uint64_t>() < Json::parse(b.payload).at("revision").template get<uint64_t>();
    });
    auto received = Json::parse(newest->payload);
    auto final_state = core().state.with_locked([&](CoreState& s) { return to_free_form(build_app_state(s, core().app_version(), TokenVisibility::Shown)); });
    // Building the final state takes a revision of its own, so it must be higher than any the page
    // has received. Both numbers are then removed, and the rest has to be equal.
    EXPECT_GT(final_state.at("revision").get<uint64_t>(), received.at("revision").get<uint64_t>());
    received.erase("revision");
    final_state.erase("revision");
    EXPECT_EQ(received, final_state);
}

// Adds a clean-up of the environment to the fixture. The variables belong to the whole process, so
// values left behind would reach the start-up of later tests, even after a failed check.
class DebugHooks : public OverlayOps {
protected:
    void TearDown() override
    {
        unsetenv("KOBALUNE_DEBUG_CLEAR");
        unsetenv("KOBALUNE_DEBUG_MODE");
    }
};

// Runs the start-up pass again by hand on an app that is already up, with the two debug variables
// set differently each time.
TEST_F(DebugHooks, ClearAndModeAtStart)
{
    struct Case {
        const char* clear; ///< null: not set
        const char* mode;
        size_t overlays;
        const char* expected_mode;
    };
    // The clear variable works only as exactly "1"; " 1", "11" and "yes" leave both overlays in
    // place. The mode variable is trimmed, so " play\n" is accepted, but "Play" and an empty text
    // are ignored and the mode stays edit.
    const Case cases[] = {
        { "1", nullptr, 0, "edit" },
        { " 1", nullptr, 2, "edit" },
        { "11", nullptr, 2, "edit" },
        { "yes", " play\n", 2, "play" },
        { nullptr, "Play", 2, "edit" },
        { nullptr, "", 2, "edit" },
    };
    for (auto& c : cases) {
        core().state.with_locked([](CoreState& s) {
            // Restored for each case, because the first one empties the list and the fourth one
            // switches to play.
            s.overlays = { overlay("a", "D1", 100, 100), overlay("b", "D1", 500, 300) };
            s.mode = Mode::Edit;
        });
        // Both are unset first, so a null in the table really means absent and not the value of
        // the case before.
        unsetenv("KOBALUNE_DEBUG_CLEAR");
        unsetenv("KOBALUNE_DEBUG_MODE");
        if (c.clear)
            setenv("KOBALUNE_DEBUG_CLEAR", c.clear, 1);
        if (c.mode)
            setenv("KOBALUNE_DEBUG_MODE", c.mode, 1);
        startup_pass_task(app(), true, true);
        auto [count, mode] = core().state.with_locked([](CoreState& s) { return std::make_pair(s.overlays.size(), mode_name(s.mode)); });
        EXPECT_EQ(count, c.overlays) << (c.clear ? c.clear : "unset");
        EXPECT_EQ(mode, c.expected_mode) << (c.mode ? c.mode : "unset");
    }
}

} // namespace
} // namespace kobalune
