/*
 * Checks how monitor readings become the display list and how overlays are kept inside those
 * displays. Readings in physical pixels pass through the headless shell into refresh_displays,
 * which turns them into logical work areas, sorts them and, when something changed, moves overlays
 * off vanished displays and clamps them. The conversion of one monitor, the clamp and the lookups
 * are also called directly, and the last test goes the whole way through Core::load with a stored
 * file. The fixture's tests share one shell and one state between their steps, so a layout must be
 * refreshed in before a clamp or lookup can find a display.
 */
#include "state/displays.h"

#include "base/fs.h"
#include "platform/headless/headless_shell.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace kobalune {
namespace {

using platform::Monitor;

// Rectangles are x, y, width, height in physical pixels. The default of 96 dpi means scale 1,
// where logical and physical numbers are the same.
Monitor monitor(std::string id, bool primary, PhysRect rect, PhysRect work, double dpi = 96)
{
    return Monitor { std::move(id), primary, rect, work, dpi };
}

// The work area equals the whole monitor, so a test can work out its limits from a single
// rectangle.
Monitor plain_monitor(std::string id, bool primary, PhysRect rect)
{
    return monitor(std::move(id), primary, rect, rect);
}

/// An overlay whose box follows the given base size (the source's own width
/// and height stand in when the definition has no baseSize).
OverlayInstance overlay_on(std::string id, std::string display_id, double x, double y, double size = 180, NaturalSize base = { 200, 200 })
{
    OverlayInstance overlay;
    overlay.id = std::move(id);
    overlay.display_id = std::move(display_id);
    overlay.x = x;
    overlay.y = y;
    // The size is the longer side of the box and the base gives its proportions. With the
    // defaults, 200 x 200 at 180, the box is 180 x 180, so the largest allowed position is the
    // work area less 180 on both axes.
    overlay.size = size;
    overlay.source.asset_id = "asset";
    overlay.source.width = base.width;
    overlay.source.height = base.height;
    return overlay;
}

/// The monitors come from the headless shell, as in the program, where the
/// readings come from the desktop.
class DisplaysTest : public ::testing::Test {
protected:
    // Sets the monitors and reads them back through the shell before refreshing. The result tells
    // whether the display list changed.
    bool refresh(std::vector<Monitor> monitors)
    {
        m_shell->set_monitors(std::move(monitors));
        return refresh_displays(state, m_shell->monitors());
    }

    std::vector<std::string> ids() const
    {
        std::vector<std::string> ids;
        for (auto& display : state.displays)
            ids.push_back(display.id);
        return ids;
    }

    const OverlayInstance& overlay(size_t index) const { return state.overlays.at(index); }

    // Shell and state are new for each test but shared by all steps inside it, so a second refresh
    // is compared with what the first one left.
    std::unique_ptr<platform::HeadlessShell> m_shell = platform::make_headless_shell();
    CoreState state;
};

TEST(DisplayRecord, OneMonitorBecomesADisplay)
{
    struct Case {
        const char* what;
        Monitor monitor;
        const char* name;
        LogicalRect work_area;
        double scale;
    };
    // The scale is dpi / 96. At 192 dpi a position of 3 gives 1.5 and becomes 2, -3 gives -1.5 and
    // becomes -2, while a size of 3 is cut to 1. A dpi of 40 counts as 48, scale 0.5, so 800 x 600
    // grows to 1600 x 1200. The name joins the digits of the id, as in 1 and 2 giving Display 12;
    // an id without digits is its own name.
    const Case cases[] = {
        { "plain", monitor("DP-1", true, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 }), "Display 1", { 0, 0, 1920, 1040 }, 1 },
        // The size is floored (693.33), the position rounded (-0.67 -> -1).
        { "one and a half", monitor("HDMI-2", false, { -1, 0, 1920, 1080 }, { -1, 0, 1920, 1040 }, 144), "Display 2", { -1, 0, 1280, 693 }, 1.5 },
        { "rounding halves away from zero", monitor("DP-3", false, { 3, -3, 3, 3 }, { 3, -3, 3, 3 }, 192), "Display 3", { 2, -2, 1, 1 }, 2 },
        { "low dpi is raised to 48", monitor("VGA", false, { 0, 0, 800, 600 }, { 0, 0, 800, 600 }, 40), "VGA", { 0, 0, 1600, 1200 }, 0.5 },
        { "a dpi that is not a number counts as 96", monitor("eDP", true, { 0, 0, 100, 100 }, { 0, 0, 100, 100 }, std::nan("")), "eDP", { 0, 0, 100, 100 }, 1 },
        { "every digit of the id", monitor("DP-1-2", false, { 0, 0, 10, 10 }, { 0, 0, 10, 10 }), "Display 12", { 0, 0, 10, 10 }, 1 },
    };
    for (auto& c : cases) {
        DisplayInfo display = collect_monitor(c.monitor);
        EXPECT_EQ(display.id, c.monitor.id) << c.what;
        EXPECT_EQ(display.name, c.name) << c.what;
        EXPECT_EQ(display.primary, c.monitor.primary) << c.what;
        EXPECT_EQ(display.scale_factor, c.scale) << c.what;
        EXPECT_EQ(display.work_area.x, c.work_area.x) << c.what;
        EXPECT_EQ(display.work_area.y, c.work_area.y) << c.what;
        EXPECT_EQ(display.work_area.width, c.work_area.width) << c.what;
        EXPECT_EQ(display.work_area.height, c.work_area.height) << c.what;
        // The physical rectangles are carried over unchanged beside the rounded logical area.
        EXPECT_EQ(display.monitor_rect, c.monitor.monitor_rect) << c.what;
        EXPECT_EQ(display.work_rect, c.monitor.work_rect) << c.what;
    }
}

TEST_F(DisplaysTest, ListIsOrderedPrimaryFirstThenById)
{
    struct Case {
        const char* what;
        std::vector<Monitor> monitors;
        std::vector<std::string> order;
    };
    // One rectangle for all monitors, so that position and size cannot influence the order.
    const PhysRect r { 0, 0, 1920, 1080 };
    // Ids are compared character by character: DP-10 comes before DP-2 because 1 sorts before 2 at
    // the first place they differ.
    const Case cases[] = {
        { "primary first", { plain_monitor("DP-1", false, r), plain_monitor("DP-2", true, r) }, { "DP-2", "DP-1" } },
        { "byte-wise, not by number", { plain_monitor("DP-2", false, r), plain_monitor("DP-10", false, r) }, { "DP-10", "DP-2" } },
        { "a prefix comes first", { plain_monitor("DP-1a", false, r), plain_monitor("DP-1", false, r) }, { "DP-1", "DP-1a" } },
        { "upper case before lower", { plain_monitor("dp", false, r), plain_monitor("DP", false, r) }, { "DP", "dp" } },
        { "two primaries keep the id order", { plain_monitor("HDMI-1", true, r), plain_monitor("DP-9", false, r), plain_monitor("DP-3", true, r) }, { "DP-3", "HDMI-1", "DP-9" } },
    };
    for (auto& c : cases) {
        // Starts again from an empty list, so that the refresh of each case counts as a change and
        // returns true.
        state = CoreState {};
        EXPECT_TRUE(refresh(c.monitors)) << c.what;
        EXPECT_EQ(ids(), c.order) << c.what;
    }
}

TEST_F(DisplaysTest, TheSameLayoutTwiceIsNoChangeAndTouchesNoOverlay)
{
    // At 192 dpi the scale is 2, so the work area's top of 48 becomes 24 and its height of 1752
    // becomes 876.
    std::vector<Monitor> layout { monitor("DP-1", true, { 0, 0, 2880, 1800 }, { 0, 48, 2880, 1752 }, 192) };
    ASSERT_TRUE(refresh(layout));
    EXPECT_EQ(state.displays[0].work_area.y, 24);
    EXPECT_EQ(state.displays[0].work_area.height, 876);

    // Placed after the refresh and out of range: only a change would clamp it.
    state.overlays.push_back(overlay_on("a", "gone", 5000, -7.5));
    // An unchanged layout returns before the overlays are looked at: the unknown display id and
    // the x of 5000 both survive.
    EXPECT_FALSE(refresh(layout));
    EXPECT_EQ(overlay(0).display_id, "gone");
    EXPECT_EQ(overlay(0).x, 5000);

    // No monitor at all keeps the last known list.
    EXPECT_FALSE(refresh({}));
    EXPECT_EQ(ids(), std::vector<std::string> { "DP-1" });
    EXPECT_EQ(overlay(0).display_id, "gone");

    // Any field counts: the physical monitor alone, the scale alone.
    auto moved = layout;
    // Only the monitor's height grows by one; the work area, and with it the logical record, stays
    // the same, yet this must count as a change.
    moved[0].monitor_rect.h = 1801;
    EXPECT_TRUE(refresh(moved));
    // Built on the moved layout, not on the first one, so that the dpi is the only difference from
    // the last refresh.
    auto rescaled = moved;
    rescaled[0].dpi_x = 144;
    EXPECT_TRUE(refresh(rescaled));
    EXPECT_EQ(state.displays[0].scale_factor, 1.5);
}

TEST_F(DisplaysTest, OverlaysOfAVanishedDisplayMoveToTheFallbackAndAreClamped)
{
    // A 1280 x 680 primary at scale 1.5 and a plain secondary to its right.
    ASSERT_TRUE(refresh({
        monitor("eDP-1", true, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1020 }, 144),
        plain_monitor("HDMI-1", false, { 1920, 0, 2560, 1440 }),
    }));
    // All three are added after the refresh and keep their raw positions until the next change.
    // The one at 1279 already belongs to the remaining display and shows that clamping is not
    // limited to overlays that move.
    state.overlays.push_back(overlay_on("far", "HDMI-1", 1800, 300));
    state.overlays.push_back(overlay_on("low", "HDMI-1", 40.4, 1200));
    state.overlays.push_back(overlay_on("home", "eDP-1", 1279, 10));

    // HDMI-1 is missing now, so its two overlays go to the primary. They keep their coordinates
    // and are then clamped to 1280 x 680, the logical size of 1920 x 1020 at scale 1.5.
    ASSERT_TRUE(refresh({ monitor("eDP-1", true, { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1020 }, 144) }));
    for (auto& o : state.overlays)
        EXPECT_EQ(o.display_id, "eDP-1") << o.id;
    EXPECT_EQ(overlay(0).x, 1100); // 1280 - 180
    EXPECT_EQ(overlay(0).y, 300);
    EXPECT_EQ(overlay(1).x, 40); // kept and rounded
    EXPECT_EQ(overlay(1).y, 500); // 680 - 180
    EXPECT_EQ(overlay(2).x, 1100); // an overlay that stayed is clamped too

    // Without a primary display the first of the list takes them.
    ASSERT_TRUE(refresh({ plain_monitor("DP-2", false, { 0, 0, 800, 600 }), plain_monitor("DP-1", false, { 800, 0, 800, 600 }) }));
    for (auto& o : state.overlays)
        EXPECT_EQ(o.display_id, "DP-1") << o.id;
    EXPECT_EQ(overlay(0).x, 620);
    EXPECT_EQ(overlay(1).y, 420);
}

TEST_F(DisplaysTest, ClampKeepsTheBoxInsideTheWorkArea)
{
    // An 800 x 600 work area. Wide: base 100 x 50 at size 200 is a 200 x 100
    // box; tall: base 50 x 100 is 100 x 200.
    ASSERT_TRUE(refresh({ plain_monitor("DP-1", true, { 0, 0, 800, 600 }) }));
    const NaturalSize wide { 100, 50 };
    const NaturalSize tall { 50, 100 };
    // Infinity is treated unlike a merely huge number: 1e9 ends at the far edge, while infinity
    // goes to 0.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        NaturalSize base;
        double size;
        double x, y;
        double expected_x, expected_y;
    };
    // The wide box may go up to 800 - 200 = 600 and 600 - 100 = 500, the tall one up to 700 and
    // 400. At size 1000 the wide box is 1000 x 500: it cannot fit across, so x becomes 0, while y
    // may reach 100 and stays at 50. When a box is too large, its left or top edge is the one that
    // stays visible.
    const Case cases[] = {
        { "inside, rounded", wide, 200, 10.5, 20.4, 11, 20 },
        { "left and top", wide, 200, -30, -0.4, 0, 0 },
        { "right edge, wide", wide, 200, 700, 10, 600, 10 },
        { "right edge, tall", tall, 200, 750, 10, 700, 10 },
        { "bottom edge, wide", wide, 200, 10, 550, 10, 500 },
        { "bottom edge, tall", tall, 200, 10, 550, 10, 400 },
        { "exactly at the corner", tall, 200, 700, 400, 700, 400 },
        { "bottom right, far out", wide, 200, 1e9, 1e9, 600, 500 },
        { "box wider than the area", wide, 1000, 50, 50, 0, 50 },
        { "box larger both ways", { 200, 200 }, 900, 50, 50, 0, 0 },
        { "not finite becomes 0", wide, 200, std::nan(""), inf, 0, 0 },
        { "minus infinity", wide, 200, -inf, 10, 0, 10 },
        { "fractional box", { 3, 2 }, 100, 800, 800, 700, 533 }, // 800 - 100, round(600 - 66.67)
    };
    for (auto& c : cases) {
        // Replaces the whole list, so each case clamps a single overlay from its own starting
        // point.
        state.overlays = { overlay_on("o", "DP-1", c.x, c.y, c.size, c.base) };
        clamp_into_display(state, "o");
        EXPECT_EQ(overlay(0).x, c.expected_x) << c.what;
        EXPECT_EQ(overlay(0).y, c.expected_y) << c.what;
    }

    // The definition's baseSize wins over the source's own size.
    state.overlays = { overlay_on("o", "DP-1", 800, 800, 200, wide) };
    // With the source's 100 x 50 the result would be 600 and 500. The baseSize of 50 x 100 makes a
    // box of 100 x 200 and so gives 700 and 400.
    state.overlays[0].source.character = Json::parse(R"({"baseSize":{"width":50,"height":100}})");
    clamp_into_display(state, "o");
    EXPECT_EQ(overlay(0).x, 700);
    EXPECT_EQ(overlay(0).y, 400);
}

TEST_F(DisplaysTest, ClampOfAnUnknownOverlayOrDisplayChangesNothing)
{
    ASSERT_TRUE(refresh({ plain_monitor("DP-1", true, { 0, 0, 800, 600 }) }));
    // A clamp would turn -5 into 0, so an unchanged -5 shows that nothing was done. The first
    // overlay sits on a known display but is not the one asked for; the second is asked for but
    // names a display in the wrong case.
    state.overlays = { overlay_on("a", "DP-1", -5, -5), overlay_on("b", "dp-1", -5, -5) };
    clamp_into_display(state, "nope");
    clamp_into_display(state, "b"); // the id is compared exactly
    EXPECT_EQ(overlay(0).x, -5);
    EXPECT_EQ(overlay(1).x, -5);
    EXPECT_EQ(overlay(1).display_id, "dp-1");
}

TEST_F(DisplaysTest, LookupsByIdAndByPoint)
{
    // The second monitor lies to the left of the first, so its points have negative x, from -1280
    // up to and including -1.
    ASSERT_TRUE(refresh({
        plain_monitor("DP-1", true, { 0, 0, 1920, 1080 }),
        plain_monitor("DP-2", false, { -1280, 0, 1280, 1024 }),
    }));
    ASSERT_NE(find_display(state.displays, "DP-2"), nullptr);
    EXPECT_EQ(find_display(state.displays, "DP-2")->id, "DP-2");
    // Neither another case nor the mere beginning of an id is a match.
    EXPECT_EQ(find_display(state.displays, "dp-2"), nullptr);
    EXPECT_EQ(find_display(state.displays, "DP-"), nullptr);

    struct Case {
        PhysPoint point;
        const char* id; // null: no display
    };
    // Left and top edges belong to a display, right and bottom edges do not. Two displays side by
    // side therefore share no point: x = -1 is on DP-2 and x = 0 is on DP-1.
    const Case cases[] = {
        { { 0, 0 }, "DP-1" },
        { { 1919, 1079 }, "DP-1" },
        { { 1920, 10 }, nullptr }, // right edge excluded
        { { 10, 1080 }, nullptr }, // bottom edge excluded
        { { -1, 0 }, "DP-2" },
        { { -1280, 1023 }, "DP-2" },
        { { -1281, 0 }, nullptr },
    };
    for (auto& c : cases) {
        const DisplayInfo* found = display_at(state.displays, c.point);
        // Both sides fall back to the same word, so that no display can be compared like an id and
        // reads clearly in a failure.
        EXPECT_EQ(found ? found->id : "none", c.id ? c.id : "none") << c.point.x << "," << c.point.y;
    }

    // The headless shell has no pointer position until one is set, and that is reported as an
    // empty value, not as 0,0. A set position comes back in physical pixels, negative values
    // included.
    EXPECT_FALSE(cursor_pos(*m_shell).has_value());
    m_shell->set_pointer_position(PhysPoint { -3, 7 });
    EXPECT_EQ(cursor_pos(*m_shell), (PhysPoint { -3, 7 }));
}

TEST(DisplaysAtLoad, StoredOverlaysAreFittedIntoTheDisplaysFound)
{
    testing::TempDir temp;
    auto data_dir = temp.path() / "data";
    std::filesystem::create_directories(data_dir);
    OrderedJson file = OrderedJson::object();
    file["mode"] = "edit";
    file["allPaused"] = false;
    // Written with the program's own to_json, so the file has the form the load expects. Both
    // positions lie outside the displays that will be found.
    file["overlays"] = OrderedJson::array({ to_json(overlay_on("unplugged", "HDMI-1", 3000, 40)), to_json(overlay_on("stayed", "DP-1", -20, 900)) });
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the load reads it.
    std::ofstream(data_dir / "overlays.json") << file.dump();

    // The load gets its monitors from this function. DP-0 is listed second but is the primary, so
    // it leads the list and takes over overlays whose display is gone.
    auto core = Core::load(data_dir, "0.1.0", nullptr, [] {
        return std::vector<Monitor> { plain_monitor("DP-1", false, { 0, 0, 1024, 768 }), plain_monitor("DP-0", true, { 1024, 0, 800, 600 }) };
    });
    core->state.with_locked([](CoreState& state) {
        // An ASSERT in here leaves only the lambda, which is enough to protect the indexing that
        // follows it.
        ASSERT_EQ(state.displays.size(), 2u);
        EXPECT_EQ(state.displays[0].id, "DP-0");
        ASSERT_EQ(state.overlays.size(), 2u);
        EXPECT_EQ(state.overlays[0].display_id, "DP-0");
        // HDMI-1 is gone, so 3000 is clamped to DP-0: 800 - 180 = 620. The other overlay stays on
        // DP-1, where -20 becomes 0 and 900 becomes 768 - 180 = 588.
        EXPECT_EQ(state.overlays[0].x, 620);
        EXPECT_EQ(state.overlays[0].y, 40);
        EXPECT_EQ(state.overlays[1].display_id, "DP-1");
        EXPECT_EQ(state.overlays[1].x, 0);
        EXPECT_EQ(state.overlays[1].y, 588);
    });

    // Without a reading the list stays empty and the overlays stay put.
    auto blind = Core::load(data_dir, "0.1.0");
    blind->state.with_locked([](CoreState& state) {
        EXPECT_TRUE(state.displays.empty());
        EXPECT_EQ(state.overlays[0].x, 3000);
    });
}

} // namespace
} // namespace kobalune
