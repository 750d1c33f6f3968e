// The program the login entry starts, from the path the kernel names for the
// running one: a file replaced while it ran (an upgrade, a rebuild) and a
// self-updating copy's versioned folder must not end up in the Exec line.

#include "platform/autostart.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace kobalune {
namespace {

namespace fs = std::filesystem;
using platform::launcher_from_exe;
using testing::TempDir;
using testing::write_text;

TEST(AutostartLauncher, StartsTheInstalledCopyThatStaysWhereItIs)
{
    TempDir temp;
    const fs::path root = temp.path() / "app";
    write_text(root / "0.1.0" / "kobalune", "launcher");
    write_text(root / "0.2.0" / "kobalune", "launcher");
    fs::create_directory_symlink("0.2.0", root / "current");
    write_text(temp.path() / "plain" / "kobalune", "launcher");
    write_text(temp.path() / "loose" / "0.1.0" / "kobalune", "launcher");

    struct Case {
        const char* name;
        fs::path exe; ///< what /proc/self/exe reads
        fs::path launcher;
    };
    const Case cases[] = {
        { "a plain copy", temp.path() / "plain" / "kobalune", temp.path() / "plain" / "kobalune" },
        { "a plain copy replaced while it ran", temp.path() / "plain" / "kobalune (deleted)", temp.path() / "plain" / "kobalune" },
        { "a self-updating copy", root / "0.2.0" / "kobalune", root / "current" / "kobalune" },
        { "its older version, still running after an update", root / "0.1.0" / "kobalune", root / "current" / "kobalune" },
        { "its older version, removed while it ran", root / "0.1.0" / "kobalune (deleted)", root / "current" / "kobalune" },
        { "a versioned folder with no current link", temp.path() / "loose" / "0.1.0" / "kobalune", temp.path() / "loose" / "0.1.0" / "kobalune" },
        { "a name that only ends like the mark", temp.path() / "plain" / "kobalune(deleted)", temp.path() / "plain" / "kobalune(deleted)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_from_exe(c.exe), c.launcher) << c.name;
}

} // namespace
} // namespace kobalune
