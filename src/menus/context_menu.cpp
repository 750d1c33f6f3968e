/*
 * Builds the menu for one overlay and pops it up on the stage window that asked.
 * overlay_menu_model is a pure function of an overlay copy and two flags, while stage_context_menu
 * gathers those under the state lock, saves the focused window and ends a running drag before the
 * popup. The chosen item is not handled here: its id carries the overlay and the action, and
 * on_menu_event later parses it and takes the saved window back out of the state.
 */
#include "menus/context_menu.h"

#include "model/character.h"
#include "overlays/broadcast.h"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace kobalune {

namespace {

/// round(opacity × 100), halves away from zero, saturated to 32 bits; a
/// non-number counts as 0.
int32_t opacity_percent(double opacity)
{
    double scaled = std::round(opacity * 100);
    // This test has to come first: a NaN compares false with both limits below and would reach the
    // cast. Casting a NaN or an out-of-range double to int32_t is undefined behaviour.
    if (std::isnan(scaled))
        return 0;
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

} // namespace

platform::Menu overlay_menu_model(const OverlayInstance& overlay, bool en, bool pet_mode_allowed)
{
    using platform::MenuEntry;
    auto pick = [en](const char* english, const char* turkish) { return std::string(en ? english : turkish); };
    // The action may itself contain a "|": overlay "a1" with "size|small" gives
    // "ov|a1|size|small", which parse_menu_id splits into four pieces. These strings must stay in
    // step with the names that parse_overlay_action compares.
    auto id = [&](std::string_view action) { return fmt::format("ov|{}|{}", overlay.id, action); };

    // The three sizes repeat the values of size_preset, so a preset picked here is ticked the next
    // time. Any other size, such as 200, leaves all three unticked.
    std::vector<MenuEntry> size {
        MenuEntry::check(id("size|small"), pick("Small", "Küçük"), overlay.size == 96),
        MenuEntry::check(id("size|medium"), pick("Medium", "Orta"), overlay.size == 180),
        MenuEntry::check(id("size|large"), pick("Large", "Büyük"), overlay.size == 320),
        MenuEntry::item(id("size|custom"), pick("Custom…", "Özel…")),
    };
    std::vector<MenuEntry> opacity;
    int32_t percent = opacity_percent(overlay.opacity);
    // The id holds the percentage, which parse_overlay_action divides by 100 again. An opacity of
    // 0.754 rounds to 75 and ticks "75%", while 0.6 ticks none.
    for (int value : { 100, 75, 50, 25 })
        opacity.push_back(MenuEntry::check(id(fmt::format("opacity|{}", value)), fmt::format("{}%", value), percent == value));
    std::vector<MenuEntry> speed;
    // The tolerance lets a speed that is a hair off its preset still show a tick: 1.005 counts as
    // 1.0, but 1.02 matches nothing.
    for (double value : { 0.5, 1.0, 1.5, 2.0 })
        speed.push_back(MenuEntry::check(id(fmt::format("speed|{}", value)), fmt::format("{}x", value), std::abs(overlay.speed - value) < 0.01));

    platform::Menu menu;
    menu.push_back(MenuEntry::submenu(pick("Size", "Boyut"), std::move(size)));
    menu.push_back(MenuEntry::submenu(pick("Opacity", "Opaklık"), std::move(opacity)));
    menu.push_back(MenuEntry::submenu(pick("Animation Speed", "Animasyon Hızı"), std::move(speed)));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::check(id("toggle|alwaysOnTop"), pick("Always on Top", "Her Zaman Üstte"), overlay.always_on_top));
    menu.push_back(MenuEntry::check(id("toggle|clickThrough"), pick("Click Through", "Tıklama Geçirgen"), overlay.click_through));
    menu.push_back(MenuEntry::check(id("toggle|locked"), pick("Lock Position", "Konumu Kilitle"), overlay.locked));
    menu.push_back(MenuEntry::check(id("toggle|mirror"), pick("Mirror", "Aynala"), overlay.mirror));
    menu.push_back(MenuEntry::check(id("toggle|paused"), pick("Pause Animation", "Animasyonu Duraklat"), overlay.paused));
    if (pet_mode_allowed)
        menu.push_back(MenuEntry::check(id("toggle|petMode"), pick("Pet Mode", "Pet Modu"), overlay.pet_mode));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::item(id("duplicate"), pick("Duplicate", "Çoğalt")));
    menu.push_back(MenuEntry::item(id("change"), pick("Change Character…", "Karakteri Değiştir…")));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::item(id("remove"), pick("Remove From Screen", "Ekrandan Kaldır")));
    return menu;
}

Result<void> stage_context_menu(App& app, const std::string& window_label, const std::string& overlay_id)
{
    Core& core = app.state();
    // Takes a copy of the overlay together with the language flag under one lock, so the menu can
    // be built after the lock is released without pointing into shared state.
    auto found = core.state.with_locked([&](CoreState& state) -> std::optional<std::pair<OverlayInstance, bool>> {
        auto* overlay = find_overlay(state, overlay_id);
        if (!overlay)
            return std::nullopt;
        return std::make_pair(*overlay, state.settings.locale == "en");
    });
    if (!found)
        return Error { "Overlay not found" };
    auto& [overlay, english] = *found;
    auto menu = overlay_menu_model(overlay, english, behaviors_enabled(overlay.source));

    auto foreground = app.shell.foreground_window();
    // Has to be stored before the popup, because a choice in the menu makes on_menu_event take
    // this value to give the focus back. Each new menu overwrites what an earlier one saved.
    core.state.with_locked([&](CoreState& state) { state.saved_foreground_window = foreground; });
    end_stage_drag(app);
    return app.shell.popup_menu(window_label, menu);
}

void end_stage_drag(App& app)
{
    // The menu takes the pointer: whatever drag ran is over, and the cursor
    // thread may make the stage click-through again.
    app.state().drag_active.store(false);
    // Wakes the thread after the flag is cleared, so that its next pass can see that the drag has
    // ended.
    wake_cursor_thread(app.state());
}

} // namespace kobalune
