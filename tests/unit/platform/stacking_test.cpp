// Whether windows already stand where a restack would put them, so that a
// restack that would change nothing is not sent (a compositing manager would
// repaint the whole window for it).

#include "platform/stacking.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace kobalune::platform {
namespace {

TEST(IsStackedBelow, TellsWhenARestackWouldChangeNothing)
{
    // The root's children, bottom first; 8 and 9 are not on screen (a menu
    // made once and hidden, say).
    const std::vector<NativeWindow> stack { 1, 2, 3, 4, 8, 5, 9 };
    const std::set<NativeWindow> hidden { 8, 9 };
    struct Case {
        const char* what;
        std::vector<NativeWindow> top_down;
        std::optional<NativeWindow> above;
        bool in_place;
    };
    const Case cases[] = {
        { "on top, only hidden windows over it", { 5 }, std::nullopt, true },
        { "a window on screen over it", { 4 }, std::nullopt, false },
        { "right below the menu it must stay under", { 4 }, 5, true },
        { "above the menu", { 5 }, 4, false },
        { "two windows each right below the one before", { 3, 2 }, 4, true },
        { "the same two the wrong way round", { 2, 3 }, 4, false },
        { "a window on screen between", { 2 }, 4, false },
        { "a window the server does not list", { 7 }, 5, false },
        { "below a window the server does not list", { 4 }, 7, false },
        { "nothing to place", {}, 5, true },
    };
    for (auto& c : cases) {
        bool in_place = is_stacked_below(stack, c.top_down, c.above, [&](NativeWindow w) { return !hidden.contains(w); });
        EXPECT_EQ(in_place, c.in_place) << c.what;
    }
}

} // namespace
} // namespace kobalune::platform
