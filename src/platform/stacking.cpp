/*
 * Walks a list of windows from the top down, lowering a ceiling index in the bottom-first stack at
 * each match, and answers no at the first window that is absent, too high or separated from the
 * ceiling by one on screen.
 */
#include "platform/stacking.h"

#include <algorithm>

namespace kobalune::platform {

bool is_stacked_below(std::span<const NativeWindow> bottom_first, std::span<const NativeWindow> top_down, std::optional<NativeWindow> above,
    const std::function<bool(NativeWindow)>& on_screen)
{
    auto index_of = [&](NativeWindow window) -> std::optional<size_t> {
        auto it = std::find(bottom_first.begin(), bottom_first.end(), window);
        if (it == bottom_first.end())
            return std::nullopt;
        return static_cast<size_t>(it - bottom_first.begin());
    };
    size_t ceiling = bottom_first.size();
    if (above) {
        auto at = index_of(*above);
        if (!at)
            return false;
        ceiling = *at;
    }
    for (NativeWindow window : top_down) {
        auto at = index_of(window);
        if (!at || *at >= ceiling)
            return false;
        // With the ceiling at 5 and the window at 2, indices 3 and 4 are asked about.
        for (size_t between = *at + 1; between < ceiling; ++between) {
            if (on_screen(bottom_first[between]))
                return false;
        }
        ceiling = *at;
    }
    return true;
}

} // namespace kobalune::platform
