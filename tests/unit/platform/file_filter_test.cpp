// The file picker's patterns: the extensions the pages name, in any letter
// case, as the import accepts them.

#include "platform/file_filter.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace kobalune::platform {
namespace {

TEST(FileFilter, PatternsIgnoreLetterCase)
{
    EXPECT_EQ(extension_pattern("gif"), "*.[gG][iI][fF]");
    EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(extension_pattern("a*b"), "*.[aA][*][bB]") << "a glob character matches only itself";

    struct Case {
        const char* extension;
        const char* name;
        bool shown;
    };
    const Case cases[] = {
        { "gif", "CAT.GIF", true },
        { "gif", "cat.gif", true },
        { "gif", "Cat.Gif", true },
        { "mp4", "clip.MP4", true },
        { "webm", "a.b.WebM", true },
        { "gif", "cat.png", false },
        { "gif", "gif", false },
        { "gif", "cat.gifs", false },
        { "png", "cat.apng", false },
    };
    for (auto& c : cases) {
        // GTK's file filter reads these globs as fnmatch does.
        bool matched = fnmatch(extension_pattern(c.extension).c_str(), c.name, 0) == 0;
        EXPECT_EQ(matched, c.shown) << c.extension << " / " << c.name;
    }
}

} // namespace
} // namespace kobalune::platform
