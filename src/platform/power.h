#pragma once

// The power supply as the kernel reports it under /sys/class/power_supply:
// one folder per supply, with a `type` file ("Mains", "USB", "Battery", ...),
// `online` for the line supplies and `capacity`, `status` (and the energy or
// charge counters) for the batteries. Needs no display.

#include <filesystem>
#include <optional>

namespace kobalune::platform {

/// One reading of the power supply. Each part is absent when the system
/// cannot tell.
struct PowerStatus {
    /// Whether the computer runs from a line supply (the mains adapter or a
    /// USB charger); false means it runs on battery.
    std::optional<bool> ac_online;
    /// The charge of the system's batteries in percent, 0 to 100.
    std::optional<double> battery_percent;

    bool operator==(const PowerStatus&) const = default;
};

/// The folder the real backend reads: $KOBALUNE_POWER_SUPPLY_DIR when set and
/// not empty (so a test can point the program at a fixture), otherwise
/// /sys/class/power_supply.
std::filesystem::path power_supply_root();

/// Reads the supplies under `root`. A missing or unreadable folder, or files
/// that do not hold what they should, give absent parts, never an error.
///
/// The line is online when any line supply says so, offline when line
/// supplies exist and all say they are not. Without any line supply, a
/// battery that reports "Discharging" means offline; otherwise the line is
/// unknown. Batteries of devices (a mouse, a headset: scope "Device") and
/// batteries marked not present are left out. Several batteries are summed by
/// their energy (or charge) counters when all have them, otherwise their
/// capacities are averaged.
PowerStatus read_power_status(const std::filesystem::path& root);

} // namespace kobalune::platform
