// The program's own table of what each kind of window may ask of the shell.
#include "app/context.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kobalune {
namespace {

bool granted(const std::string& label, std::string_view op)
{
    for (auto& capability : window_capabilities()) {
        if (platform::label_matches(capability.window_pattern, label)
            && std::ranges::find(capability.operations, std::string(op)) != capability.operations.end())
            return true;
    }
    return false;
}

TEST(WindowCapabilities, FilesReachTheLibraryWindowOnly)
{
    for (auto op : { platform::ops::DialogOpen, platform::ops::WatchDrops }) {
        EXPECT_TRUE(granted("library", op)) << op;
        EXPECT_FALSE(granted("stage-0-top", op)) << op;
        EXPECT_FALSE(granted("stage-1-normal", op)) << op;
    }
    EXPECT_TRUE(granted("stage-0-top", platform::ops::AppVersion));
}

} // namespace
} // namespace kobalune
