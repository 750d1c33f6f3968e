/*
 * Keeps one stage window per display and layer that holds overlays. A synchronisation takes a
 * snapshot of the state, closes windows no longer wanted, moves, shows or hides the ones that
 * stay, creates the rest, then rebuilds the runtime records and tells the cast and the pages. The
 * window list lives in CoreState under the state lock, the runtime records in the stage registry
 * under its own lock, and both are keyed by the stage label. The rest parses labels, takes
 * positions reported by a stage, finds stages still to be created and resets a record when its
 * page ends.
 */
#include "stage/stage_windows.h"

#include "base/log.h"
#include "overlays/broadcast.h"
#include "base/numbers.h"
#include "stage/stage_cast.h"
#include "stage/stage_pages.h"
#include "stage/stage_sprites.h"
#include "state/displays.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <fmt/format.h>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kobalune {

namespace {

// Six attempts have five pauses between them, so a stage that can't be created costs at least 750
// ms, spent with stage_sync_lock held but neither the state nor the registry lock.
constexpr int CreateAttempts = 6;
constexpr auto CreateRetryDelay = std::chrono::milliseconds(150);

/// One stage that the overlays ask for.
struct WantedStage {
    // The key under which the window list, the runtime registry and the shell all know this stage.
    std::string label;
    std::string display_id;
    StageLayer layer { StageLayer::Normal };
    PhysRect rect;
    double scale { 1 };
};

} // namespace

// A display keeps its number for as long as display_numbers holds it, so both its layers share it.
// With next_display_number at 3, an unseen display gets "stage-3-normal", its top layer then gets
// "stage-3-top", and the next new display gets 4.
std::string stage_label(CoreState& state, const std::string& display_id, StageLayer layer)
{
    auto [it, inserted] = state.display_numbers.try_emplace(display_id, state.next_display_number);
    if (inserted)
        ++state.next_display_number;
    return fmt::format("{}{}-{}", StageLabelPrefix, it->second, layer_name(layer));
}

// Splits at the first dash after the prefix: "stage-2-top" leaves "2-top", which gives number 2
// and layer "top". The layer text is not checked here; record_stage_position compares it with the
// real layer name.
std::optional<ParsedStageLabel> parse_stage_label(std::string_view label)
{
    if (!label.starts_with(StageLabelPrefix))
        return std::nullopt;
    std::string_view rest = label.substr(StageLabelPrefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view number = rest.substr(0, dash);
    // from_chars takes no leading plus sign, so one is removed here; a second one makes the parse
    // fail.
    if (number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty())
        return std::nullopt;
    ParsedStageLabel parsed;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.display_number);
    // The number must be used up to its end and fit the type: "2x" stops early and 4294967296 is
    // out of range, and both are refused.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    parsed.layer = std::string(rest.substr(dash + 1));
    return parsed;
}

bool needs_platforms(const OverlayInstance& overlay)
{
    // The character is dereferenced before pet_mode is looked at, so the pointer must be set even
    // for an overlay that is no pet.
    const Json& character = *overlay.source.character;
    if (!overlay.pet_mode || !character.is_object())
        return false;
    auto behaviors = character.find("behaviors");
    if (behaviors == character.end() || !behaviors->is_array())
        return false;
    // Malformed entries are passed over instead of ending the search, so one bad behavior does not
    // hide a walking one after it.
    for (auto& behavior : *behaviors) {
        if (!behavior.is_object())
            continue;
        auto type = behavior.find("type");
        if (type != behavior.end() && type->is_string() && (*type == "random_walk" || *type == "gravity"))
            return true;
    }
    return false;
}

std::string format_phys_rect(const PhysRect& rect)
{
    return fmt::format("PhysRect {{ x: {}, y: {}, w: {}, h: {} }}", rect.x, rect.y, rect.w, rect.h);
}

namespace {

/// The distinct (display, layer) pairs of the overlays, sorted by display id
/// then layer, byte by byte; pairs on unknown displays are dropped. New
/// displays are numbered in this order.
std::vector<WantedStage> wanted_stages(CoreState& state)
{
    // StageLayer's order is that of the layer names.
    std::set<std::pair<std::string, StageLayer>> pairs;
    // The set folds overlays that share a stage: two normal ones and a top one on the same display
    // give two pairs, hence two windows.
    for (auto& overlay : state.overlays)
        pairs.emplace(overlay.display_id, overlay_layer(overlay));
    std::vector<WantedStage> wanted;
    for (auto& [display_id, layer] : pairs) {
        const DisplayInfo* display = find_display(state.displays, display_id);
        if (!display)
            continue;
        wanted.push_back({ stage_label(state, display_id, layer), display_id, layer, display->work_rect, display->scale_factor });
    }
    return wanted;
}

// Recomputes the parts of each runtime record that follow from the state. Fields not assigned
// here, such as the page's progress and what was last sent to it, survive, so running it again
// does not restart a page.
void rebuild_runtime(Core& core)
{
    // The registry lock is taken inside the state lock. Code that needs both at once must keep
    // this order, or two threads could deadlock; elsewhere in this file they are taken one after
    // the other.
    core.state.with_locked([&](CoreState& state) {
        core.stage_registry.with_locked([&](std::map<std::string, StageRuntime>& registry) {
            // Records without a window in the state go first, which is why a new window must be
            // entered in stage_windows before this runs.
            std::erase_if(registry, [&](auto& entry) { return !state.stage_windows.contains(entry.first); });
            for (auto& [label, window] : state.stage_windows) {
                const DisplayInfo* display = find_display(state.displays, window.display_id);
                StageRuntime& runtime = registry[label];
                runtime.handle = window.handle;
                runtime.rect = window.rect;
                // The display may have vanished since the window was made; the scale then falls
                // back to 1.
                runtime.scale = display ? display->scale_factor : 1.0;
                runtime.is_top = window.layer == StageLayer::Top;
                runtime.has_pet = false;
                runtime.needs_platforms = false;
                runtime.click_through_ids.clear();
                std::set<std::string> ids;
                for (auto& overlay : state.overlays) {
                    if (!overlay_on_stage(overlay, window.display_id, window.layer))
                        continue;
                    ids.insert(overlay.id);
                    runtime.has_pet = runtime.has_pet || overlay.pet_mode;
                    runtime.needs_platforms = runtime.needs_platforms || needs_platforms(overlay);
                    if (overlay.click_through)
                        runtime.click_through_ids.insert(overlay.id);
                }
                // The page's own interface (a shown break bubble) stays
                // clickable across changes; an overlay that left the stage
                // stops taking clicks at once.
                std::erase_if(runtime.hit_rects, [&](const HitRect& rect) { return !rect.id.starts_with("ui:") && !ids.contains(rect.id); });
            }
        });
    });
}

} // namespace

void sync_stage_windows(App& app)
{
    Core& core = app.state();
    // Held for the whole run, so two synchronisations cannot both find a stage missing and create
    // it twice.
    std::lock_guard sync_lock(core.stage_sync_lock);

    // Works on copies, so the state lock is free during the slow shell calls below, and erasing
    // from stage_windows does not disturb the loop over existing. Changes made meanwhile are left
    // to the next synchronisation.
    auto [wanted, existing, hide] = core.state.with_locked([](CoreState& state) {
        return std::make_tuple(wanted_stages(state), state.stage_windows, state.hidden || state.auto_hidden);
    });

    std::set<std::string> wanted_labels;
    for (auto& stage : wanted)
        wanted_labels.insert(stage.label);

    for (auto& entry : existing) {
        // A named reference, not a structured binding: clang 14 (the fuzz
        // build) cannot capture those in the lambdas below.
        const std::string& label = entry.first;
        if (wanted_labels.contains(label))
            continue;
        if (app.shell.has_window(label))
            log_if_error(app.shell.close_window(label), fmt::format("close stage {}", label));
        // The records go even when closing the window failed; the failure is only logged.
        core.state.with_locked([&](CoreState& state) { state.stage_windows.erase(label); });
        core.stage_registry.with_locked([&](auto& registry) { registry.erase(label); });
        if (app.sprites)
            app.sprites->remove_stage(label);
        log("stage {} destroyed", label);
    }

    for (auto& stage : wanted) {
        if (auto it = existing.find(stage.label); it != existing.end()) {
            const StageWindow& window = it->second;
            if (window.rect != stage.rect) {
                log_if_error(app.shell.set_window_rect(window.handle, stage.rect), fmt::format("place stage {}", stage.label));
                core.state.with_locked([&](CoreState& state) {
                    // Looked up again because the lock was released since the snapshot; an entry
                    // that has gone is not brought back.
                    if (auto found = state.stage_windows.find(stage.label); found != state.stage_windows.end())
                        found->second.rect = stage.rect;
                });
                core.stage_registry.with_locked([&](auto& registry) {
                    if (auto found = registry.find(stage.label); found != registry.end())
                        found->second.rect = stage.rect;
                });
                log("stage {} moved to {}", stage.label, format_phys_rect(stage.rect));
            }
            // The shell is asked for the real visibility, so a window already in the wanted state
            // is left alone.
            bool visible = app.shell.is_window_visible(stage.label);
            if (hide && visible)
                log_if_error(app.shell.hide_window(stage.label), fmt::format("hide stage {}", stage.label));
            else if (!hide && !visible)
                log_if_error(app.shell.show_window_inactive(stage.label), fmt::format("show stage {}", stage.label));
            // A window that exists needs none of the creation steps below.
            continue;
        }

        platform::StageWindowSpec spec;
        spec.label = stage.label;
        spec.page = std::string(StagePage);
        spec.title = std::string(StageTitle);
        spec.rect = stage.rect;
        spec.scale = stage.scale;
        spec.keep_above = stage.layer == StageLayer::Top;
        // A stage window cut to what it draws (no compositing manager) keeps
        // drawing directly: it shows nothing outside its cut anyway.
        spec.characters_native = app.sprites && app.sprites->mode() == platform::SpriteSurfaceMode::Composited;

        std::optional<platform::NativeWindow> handle;
        std::string last_error;
        for (int attempt = 1; attempt <= CreateAttempts; ++attempt) {
            if (attempt > 1)
                std::this_thread::sleep_for(CreateRetryDelay);
            auto created = app.shell.create_stage_window(spec);
            if (!created.is_error()) {
                handle = created.value();
                break;
            }
            last_error = created.error().message;
            // A half-built window of a failed attempt must not block the next one.
            if (app.shell.has_window(stage.label))
                log_if_error(app.shell.close_window(stage.label), fmt::format("close half-built stage {}", stage.label));
        }
        // No entry reaches stage_windows for a failed stage, so has_missing_stage reports it and a
        // later synchronisation can try again. The other stages still get their turn.
        if (!handle) {
            log("could not create stage {}: {}", stage.label, last_error);
            continue;
        }

        // The page may report its rectangles before the other stages exist;
        // the record that keeps them is there from now on.
        core.stage_registry.with_locked([&](auto& registry) {
            StageRuntime& runtime = registry[stage.label];
            // Starts from an empty record, so nothing kept under this label from an earlier window
            // or attempt carries over.
            runtime = StageRuntime {};
            runtime.handle = *handle;
            runtime.rect = stage.rect;
            runtime.scale = stage.scale;
            runtime.is_top = spec.keep_above;
        });
        // The window was built on its rectangle; only its input region and
        // stacking are left to set.
        log_if_error(app.shell.set_click_through(*handle, true), fmt::format("click-through of stage {}", stage.label));
        if (spec.keep_above)
            log_if_error(app.shell.set_topmost(*handle), fmt::format("keep stage {} on top", stage.label));
        if (app.sprites)
            app.sprites->restack(stage.label);
        log("stage {} created on {} at {} (scale {})", stage.label, stage.display_id, format_phys_rect(stage.rect), stage.scale);
        if (hide && app.shell.is_window_visible(stage.label))
            log_if_error(app.shell.hide_window(stage.label), fmt::format("hide stage {}", stage.label));
        // Entered only once the window is set up. From here on has_missing_stage counts the stage
        // as present and rebuild_runtime keeps its record.
        core.state.with_locked([&](CoreState& state) {
            state.stage_windows[stage.label] = StageWindow { stage.label, stage.display_id, stage.layer, *handle, stage.rect };
        });
    }

    // Runs after every window change, since it reads the finished stage_windows; the cast and the
    // pages below come after it.
    rebuild_runtime(core);
    // The characters of each stage run where they can now: the records take
    // the places of those the backend hands back before the pages hear of it.
    if (app.cast)
        app.cast->sync();
    update_stage_pages(app, std::chrono::steady_clock::now());
}

bool record_stage_position(App& app, const std::string& label, const std::string& overlay_id, double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    // The label names the stage the report came from; it is parsed before the lock is taken, and a
    // malformed one is refused.
    auto caller = parse_stage_label(label);
    if (!caller)
        return false;
    bool moved = app.state().state.with_locked([&](CoreState& state) {
        OverlayInstance* overlay = find_overlay(state, overlay_id);
        if (!overlay)
            return false;
        auto number = state.display_numbers.find(overlay->display_id);
        // Both the display's number and the layer must match. A report from "stage-1-normal" is
        // refused once the overlay has moved to the top layer of display 1, whose label is
        // "stage-1-top".
        if (number == state.display_numbers.end() || number->second != caller->display_number || caller->layer != layer_name(overlay_layer(*overlay)))
            return false;
        overlay->x = round_half_away(x);
        overlay->y = round_half_away(y);
        // Clamping follows the assignment under the same lock, so no other holder of the lock sees
        // a place outside the display.
        clamp_into_display(state, overlay_id);
        return true;
    });
    // The page shows the position already: no one else needs telling.
    if (moved)
        app.state().request_save("overlays");
    return moved;
}

bool has_missing_stage(const CoreState& state)
{
    for (auto& overlay : state.overlays) {
        // wanted_stages makes no stage for an unknown display, so counting such an overlay would
        // report a missing stage that no synchronisation could supply.
        if (!find_display(state.displays, overlay.display_id))
            continue;
        auto layer = overlay_layer(overlay);
        bool found = std::any_of(state.stage_windows.begin(), state.stage_windows.end(), [&](auto& entry) {
            return entry.second.display_id == overlay.display_id && entry.second.layer == layer;
        });
        if (!found)
            return true;
    }
    return false;
}

void on_stage_page_ended(App& app, const std::string& label)
{
    Core& core = app.state();
    core.stage_registry.with_locked([&](auto& registry) {
        auto it = registry.find(label);
        // Leaves only the lambda: the sprites, the cast and the cursor thread are still told about
        // a label without a record.
        if (it == registry.end())
            return;
        StageRuntime& stage = it->second;
        // What shows something waits for the page loaded in its place.
        if (stage.page == StagePageState::Ready)
            stage.page = StagePageState::Loading;
        // Only what the page reported or was sent is reset; the handle, rectangle and scale stay,
        // because the window itself lives on.
        stage.hit_rects.clear();
        stage.has_ui = false;
        stage.last_platforms.clear();
        stage.last_cursor = CursorSent {};
        stage.last_cursor_at.reset();
    });
    if (app.sprites)
        app.sprites->clear_stage(label);
    // The characters the backend runs stay; what it draws of them goes up again.
    if (app.cast)
        app.cast->page_ended(label);
    // Comes after the registry lock is released, with the last sent cursor already cleared.
    wake_cursor_thread(core);
}

} // namespace kobalune
