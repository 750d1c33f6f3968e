#pragma once

// The program's own menus and dialogs while they are on screen. A stage kept
// on top is raised again every other second; it must never end up over a
// menu the user opened (the tray menu, a character's menu, a menu of the
// library page) or over a dialog the program asked something with, so the
// stacking code asks here what it has to stay below.

#include "platform/desktop.h"

#include <functional>
#include <memory>

namespace kobalune::platform {

/// Watches every GTK window of this process as it is shown and hidden, and
/// calls `on_change` with the X window of each menu or dialog that appears
/// (`shown` true) or goes (false). Main thread, after gtk_init; the watch
/// ends when the object does.
class OwnPopupWatch {
public:
    using OnChange = std::function<void(NativeWindow window, bool shown)>;
    explicit OwnPopupWatch(OnChange on_change);
    ~OwnPopupWatch();
    OwnPopupWatch(const OwnPopupWatch&) = delete;
    OwnPopupWatch& operator=(const OwnPopupWatch&) = delete;

private:
    std::unique_ptr<OnChange> m_on_change;
    unsigned m_map_signal { 0 };
    unsigned m_unmap_signal { 0 };
    unsigned long m_map_hook { 0 };
    unsigned long m_unmap_hook { 0 };
};

} // namespace kobalune::platform
