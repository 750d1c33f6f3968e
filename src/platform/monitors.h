#pragma once

// What the desktop says about its monitors, in physical (X) pixels. The
// program turns these readings into its display list; the rules for names,
// scale and logical work areas live there, not in the backends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kobalune::platform {

/// A rectangle in physical pixels of the whole virtual screen.
struct PhysRect {
    int32_t x { 0 };
    int32_t y { 0 };
    int32_t w { 0 };
    int32_t h { 0 };

    bool operator==(const PhysRect&) const = default;
};

/// One monitor as the desktop reports it.
struct Monitor {
    std::string id; ///< the connector name, such as "DP-1"
    bool primary { false };
    PhysRect monitor_rect; ///< the whole monitor
    PhysRect work_rect; ///< the monitor minus panels and docks
    /// The effective horizontal dots per inch: 96 times the number of
    /// physical pixels per logical pixel.
    double dpi_x { 96 };

    bool operator==(const Monitor&) const = default;
};

/// The pointer's position in physical pixels of the virtual screen.
struct PhysPoint {
    int32_t x { 0 };
    int32_t y { 0 };

    bool operator==(const PhysPoint&) const = default;
};

/// Reads the monitors now, in the system's order; empty when nothing can be read.
using MonitorReader = std::function<std::vector<Monitor>()>;

} // namespace kobalune::platform
