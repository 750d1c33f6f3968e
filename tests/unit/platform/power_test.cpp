/*
 * Checks how the state of the line and the battery charge are read from a folder laid out like the
 * kernel's power supply class. Each case writes small supply folders into a temporary directory,
 * hands that directory to the reader and compares the two optional values it returns; an empty one
 * means the folder did not tell. Further tests reach the supplies through links, read a folder
 * that does not exist, and move the root with an environment variable.
 */
#include "platform/power.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace kobalune {
namespace {

using platform::PowerStatus;
using platform::read_power_status;
using testing::TempDir;

/// A supply folder: file name to content (sysfs files end with a newline).
using Supply = std::map<std::string, std::string>;

// Makes one folder for each supply and one file for each entry, with the newline added here, so
// the cases list bare values and the reader has to cope with the line end. An empty map writes
// nothing.
void write_tree(const std::filesystem::path& root, const std::map<std::string, Supply>& supplies)
{
    for (auto& [name, files] : supplies) {
        std::filesystem::create_directories(root / name);
        for (auto& [file, content] : files)
            std::ofstream(root / name / file) << content << "\n";
    }
}

TEST(Power, ReadsTheLineAndTheBatteryFromTheSupplyFolder)
{
    const Supply mains_on { { "type", "Mains" }, { "online", "1" } };
    const Supply mains_off { { "type", "Mains" }, { "online", "0" } };
    struct Case {
        const char* name;
        std::map<std::string, Supply> supplies;
        PowerStatus expected;
    };
    // USB power that is online counts as plugged in even when the mains supply says 0. Without a
    // line supply, Discharging is enough to say unplugged, but Full leaves the line unknown. A
    // battery of scope Device, or one not present, is left out, and a capacity of 150 is dropped,
    // not cut to 100. Percentages come out whole: 65 / 150 gives 43, and without energy counters
    // the plain mean of 20 and 91, 55.5, gives 56.
    const Case cases[] = {
        { "plugged in, charging", { { "AC", mains_on }, { "BAT0", { { "type", "Battery" }, { "capacity", "57" }, { "status", "Charging" } } } }, { true, 57.0 } },
        { "on battery", { { "AC", mains_off }, { "BAT0", { { "type", "Battery" }, { "capacity", "42" }, { "status", "Discharging" } } } }, { false, 42.0 } },
        // The line supply's word wins over the battery's status.
        { "unplugged while still reported charging", { { "AC", mains_off }, { "BAT0", { { "type", "Battery" }, { "capacity", "90" }, { "status", "Charging" } } } }, { false, 90.0 } },
        { "no line supply, discharging", { { "BAT0", { { "type", "Battery" }, { "capacity", "30" }, { "status", "Discharging" } } } }, { false, 30.0 } },
        { "no line supply, full", { { "BAT0", { { "type", "Battery" }, { "capacity", "100" }, { "status", "Full" } } } }, { std::nullopt, 100.0 } },
        { "charging over USB-C", { { "AC", mains_off }, { "ucsi-source-psy-USBC000:001", { { "type", "USB" }, { "online", "1" } } } }, { true, std::nullopt } },
        { "a desktop with a wireless mouse", { { "AC", mains_on }, { "hidpp_battery_0", { { "type", "Battery" }, { "scope", "Device" }, { "capacity", "15" }, { "status", "Discharging" } } } }, { true, std::nullopt } },
        { "battery bay empty", { { "BAT1", { { "type", "Battery" }, { "present", "0" }, { "capacity", "0" }, { "status", "Discharging" } } } }, {} },
        { "unreadable capacity", { { "AC", mains_off }, { "BAT0", { { "type", "Battery" }, { "capacity", "n/a" } } } }, { false, std::nullopt } },
        { "capacity out of range", { { "AC", mains_off }, { "BAT0", { { "type", "Battery" }, { "capacity", "150" } } } }, { false, std::nullopt } },
        { "line supply without an online file", { { "AC", { { "type", "Mains" } } } }, {} },
        // Two batteries of different sizes are weighed by what they hold:
        // (20 + 45) / (100 + 50), not the mean of 20 % and 90 %.
        { "two batteries",
            { { "BAT0", { { "type", "Battery" }, { "capacity", "20" }, { "energy_now", "20000000" }, { "energy_full", "100000000" } } },
                { "BAT1", { { "type", "Battery" }, { "capacity", "90" }, { "energy_now", "45000000" }, { "energy_full", "50000000" } } } },
            { std::nullopt, 43.0 } },
        { "two batteries without counters", { { "BAT0", { { "type", "Battery" }, { "capacity", "20" } } }, { "BAT1", { { "type", "Battery" }, { "capacity", "91" } } } }, { std::nullopt, 56.0 } },
        { "nothing at all", {}, {} },
    };
    for (auto& c : cases) {
        // A new folder for each case, or the supplies of the case before would be read too.
        TempDir temp;
        write_tree(temp.path(), c.supplies);
        auto status = read_power_status(temp.path());
        EXPECT_EQ(status.ac_online, c.expected.ac_online) << c.name;
        EXPECT_EQ(status.battery_percent, c.expected.battery_percent) << c.name;
    }
}

TEST(Power, FollowsTheClassFolderLinksAndToleratesAMissingFolder)
{
    // In sysfs the class folder holds links to the devices' own folders.
    TempDir temp;
    // The device folders are named unlike the links, so a supply has to be told by its type file
    // and not by its folder's name.
    write_tree(temp.path() / "devices", { { "ACPI0003:00", { { "type", "Mains" }, { "online", "0" } } }, { "PNP0C0A:00", { { "type", "Battery" }, { "capacity", "64" } } } });
    auto root = temp.path() / "class";
    std::filesystem::create_directories(root);
    std::filesystem::create_directory_symlink(temp.path() / "devices" / "ACPI0003:00", root / "AC");
    std::filesystem::create_directory_symlink(temp.path() / "devices" / "PNP0C0A:00", root / "BAT0");
    EXPECT_EQ(read_power_status(root), (PowerStatus { false, 64.0 }));

    // A missing folder reads like an empty one: both values unknown, and no exception.
    EXPECT_EQ(read_power_status(temp.path() / "missing"), PowerStatus {});
}

TEST(Power, TheRootCanBeMovedForTests)
{
    // Only the path is asked for here, nothing is read from it, so the folder need not exist.
    setenv("KOBALUNE_POWER_SUPPLY_DIR", "/tmp/fixture-power", 1);
    EXPECT_EQ(platform::power_supply_root(), "/tmp/fixture-power");
    // A variable that is set but empty counts as not set, and the system folder is used.
    setenv("KOBALUNE_POWER_SUPPLY_DIR", "", 1);
    EXPECT_EQ(platform::power_supply_root(), "/sys/class/power_supply");
    // The environment belongs to the whole process, so this also keeps the override from reaching
    // tests that run later.
    unsetenv("KOBALUNE_POWER_SUPPLY_DIR");
    EXPECT_EQ(platform::power_supply_root(), "/sys/class/power_supply");
}

} // namespace
} // namespace kobalune
