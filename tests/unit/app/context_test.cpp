// The compiled-in application context: what each kind of window may ask of
// the shell, the application icon, and the line that describes the program.
#include "app/context.h"

#include "platform/autostart.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kobalune {
namespace {

// Grants add up over the entries of window_capabilities(): one entry whose pattern matches the
// label and whose list holds op is enough. A label that no pattern matches gets false, just as a
// refused operation does.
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
    // The refusals above would also pass if no pattern matched a stage label at all; this granted
    // operation shows that one does.
    EXPECT_TRUE(granted("stage-0-top", platform::ops::AppVersion));
}

// Shifts in four bytes, most significant first, so 00 00 01 00 gives 256. The cast matters because
// char may be signed: a byte of 0x80 or more would otherwise extend its sign over the bits already
// read. The caller makes sure that at + 4 lies within bytes.
uint32_t big_endian(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(AppContext, TheWindowIconComesAtEverySizeLargestFirst)
{
    auto context = build_generated_context();
    ASSERT_FALSE(context.is_error()) << context.error().message;
    const auto& icons = context->window_icons;
    // Compared index by index with the icons, so the order is tested as well as the set.
    const std::vector<uint32_t> sizes { 256, 128, 64, 48, 32, 24, 16 };
    ASSERT_EQ(icons.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string& png = icons[i];
        // 24 bytes are the 8-byte signature, the chunk's length and type, then width and height, 4
        // bytes each. The reads at 16 and 20 rely on this check.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // The first chunk is the header: width and height, big-endian.
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(png, 16), sizes[i]);
        EXPECT_EQ(big_endian(png, 20), sizes[i]);
    }
}

/// The keys of a desktop entry's main group.
std::map<std::string, std::string> desktop_entry(const std::filesystem::path& path)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool main_group = false;
    while (std::getline(in, line)) {
        // Each group header switches collecting on or off, so a Name in another group cannot
        // replace the main one. A line splits at its first equals sign, which keeps later ones in
        // the value.
        if (line.starts_with("["))
            main_group = line == "[Desktop Entry]";
        else if (auto equals = line.find('='); main_group && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(AppIdentity, EveryDesktopEntryDescribesTheProgramInTheSameWords)
{
    EXPECT_STREQ(AppDescription, "Kobalune - put anything alive on your screen.");

    auto installed = desktop_entry(std::filesystem::path(KOBALUNE_TEST_FIXTURES) / ".." / ".." / "packaging" / "kobalune.desktop");
    // A file that cannot be opened gives an empty map, so this check also catches a wrong path.
    ASSERT_TRUE(installed.contains("Name")) << "no packaging/kobalune.desktop";
    EXPECT_EQ(installed["Name"], ProductName);
    EXPECT_EQ(installed["Comment"], AppDescription);

    testing::TempDir config;
    // Must be set before autostart is enabled, so that the entry is written below the temporary
    // folder and not into the user's own configuration.
    testing::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    ASSERT_FALSE(platform::enable_autostart("/usr/bin/kobalune").is_error());
    auto autostart = desktop_entry(*platform::autostart_entry_path());
    EXPECT_EQ(autostart["Name"], ProductName);
    EXPECT_EQ(autostart["Comment"], AppDescription);
    EXPECT_EQ(platform::autostart_entry_path()->filename(), std::string(AppIdentifier) + ".desktop");
}

} // namespace
} // namespace kobalune
