/*
 * Turns a folder of power supplies into one PowerStatus, keeping no state between calls.
 * read_power_status walks the root once: line supplies feed two flags, batteries are collected
 * into a list, and supplies of another type are passed over. The status is worked out only after
 * the walk, because the battery fallback for the line state applies when no line supply was
 * counted, and the percentage needs the whole battery list. Attribute files are read through
 * helpers that return an absent optional on failure, so one bad file costs one fact and not the
 * whole reading.
 */
#include "platform/power.h"

#include "base/fs.h"
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kobalune::platform {

namespace {

/// One attribute file of a supply, trimmed; absent when it cannot be read.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name)
{
    auto text = read_file(supply / name);
    if (text.is_error())
        return std::nullopt;
    return trim_white_space(*text);
}

// Takes the text only when all of it is a decimal number that fits 64 bits: "87" gives 87, while
// "87%", "-1" and an empty file are absent. Callers can thus tell a real 0 from a value that could
// not be read.
std::optional<uint64_t> unsigned_attribute(const std::filesystem::path& supply, const char* name)
{
    auto text = attribute(supply, name);
    if (!text || text->empty())
        return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars succeeds on a leading number and stops there, so comparing the end pointer is
    // what turns "87%" away.
    if (error != std::errc {} || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

/// Line supplies are the mains adapter and the USB charger types ("USB",
/// "USB_C", "USB_PD", ...), which laptops charging over USB-C report instead.
bool is_line_supply(std::string_view type)
{
    return type == "Mains" || type.starts_with("USB");
}

struct Battery {
    std::optional<uint64_t> capacity;
    std::optional<uint64_t> now; ///< energy_now or charge_now
    std::optional<uint64_t> full; ///< energy_full or charge_full, same unit as now
    bool discharging { false };
};

std::optional<Battery> read_battery(const std::filesystem::path& supply)
{
    // Peripheral batteries hang off the same class; only the computer's own count.
    if (attribute(supply, "scope") == "Device")
        return std::nullopt;
    // An absent value does not equal 0, so a battery without a readable "present" file is kept.
    if (unsigned_attribute(supply, "present") == uint64_t { 0 })
        return std::nullopt;
    Battery battery;
    // A capacity above 100 is dropped, not clamped; the battery stays and can still count through
    // its counters.
    if (auto capacity = unsigned_attribute(supply, "capacity"); capacity && *capacity <= 100)
        battery.capacity = capacity;
    battery.now = unsigned_attribute(supply, "energy_now");
    battery.full = unsigned_attribute(supply, "energy_full");
    // Both counters are replaced together, so one battery never pairs an energy reading with a
    // charge reading.
    if (!battery.now || !battery.full) {
        battery.now = unsigned_attribute(supply, "charge_now");
        battery.full = unsigned_attribute(supply, "charge_full");
    }
    battery.discharging = attribute(supply, "status") == "Discharging";
    return battery;
}

// Counters are used only for two or more batteries; a single one reports its capacity. With 30 of
// 50 and 10 of 30 the counters give 40 of 80, so 50, where averaging the capacities 60 and 33
// would give 47.
std::optional<double> combined_percent(const std::vector<Battery>& batteries)
{
    if (batteries.empty())
        return std::nullopt;
    if (batteries.size() > 1) {
        // Two batteries of different sizes: weigh them by what they hold.
        uint64_t now = 0;
        uint64_t full = 0;
        bool counted = true;
        for (auto& battery : batteries) {
            // One battery without usable counters ends the weighing for all, since a partial sum
            // would leave it out of the total.
            if (!battery.now || !battery.full || *battery.full == 0) {
                counted = false;
                break;
            }
            now += *battery.now;
            full += *battery.full;
        }
        if (counted && full > 0) {
            double percent = 100.0 * static_cast<double>(now) / static_cast<double>(full);
            // Adding 0.5 before the cut to an integer rounds to the nearest percent, and the cap
            // covers counters where now exceeds full: 51 of 50 gives 102, then 100.
            return std::min(100.0, static_cast<double>(static_cast<uint64_t>(percent + 0.5)));
        }
    }
    uint64_t sum = 0;
    size_t count = 0;
    for (auto& battery : batteries) {
        if (!battery.capacity)
            continue;
        sum += *battery.capacity;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    // Adding half the count makes the integer division round: 60 and 33 give (93 + 1) / 2 = 47.
    return static_cast<double>((sum + count / 2) / count);
}

} // namespace

std::filesystem::path power_supply_root()
{
    const char* override_dir = std::getenv("KOBALUNE_POWER_SUPPLY_DIR");
    if (override_dir && *override_dir)
        return override_dir;
    return "/sys/class/power_supply";
}

PowerStatus read_power_status(const std::filesystem::path& root)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    if (error)
        return {};

    bool any_line = false;
    bool any_line_online = false;
    std::vector<Battery> batteries;
    for (auto& entry : entries) {
        // The class folder holds symbolic links to the devices' folders.
        const auto& supply = entry.path();
        auto type = attribute(supply, "type");
        if (!type)
            continue;
        if (is_line_supply(*type)) {
            auto online = unsigned_attribute(supply, "online");
            // A line supply with no readable "online" value does not set any_line, so it leaves
            // the battery fallback below in force.
            if (!online)
                continue;
            any_line = true;
            any_line_online = any_line_online || *online != 0;
            continue;
        }
        if (*type == "Battery") {
            if (auto battery = read_battery(supply))
                batteries.push_back(*battery);
        }
    }

    PowerStatus status;
    if (any_line) {
        status.ac_online = any_line_online;
    } else {
        // A battery that is not discharging proves nothing about the line, so ac_online stays
        // absent here and is not set to true.
        for (auto& battery : batteries) {
            if (battery.discharging)
                status.ac_online = false;
        }
    }
    status.battery_percent = combined_percent(batteries);
    return status;
}

} // namespace kobalune::platform
