/*
 * Tests how a new overlay gets its display, spot, size and pet mode, first through the plain
 * functions and then through the whole add_overlay command. The table tests feed made-up displays,
 * overlays and JSON straight to the functions. The fixture instead sends JSON text as a page call
 * through the router and checks the reply against the core state, the analytics events and the
 * log. Overlays added within one fixture test stay in its app, so earlier calls decide where later
 * ones land. The last test also runs a fake product server, from which the command downloads
 * files.
 */
#include "overlays/add_overlay.h"

#include "commands/router.h"
#include "base/http.h"
#include "base/uuid.h"
#include "fake_product_api.h"
#include "fake_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kobalune {
namespace {

using platform::Monitor;
using testing::router_handlers;
using testing::RunningShell;

// Keeps two kinds of measure apart: the physical rectangle, against which choose_display tests the
// pointer, and the work area in which find_spot places overlays. The work area starts at (0, 0)
// even for a display whose rectangle starts at x 1280, so spots are relative to their own display.
DisplayInfo display(std::string id, bool primary, PhysRect rect, double width, double height)
{
    DisplayInfo info;
    info.id = std::move(id);
    info.primary = primary;
    info.monitor_rect = rect;
    info.work_rect = rect;
    info.work_area = { 0, 0, width, height };
    return info;
}

// The default display id matches the display the placement cases build, so an overlay counts as an
// obstacle unless the case names another display.
OverlayInstance standing_at(double x, double y, std::string display_id = "DP-1")
{
    OverlayInstance overlay;
    overlay.id = "other";
    overlay.display_id = std::move(display_id);
    overlay.x = x;
    overlay.y = y;
    return overlay;
}

/// The overlays of a whole row, one column step (156 for a 180 box) apart.
std::vector<OverlayInstance> row_of(double start_x, double y, double step, int count)
{
    std::vector<OverlayInstance> row;
    for (int i = 0; i < count; ++i)
        row.push_back(standing_at(start_x + i * step, y));
    return row;
}

TEST(AddOverlayPlacement, FindsASpotNearTheWantedCorner)
{
    const BoxSize square { 180, 180 };
    struct Case {
        const char* what;
        std::vector<OverlayInstance> overlays;
        std::optional<PositionInput> position;
        Point expected;
        BoxSize box { 180, 180 };
        double width { 1280 };
        double height { 680 };
    };
    // Corners keep a margin of 24: on 1280 x 680 a 180 box starts at 1280 - 180 - 24 = 1076 and
    // 680 - 180 - 24 = 476. A spot is taken only when another overlay is less than half a box away
    // on both axes. The search then steps sideways, away from the wanted edge: 1076 - 156 = 920.
    // The step is 156 for a width of 180 and 84 for a width of 90, both 0.8 x width + 12, so it is
    // not the width less a fixed gap.
    const Case cases[] = {
        { "first one goes to the bottom-right corner", {}, std::nullopt, { 1076, 476 } },
        { "a second one moves one column left", { standing_at(1076, 476) }, std::nullopt, { 920, 476 } },
        { "overlays of other displays do not count", { standing_at(1076, 476, "DP-2") }, std::nullopt, { 1076, 476 } },
        // Exactly half a box away is free: the comparisons are strict.
        { "half a box to the side is free", { standing_at(1076 - 90, 476) }, std::nullopt, { 1076, 476 } },
        { "half a box above is free", { standing_at(1076, 476 - 90) }, std::nullopt, { 1076, 476 } },
        { "just under half a box is taken", { standing_at(1076 + 89.9, 476 + 89.9) }, std::nullopt, { 920, 476 } },
        { "center", {}, PositionInput { "center" }, { 550, 250 } },
        { "top-left", {}, PositionInput { "top-left" }, { 24, 24 } },
        { "top-right", {}, PositionInput { "top-right" }, { 1076, 24 } },
        { "bottom-left", {}, PositionInput { "bottom-left" }, { 24, 476 } },
        { "names are case-sensitive", {}, PositionInput { "Center" }, { 1076, 476 } },
        { "the empty name is bottom-right", {}, PositionInput { "" }, { 1076, 476 } },
        { "an unknown name is bottom-right", {}, PositionInput { "bottom-right" }, { 1076, 476 } },
        { "center moves right", { standing_at(550, 250) }, PositionInput { "center" }, { 706, 250 } },
        { "top-left moves right", { standing_at(24, 24) }, PositionInput { "top-left" }, { 180, 24 } },
        { "top-right moves left", { standing_at(1076, 24) }, PositionInput { "top-right" }, { 920, 24 } },
        // Seven spots fit on a row (24 + 6 x 156 + 180 <= 1280); a full top
        // row has no row above it, so the new one stacks on the first.
        { "a full top row stacks on the start", row_of(24, 24, 156, 7), PositionInput { "top-left" }, { 24, 24 } },
        { "a full bottom row goes one row up", row_of(1076 - 6 * 156, 476, 156, 7), std::nullopt, { 1076, 320 } },
        { "a full bottom-left row goes one row up", row_of(24, 476, 156, 7), PositionInput { "bottom-left" }, { 24, 320 } },
        { "a full work area takes the start", [] {
             // Fills each spot the search can reach. The leftmost column is 1076 - 6 x 156 = 140,
             // and one more step would give -16. The rows climb from 476 by 156 to 8, and the next
             // would be at -148. With nothing left, the search returns to its start.
             std::vector<OverlayInstance> all;
             for (double y : { 476.0, 320.0, 164.0, 8.0 }) {
                 auto row = row_of(1076 - 6 * 156, y, 156, 7);
                 all.insert(all.end(), row.begin(), row.end());
             }
             return all;
         }(),
            std::nullopt, { 1076, 476 } },
        // On a very wide display the row is long enough for the move limit:
        // after 60 moves the occupied spot reached is taken.
        { "after 60 moves an occupied spot is taken", row_of(9796 - 60 * 156, 476, 156, 61), std::nullopt, { 9796 - 60 * 156, 476 }, square, 10000 },
        { "59 moves find the free spot", row_of(9796 - 59 * 156, 476, 156, 60), std::nullopt, { 9796 - 60 * 156, 476 }, square, 10000 },
        // The first spot of a row is tried without a bounds check.
        { "a box wider than the display", {}, std::nullopt, { -104, 476 }, square, 100 },
        { "a wide box", {}, std::nullopt, { 1076, 566 }, { 180, 90 } },
        { "a tall box moves by its own width", { standing_at(1166, 476) }, std::nullopt, { 1166 - 84, 476 }, { 90, 180 } },
        // A point is used as given, even on an occupied spot or off the area.
        { "a point", { standing_at(10, 20) }, PositionInput { Point { 10, 20 } }, { 10, 20 } },
        { "a point off the area", {}, PositionInput { Point { -50, -50 } }, { -50, -50 } },
    };
    for (auto& c : cases) {
        // The physical rectangle stays 1280 x 680 while the work area takes the width of the case,
        // so the 10000 wide cases pass only if the spot comes from the work area. There the start
        // is 10000 - 180 - 24 = 9796 and the sixtieth step lands on 436, which is occupied in one
        // case and free in the other.
        auto target = display("DP-1", true, { 0, 0, 1280, 680 }, c.width, c.height);
        Point spot = find_spot(c.overlays, target, c.box, c.position);
        EXPECT_EQ(spot, c.expected) << c.what << ": got (" << spot.x << ", " << spot.y << ")";
    }
}

TEST(AddOverlayPlacement, EndsForBoxesThatAreNotNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto target = display("DP-1", true, { 0, 0, 1280, 680 }, 1280, 680);
    // Every spot counts as taken by an overlay that is not a number away, so
    // only the move limit ends the search.
    std::vector<OverlayInstance> overlays { standing_at(1076, 476) };
    // There is no expectation on the spot: returning at all is the result. Comparisons with NaN
    // are false, so neither a distance check nor a bounds check can be relied on to end the loop
    // for such a box.
    for (BoxSize box : { BoxSize { nan, 180 }, BoxSize { 180, nan }, BoxSize { 180, std::numeric_limits<double>::infinity() } })
        (void)find_spot(overlays, target, box, std::nullopt);
}

TEST(AddOverlayRules, Size)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> wanted;
        double expected;
    };
    // An unset size is 180; a given one is rounded to a whole number, halves upwards, and kept
    // within 24 and 2000. What is not finite gives the minimum, so positive infinity becomes 24
    // and not 2000, unlike the large but finite 5000.
    const Case cases[] = {
        { std::nullopt, 180 },
        { 10, 24 },
        { 5000, 2000 },
        { 180.5, 181 },
        { 180.49, 180 },
        { 23.5, 24 },
        { 1999.5, 2000 },
        { -3, 24 },
        { std::numeric_limits<double>::quiet_NaN(), 24 },
        { inf, 24 },
        { -inf, 24 },
    };
    for (auto& c : cases)
        EXPECT_EQ(new_overlay_size(c.wanted), c.expected) << (c.wanted ? *c.wanted : -1);
}

TEST(AddOverlayRules, PetMode)
{
    // The cases hold references to these sources and flag maps, so they have to be declared before
    // the table and outlive it.
    OverlaySource walker;
    walker.character = Json::parse(R"({"behaviors":[{"type":"walk"}]})");
    OverlaySource still;
    still.character = Json::parse(R"({"behaviors":[{"type":"walk","enabled":false}]})");
    const std::map<std::string, bool> none;
    const std::map<std::string, bool> off { { "pet_behaviors_enabled", false } };
    const std::map<std::string, bool> on { { "pet_behaviors_enabled", true } };
    struct Case {
        const char* what;
        const OverlaySource& source;
        std::optional<bool> wanted;
        const std::map<std::string, bool>& flags;
        bool expected;
    };
    // Three steps in order: a character whose behaviours are all off gives false whatever else is
    // set, then the caller's wish decides, then the flag. A flag that is missing from the map
    // counts as on.
    const Case cases[] = {
        { "no flag, no wish", walker, std::nullopt, none, true },
        { "flag off", walker, std::nullopt, off, false },
        { "flag on", walker, std::nullopt, on, true },
        { "the wish beats the flag", walker, true, off, true },
        { "a wish for none", walker, false, on, false },
        { "behaviours off beat the wish", still, true, on, false },
        { "behaviours off beat the flag", still, std::nullopt, none, false },
    };
    for (auto& c : cases)
        EXPECT_EQ(new_overlay_pet_mode(c.source, c.wanted, c.flags), c.expected) << c.what;
}

TEST(AddOverlayRules, DisplayChoice)
{
    auto left = display("DP-1", false, { 0, 0, 1280, 720 }, 1280, 680);
    auto right = display("DP-2", true, { 1280, 0, 1920, 1080 }, 1920, 1040);
    const std::vector<DisplayInfo> both { left, right };
    const std::vector<DisplayInfo> no_primary { left, display("DP-3", false, { 1280, 0, 100, 100 }, 100, 100) };
    struct Case {
        const char* what;
        const std::vector<DisplayInfo>& displays;
        std::optional<std::string> id;
        std::optional<PhysPoint> pointer;
        const char* expected;
    };
    // The order is the asked id, the display under the pointer, the primary one, the first in the
    // list. An id that matches nothing is no error and just moves on to the next step. Rectangles
    // include their left and top edge but not the right and bottom one: x 1280 is already DP-2,
    // and (0, 720) lies on neither display, so the primary DP-2 is taken.
    const Case cases[] = {
        { "the asked display", both, "DP-1", PhysPoint { 1500, 10 }, "DP-1" },
        { "an unknown id falls to the pointer", both, "DP-9", PhysPoint { 10, 10 }, "DP-1" },
        { "ids are exact", both, "dp-1", PhysPoint { 1500, 10 }, "DP-2" },
        { "the right edge belongs to the next display", both, std::nullopt, PhysPoint { 1280, 0 }, "DP-2" },
        { "the bottom edge is outside", both, std::nullopt, PhysPoint { 0, 720 }, "DP-2" },
        { "no pointer: the primary one", both, "DP-9", std::nullopt, "DP-2" },
        { "a pointer off every display: the primary one", both, std::nullopt, PhysPoint { -5, -5 }, "DP-2" },
        { "no primary: the first", no_primary, std::nullopt, std::nullopt, "DP-1" },
    };
    for (auto& c : cases) {
        auto* chosen = choose_display(c.displays, c.id, c.pointer);
        ASSERT_NE(chosen, nullptr) << c.what;
        EXPECT_EQ(chosen->id, c.expected) << c.what;
    }
    // With no displays even an asked id gives null, so callers have to check the result.
    EXPECT_EQ(choose_display({}, std::string("DP-1"), PhysPoint { 0, 0 }), nullptr);
}

TEST(AddOverlayInputReader, ReadsPositionsAndDefaults)
{
    // A member without the surrounding braces, so that each case can append its own fields,
    // starting with a comma, before the object is closed. The null character is accepted by the
    // reader.
    const std::string source = R"("source":{"assetId":"a","slug":"s","name":"n","assetType":"png","origin":"user","character":null})";
    const std::string mismatch = "data did not match any variant of untagged enum PositionInput";
    struct Case {
        std::string fields; // after the source
        std::optional<PositionInput> position;
        std::string error;
    };
    // A missing position and null both mean that none was given. Otherwise it is a text, with the
    // empty one kept as a text, or an object with numeric "x" and "y". Other members of that
    // object are skipped, but a second "x" is refused. Each bad position gives the same message,
    // while a wrong "size" or a repeated "via" has its own.
    const Case cases[] = {
        { "", std::nullopt, "" },
        { R"(,"position":null)", std::nullopt, "" },
        { R"(,"position":"center")", PositionInput { "center" }, "" },
        { R"(,"position":"")", PositionInput { "" }, "" },
        { R"(,"position":{"x":10,"y":20})", PositionInput { Point { 10, 20 } }, "" },
        { R"(,"position":{"x":-1.5,"y":2e1,"z":"skipped"})", PositionInput { Point { -1.5, 20 } }, "" },
        { R"(,"position":{"x":10})", std::nullopt, mismatch },
        { R"(,"position":{"y":10})", std::nullopt, mismatch },
        { R"(,"position":{"x":"10","y":20})", std::nullopt, mismatch },
        { R"(,"position":{"x":null,"y":20})", std::nullopt, mismatch },
        { R"(,"position":{"x":1,"x":2,"y":3})", std::nullopt, mismatch },
        { R"(,"position":5)", std::nullopt, mismatch },
        { R"(,"position":true)", std::nullopt, mismatch },
        { R"(,"position":["center"])", std::nullopt, mismatch },
        { R"(,"size":"big")", std::nullopt, "invalid type" },
        { R"(,"via":"debug","via":"library")", std::nullopt, "duplicate field `via`" },
    };
    for (auto& c : cases) {
        auto document = JsonDocument::parse("{" + source + c.fields + "}");
        ASSERT_FALSE(document.is_error()) << c.fields;
        auto input = read_add_overlay_input(*document, document->root());
        if (!c.error.empty()) {
            ASSERT_TRUE(input.is_error()) << c.fields;
            // Compared as a fragment, because some cases give only the start of the message, such
            // as "invalid type".
            EXPECT_NE(input.error().message.find(c.error), std::string::npos) << c.fields << ": " << input.error().message;
            continue;
        }
        ASSERT_FALSE(input.is_error()) << c.fields << ": " << input.error().message;
        EXPECT_EQ(input->position, c.position) << c.fields;
        EXPECT_EQ(input->source.asset_id, "a");
    }

    // An unknown member is skipped. The size stays 90.5 here, since rounding is left to
    // new_overlay_size.
    auto full = JsonDocument::parse("{" + source + R"(,"displayId":"DP-1","size":90.5,"petMode":false,"via":"gif","extra":1})");
    auto input = read_add_overlay_input(*full, full->root());
    ASSERT_FALSE(input.is_error()) << input.error().message;
    EXPECT_EQ(input->display_id, "DP-1");
    EXPECT_EQ(input->size, 90.5);
    EXPECT_EQ(input->pet_mode, false);
    EXPECT_EQ(input->via, "gif");

    auto nulls = JsonDocument::parse("{" + source + R"(,"displayId":null,"size":null,"petMode":null,"via":null})");
    input = read_add_overlay_input(*nulls, nulls->root());
    ASSERT_FALSE(input.is_error()) << input.error().message;
    EXPECT_FALSE(input->display_id || input->size || input->pet_mode || input->via);

    auto without_source = JsonDocument::parse(R"({"size":90})");
    auto missing = read_add_overlay_input(*without_source, without_source->root());
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "missing field `source`");
}

/// The command through the router, on a headless shell with one 1280 x 680
/// monitor and no pointer.
class AddOverlayCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are made while m_app is still null, because the app comes into being with
        // the shell. It is filled in on the next line, before any test makes a call.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        m_running->shell().set_pointer_position(std::nullopt);
        // The monitor is 720 high but its work area only 680, so the expected y of 476 = 680 - 180
        // - 24 shows that the work area is used; the full height would give 516. With the pointer
        // unset, a call without a display id goes to this primary monitor.
        m_running->shell().set_monitors({ Monitor { "DP-1", true, { 0, 0, 1280, 720 }, { 0, 0, 1280, 680 }, 96 } });
    }

    platform::HeadlessShell::CallReply call(const std::string& args)
    {
        auto reply = m_running->shell().page_call("library", "add_overlay", args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    }

    /// A character that nests `levels` deep: its states, and a member that
    /// makes up the rest.
    static std::string deep_character(size_t levels)
    {
        // The outer object is the first level, so the arrays make up the remaining levels - 1.
        // This gives the depth asked for from 4 levels upwards, because the states member alone
        // nests that deep, and 0 would wrap around.
        return R"({"states":{"idle":{"animation":{"type":"image","src":"cat.png"}}},"more":)" + testing::nested_arrays(levels - 1) + "}";
    }

    // The character goes inside the source and the extra fields go after it, beside "source" in
    // the input. They must start with a comma. The two texts are pasted in unchecked, which lets
    // the rejection cases send definitions and fields that the command must refuse.
    static std::string input(const std::string& extra = "", const std::string& character = R"({"states":{"idle":{"animation":{"type":"image","src":"cat.png"}}}})")
    {
        return R"({"input":{"source":{"assetId":"seed:cat","slug":"cat","name":"Cat","assetType":"png","origin":"builtin","character":)" + character + "}" + extra + "}}";
    }

    // Uses EXPECT throughout, because a fatal ASSERT cannot be used in a function that returns a
    // value. After a reply that is not JSON it returns a null value, so the caller's own checks
    // still run and fail.
    Json added(const std::string& args)
    {
        auto reply = call(args);
        EXPECT_TRUE(reply.ok) << reply.payload;
        auto parsed = JsonDocument::parse(reply.payload);
        EXPECT_FALSE(parsed.is_error());
        return parsed.is_error() ? Json() : parsed->root();
    }

    // Copies the whole state under its lock, so that tests can read it at leisure and compare it
    // with what a later call leaves behind.
    CoreState snapshot()
    {
        return m_app->state().state.with_locked([](CoreState& state) { return state; });
    }

    // Returns copies in the order in which the events are stored, so the index of an event matches
    // the order of the calls. An event without a name is passed over.
    std::vector<Json> events(std::string_view name)
    {
        return m_app->state().analytics_state.with_locked([&](AnalyticsState& analytics) {
            std::vector<Json> found;
            for (auto& event : analytics.events) {
                if (event.value("name", "") == name)
                    found.push_back(event);
            }
            return found;
        });
    }

    // Not owned: it points at the app inside the running shell. Members are destroyed in reverse
    // order, so this pointer is still there while the shell, whose handlers were given it, goes
    // down.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
};

TEST_F(AddOverlayCommandTest, AddsOverlaysSideBySide)
{
    auto first = added(input());
    EXPECT_TRUE(is_uuid_text(first.value("id", "")));
    EXPECT_EQ(first["displayId"], "DP-1");
    EXPECT_EQ(first["x"], 1076.0);
    EXPECT_EQ(first["y"], 476.0);
    EXPECT_EQ(first["size"], 180.0);
    EXPECT_EQ(first["opacity"], 1.0);
    EXPECT_EQ(first["speed"], 1.0);
    EXPECT_EQ(first["alwaysOnTop"], true);
    EXPECT_EQ(first["petMode"], false) << "a character without behaviours";
    for (auto key : { "mirror", "paused", "clickThrough", "locked" })
        EXPECT_EQ(first[key], false) << key;
    EXPECT_TRUE(first["createdAt"].is_string());
    // The result carries the localized source.
    EXPECT_EQ(first["source"]["character"]["states"]["idle"]["animation"]["src"], "seed/cat.png");

    auto second = added(input());
    EXPECT_EQ(second["x"], 920.0);
    EXPECT_EQ(second["y"], 476.0);

    // A point off the area is kept inside it, and the search leaves it be.
    auto point = added(input(R"(,"position":{"x":-50,"y":-50},"size":10,"via":"gif")"));
    // The placement table shows that find_spot hands back (-50, -50) for this point. Moving it to
    // (0, 0) is therefore done by the command after the search, and the size of 10 is raised to
    // the minimum of 24.
    EXPECT_EQ(point["x"], 0.0);
    EXPECT_EQ(point["y"], 0.0);
    EXPECT_EQ(point["size"], 24.0);

    auto state = snapshot();
    ASSERT_EQ(state.overlays.size(), 3u);
    EXPECT_EQ(state.overlays[0].id, first["id"]) << "new overlays go to the end of the list";
    EXPECT_EQ(state.overlays[2].id, point["id"]);
    for (auto& overlay : state.overlays) {
        ASSERT_TRUE(state.placements.contains(overlay.id));
        EXPECT_FALSE(state.placements.at(overlay.id).reported);
    }

    auto reported = events("character_added");
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0]["assetId"], "seed:cat");
    // The first call gave no "via", so "library" is the default the event reports; the third
    // passed "gif".
    EXPECT_EQ(reported[0]["props"], Json::parse(R"({"source":"library"})"));
    EXPECT_EQ(reported[2]["props"], Json::parse(R"({"source":"gif"})"));
}

TEST_F(AddOverlayCommandTest, TakesTheFlagAndTheTipsOnce)
{
    // The character below has a behaviour that is on, so the flag decides its pet mode until a
    // call brings a wish of its own. With onboarding not done, the first overlay also marks the
    // tips as shown.
    m_app->state().state.with_locked([](CoreState& state) {
        state.flags["pet_behaviors_enabled"] = false;
        state.tips_shown = false;
        state.settings.onboarding_done = false;
    });
    const std::string walker = R"({"behaviors":[{"type":"walk"}],"states":{"idle":{"animation":{"type":"image","src":"cat.png"}}}})";
    auto overlay = added(input("", walker));
    EXPECT_EQ(overlay["petMode"], false) << "the flag is off";
    EXPECT_TRUE(snapshot().tips_shown);
    overlay = added(input(R"(,"petMode":true)", walker));
    EXPECT_EQ(overlay["petMode"], true);
    EXPECT_TRUE(snapshot().tips_shown);

    // Once onboarding is done, a later run that is not the first leaves the
    // tips alone.
    m_app->state().state.with_locked([](CoreState& state) {
        state.tips_shown = false;
        state.settings.onboarding_done = true;
        state.first_run = false;
    });
    added(input());
    EXPECT_FALSE(snapshot().tips_shown);
}

TEST_F(AddOverlayCommandTest, KeepsTheDeepestCharacterItTakesAcrossARestart)
{
    added(input("", deep_character(MaxCharacterDepth)));
    m_app->state().save_store("overlays");
    // The capture has to start before the load, so that a complaint about the stored overlays can
    // be printed if none come back.
    testing::LogCapture log;
    // A second core reads the same data folder while the first app is still running, so the
    // reloaded character can be compared with the live one. The store must be saved first, or the
    // load might find nothing.
    auto reloaded = Core::load(m_running->data_dir(), "0.1.0");
    auto overlays = reloaded->state.with_locked([](CoreState& state) { return state.overlays; });
    ASSERT_EQ(overlays.size(), 1u) << (log.lines().empty() ? "" : log.lines()[0]);
    // Deeper than one level below the limit means that it still has the full depth and was not cut
    // down on the way to disk and back.
    EXPECT_TRUE(json_nests_deeper_than(*overlays[0].source.character, MaxCharacterDepth - 1));
    EXPECT_TRUE(json_strictly_equal(*overlays[0].source.character, *snapshot().overlays[0].source.character));
}

TEST_F(AddOverlayCommandTest, RejectsWithoutChangingAnything)
{
    const std::string prefix = "invalid args `input` for command `add_overlay`: ";
    struct Case {
        std::string args;
        std::string rejection;
    };
    // The prefix marks failures in reading the arguments. Two rows come without it: an empty
    // definition is read without trouble and fails while being localized, and the 100,000 nested
    // arrays are refused as a message, before the command is known. One level above the limit
    // still passes the message reader, so there the prefix is back.
    const Case cases[] = {
        { "{}", prefix + "command add_overlay missing required key input" },
        { R"({"input":5})", prefix + "invalid type: integer `5`, expected a map" },
        { R"({"input":{"size":90}})", prefix + "missing field `source`" },
        { input(R"(,"position":5)"), prefix + "data did not match any variant of untagged enum PositionInput" },
        { input(R"(,"position":{"x":10})"), prefix + "data did not match any variant of untagged enum PositionInput" },
        // Localizing fails before the body runs.
        { input("", "{}"), "Character definition has no states" },
        // A character of 100,000 nested arrays makes the page's whole message
        // unreadable, so it is refused before any command is picked; one
        // that the reader takes but that is deeper than a character may be
        // fails the command's own reading.
        { input("", testing::nested_arrays(100000)), "malformed call" },
        { input("", deep_character(MaxCharacterDepth + 1)), prefix + "invalid value: character nests deeper than 100 levels" },
    };
    testing::LogCapture log;
    for (auto& c : cases) {
        auto reply = call(c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_EQ(reply.payload, c.rejection) << c.args;
    }
    // The log line names the asset id, which is known here because the input itself could be read.
    EXPECT_TRUE(log.contains("add_overlay failed for seed:cat: Character definition has no states"));

    // Without any monitor there is no display to put it on.
    m_running->shell().set_monitors({});
    // The input is the plain valid one, so the absent display is the only thing that can fail.
    auto reply = call(input());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "No display found");
    EXPECT_TRUE(log.contains("add_overlay failed for seed:cat: No display found"));

    // Checked after all the failed calls together, so a single overlay, placement or event left
    // behind by one of them shows up here.
    auto state = snapshot();
    EXPECT_TRUE(state.overlays.empty());
    EXPECT_TRUE(state.placements.empty());
    EXPECT_TRUE(events("character_added").empty());
}


/// What the library page puts on screen for a product-server asset that is
/// not built in: its own definition, or a one-state one made from its file.
Json remote_source(const Json& asset)
{
    // The asset is const, so looking up a member cannot add it: each member read in this function
    // has to be present in the asset, with null for what it does not have.
    Json character = asset["character"];
    if (!character.is_object()) {
        std::string type = asset["assetType"];
        Json animation;
        if (type == "frames") {
            // The frames keep the order of the asset's files, which is the order they play in.
            // This branch does not copy the motion preset.
            animation = { { "type", "frames" }, { "frames", Json::array() }, { "fps", 12 } };
            for (auto& file : asset["files"])
                animation["frames"].push_back(file["url"]);
        } else {
            // The same mapping as animation_type_for: mp4 and webm are video, svg stays svg, and
            // the rest is an image. The motion is added only when the preset is text, so a null
            // preset leaves the member out.
            animation = { { "type", type == "mp4" || type == "webm" ? "video" : type == "svg" ? "svg" : "image" }, { "src", asset["assetUrl"] } };
            if (asset["motionPreset"].is_string())
                animation["motion"] = asset["motionPreset"];
        }
        // Json turns a braced list into an object when each element is a pair that starts with a
        // text, which is why a single member such as "idle" needs the double braces. There is no
        // "baseSize" here, so the size can only come from the width and height of the source.
        character = { { "schemaVersion", 1 }, { "id", asset["slug"] }, { "defaultState", "idle" },
            { "states", { { "idle", { { "animation", animation }, { "loop", true } } } } } };
    }
    return { { "assetId", asset["id"] }, { "slug", asset["slug"] }, { "name", asset["name"] }, { "assetType", asset["assetType"] },
        { "origin", "remote" }, { "character", character }, { "motionPreset", asset["motionPreset"] }, { "thumbnailUrl", asset["thumbnailUrl"] },
        { "width", asset["width"] }, { "height", asset["height"] } };
}

Json get_json(const std::string& url)
{
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(10);
    auto response = http_request(request);
    EXPECT_FALSE(response.is_error()) << url;
    // Parsed with exceptions off, so a body that is not JSON gives a discarded value instead of
    // throwing out of the test.
    return response.is_error() ? Json() : Json::parse(response->body, nullptr, false);
}

// The fake product server's catalogue is what the product server's uploads
// can be, so the backend takes every asset of it a user can add, with its
// files downloaded and checked; the one community SVG is refused, as every
// remote SVG is, and the log says which asset failed and why.
TEST_F(AddOverlayCommandTest, TakesEveryProductServerAssetButTheOneSvg)
{
    testing::FakeServer server;
    testing::FakeProductApi api(testing::FakeProductApi::default_fixture_dir(), testing::FakeProductApi::default_seed_dir(), server.url());
    testing::serve_product_api(server, api);
    // A 1280 x 680 work area has 28 spots for a 180 box, four rows of seven, which is fewer than
    // the overlays this test adds.
    m_running->shell().set_monitors({ Monitor { "DP-1", true, { 0, 0, 3840, 2160 }, { 0, 0, 3840, 2160 }, 96 } });

    // Only this first page of up to 60 assets is tried; the loop does not ask for further pages.
    auto listed = get_json(server.url() + "/api/v1/assets?page=1&limit=60");
    ASSERT_FALSE(listed["items"].empty());
    testing::LogCapture log;
    std::vector<std::string> refused;
    size_t tried = 0;
    for (auto& item : listed["items"]) {
        auto asset = get_json(server.url() + "/api/v1/assets/" + item["slug"].get<std::string>());
        if (asset["assetUrl"].get<std::string>().find("/seed/") != std::string::npos)
            continue; // built in: the page puts the catalogue's own entry on screen
        ++tried;
        Json args = { { "input", { { "source", remote_source(asset) }, { "via", "library" } } } };
        auto reply = call(args.dump());
        if (reply.ok) {
            auto overlay = Json::parse(reply.payload);
            // Every file the definition names is now a copy in the cache.
            for (auto& [name, state] : overlay["source"]["character"]["states"].items()) {
                auto& animation = state["animation"];
                // Puts a single "src" into an array of one, so that one loop serves both kinds of
                // animation. The conditional gives a temporary Json, which the range-for keeps
                // alive until the loop ends.
                for (auto& file : animation.contains("frames") ? animation["frames"] : Json::array({ animation["src"] }))
                    EXPECT_TRUE(std::filesystem::is_regular_file(file.get<std::string>())) << asset["slug"] << " " << name << ": " << file;
            }
            continue;
        }
        refused.push_back(asset["slug"].get<std::string>() + ": " + reply.payload);
    }
    // Guards against a run in which most assets were skipped as built in and little was really
    // tested.
    EXPECT_GE(tried, 30u);
    // Comparing the whole list catches an additional refusal as well as a changed message.
    EXPECT_EQ(refused, (std::vector<std::string> { "dancing-frog: File type svg is not allowed here" }));
    auto lines = log.lines();
    // Counts by the start of the line, so other log output does not matter but a second failure
    // does. The log uses the asset id where the refused list uses the slug; both name the same
    // asset.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& line) { return line.starts_with("add_overlay failed for "); }), 1);
    EXPECT_TRUE(log.contains("add_overlay failed for ast_d4nc1ng0: File type svg is not allowed here"));
}

} // namespace
} // namespace kobalune
