// The commands of the stage pages: which stage a page draws, the clickable
// rectangles it reports, the characters and bubbles it leaves to native drawing,
// positions its characters reached, drops outside the window, and drags.

#include "commands/router.h"
#include "base/log.h"
#include "base/numbers.h"
#include "overlays/broadcast.h"
#include "state/displays.h"
#include "model/overlay.h"
#include "overlays/stage_transfer.h"
#include "stage/stage_sprites.h"
#include "stage/stage_pages.h"
#include "stage/stage_windows.h"

#include <cmath>

namespace kobalune {

namespace {

/// The display id that a stage label's number stands for, from the locked state.
std::optional<std::string> display_of_number(const CoreState& state, uint32_t number)
{
    // The map runs from display id to number, so the way back is a scan that ends at the first
    // match. The id is returned as a copy and stays valid after the state lock is released.
    for (auto& [id, assigned] : state.display_numbers) {
        if (assigned == number)
            return id;
    }
    return std::nullopt;
}

// The page passes no arguments: its window label alone says which stage it is. The body owns a
// copy of that label and refers to the App, not to the CommandCall, so it does not depend on the
// call still being there when it runs.
Result<CommandBody> prepare_stage_ready(CommandCall& call)
{
    App& app = call.app;
    std::string label = call.window_label;
    return CommandBody([&app, label]() -> Result<OrderedJson> {
        auto parsed = parse_stage_label(label);
        if (!parsed)
            return Error { "not a stage window" };
        Core& core = app.state();
        // Everything in the reply is read under one hold of the state lock, so the display, the
        // overlays and the revision belong to the same moment. An error returned from here ends
        // the body before the steps after it, so an unknown stage wakes no thread and is not
        // announced as ready.
        TRY_RESULT(reply, core.state.with_locked([&](CoreState& state) -> Result<OrderedJson> {
            auto display_id = display_of_number(state, parsed->display_number);
            if (!display_id)
                return Error { "unknown stage" };
            const DisplayInfo* display = find_display(state.displays, *display_id);
            if (!display)
                return Error { "display gone" };
            // A label whose layer is neither "normal" nor "top" draws nothing.
            auto layer = parse_layer(parsed->layer);
            // For an unknown layer the update is still built, with Normal in its place, so that
            // mode, settings and revision are filled in. Only its overlays are then cleared.
            StageUpdate update = stage_update_payload(state, *display_id, layer.value_or(StageLayer::Normal));
            if (!layer)
                update.overlays.clear();
            OrderedJson bounds = OrderedJson::object();
            bounds["width"] = display->work_area.width;
            bounds["height"] = display->work_area.height;
            bounds["scaleFactor"] = display->scale_factor;
            OrderedJson overlays = OrderedJson::array();
            for (auto& overlay : update.overlays)
                overlays.push_back(to_json(overlay));
            OrderedJson out = OrderedJson::object();
            out["label"] = label;
            out["displayId"] = *display_id;
            out["bounds"] = std::move(bounds);
            out["layer"] = parsed->layer;
            out["mode"] = mode_name(update.mode);
            out["hidden"] = update.hidden;
            out["allPaused"] = update.all_paused;
            out["settings"] = to_json(update.settings);
            out["overlays"] = std::move(overlays);
            out["revision"] = update.revision;
            out["nativeSprites"] = update.native_sprites;
            out["nativeBubbles"] = update.native_bubbles;
            // The registry lock is taken here while the state lock is held, so code that needs
            // both must take them in this order or risk a deadlock. The exchange reads the toast
            // flag and clears it in one step, so one ready call reports it and the next does not.
            // A stage that is not in the registry gives false for both values.
            auto [cast_in_backend, mode_toast] = core.stage_registry.with_locked([&](auto& registry) {
                auto it = registry.find(label);
                if (it == registry.end())
                    return std::pair { false, false };
                return std::pair { it->second.cast_in_backend, std::exchange(it->second.mode_toast_on_ready, false) };
            });
            out["castInBackend"] = cast_in_backend;
            // A page loaded again because the mode changed shows the change, as the page it replaces would have.
            if (mode_toast)
                out["modeToast"] = true;
            return out;
        }));
        // A page that has just subscribed missed what was sent before: the
        // platforms and the pointer go out to it again.
        core.stage_registry.with_locked([&](auto& registry) {
            if (auto it = registry.find(label); it != registry.end()) {
                it->second.last_platforms.clear();
                it->second.last_cursor = CursorSent {};
                it->second.last_cursor_at.reset();
            }
        });
        // The wakes follow the clearing above and happen outside the registry lock. A thread woken
        // earlier could still find the old last-sent values and take the page as up to date.
        wake_cursor_thread(core);
        core.platforms_parker.unpark();
        // Called with neither the state lock nor the registry lock held, after the reply has been
        // built.
        on_stage_page_ready(app, label);
        return reply;
    });
}

/// One rectangle as an object with the five keys or an array of the five
/// values. A coordinate that is not a finite number (JSON null, as pages
/// write NaN and infinities) drops the rectangle; any other shape is an error.
Result<std::optional<HitRect>> read_hit_rect(const Json& value)
{
    HitRect rect;
    // Both accepted shapes are reduced to five pointers in the order id, x, y, width, height, so
    // one set of checks serves both. The pointers lead into the value passed in and are used only
    // within this call.
    std::array<const Json*, 5> fields {};
    if (value.is_object()) {
        // The order of the keys must match the array form and the targets below, because a field
        // is known only by its index from here on. Further keys in the object are ignored, while
        // an array must have exactly five values.
        static constexpr std::array<const char*, 5> keys { "id", "x", "y", "width", "height" };
        for (size_t i = 0; i < keys.size(); ++i) {
            auto it = value.find(keys[i]);
            if (it == value.end())
                return Error { fmt::format("missing field `{}`", keys[i]) };
            fields[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() != 5)
            return Error { fmt::format("invalid length {}, expected 5 elements", value.size()) };
        for (size_t i = 0; i < 5; ++i)
            fields[i] = &value[i];
    } else {
        return Error { "expected a HitRect" };
    }
    if (!fields[0]->is_string())
        return Error { "invalid type for `id`, expected a string" };
    rect.id = fields[0]->get<std::string>();
    std::array<double*, 4> targets { &rect.x, &rect.y, &rect.width, &rect.height };
    bool finite = true;
    // The loop goes on after a null so that a wrong type further along is still an error. For
    // example, ["a", null, 0, 10, 10] is dropped without an error, but ["a", null, "0", 10, 10]
    // fails.
    for (size_t i = 0; i < 4; ++i) {
        const Json& field = *fields[i + 1];
        if (field.is_null()) {
            finite = false;
            continue;
        }
        if (!field.is_number())
            return Error { "invalid type for a coordinate, expected f64" };
        *targets[i] = field.get<double>();
        finite = finite && std::isfinite(*targets[i]);
    }
    if (!finite)
        return std::optional<HitRect> {};
    return std::optional<HitRect>(std::move(rect));
}

// The whole list is read before the body exists, so one malformed rectangle refuses the call and
// the stage keeps its earlier rectangles. A rectangle with a coordinate that is not finite is
// merely left out of the new list.
Result<CommandBody> prepare_stage_set_hit_rects(CommandCall& call)
{
    TRY_RESULT(value, call.args.array("rects"));
    std::vector<HitRect> rects;
    for (auto& item : *value) {
        auto rect = read_hit_rect(item);
        if (rect.is_error())
            return call.args.error("rects", rect.error().message);
        if (*rect)
            rects.push_back(std::move(**rect));
    }
    App& app = call.app;
    std::string label = call.window_label;
    // The lambda is mutable because it moves its list into the registry. The body is therefore
    // good for one run; a second one would find the list moved from.
    return CommandBody([&app, label, rects = std::move(rects)]() mutable -> Result<OrderedJson> {
        Core& core = app.state();
        core.stage_registry.with_locked([&](auto& registry) {
            auto it = registry.find(label);
            // A late call of a page let go reports boxes nothing draws now.
            if (it == registry.end() || it->second.page == StagePageState::Unloaded)
                return;
            StageRuntime& stage = it->second;
            // This has to be worked out before the next line moves the rectangles away. An id such
            // as "ui:close" counts, one with "ui:" further inside does not.
            bool has_ui = std::any_of(rects.begin(), rects.end(), [](const HitRect& rect) { return rect.id.starts_with("ui:"); });
            stage.hit_rects = std::move(rects);
            // The log line is written only when the flag changes, since the page may report the
            // same rectangles many times.
            if (has_ui != stage.has_ui) {
                stage.has_ui = has_ui;
                log("{}: stage UI {}", label, has_ui ? "shown (clickable in all modes)" : "hidden");
            }
        });
        // The wake comes after the new rectangles are stored and the lock is released. It also
        // happens when the report was ignored.
        wake_cursor_thread(core);
        return OrderedJson(nullptr);
    });
}

// The boxes are read with the reader of the hit rectangles, so an id is required here too,
// although only the geometry is passed on.
Result<CommandBody> prepare_stage_set_drawn_rects(CommandCall& call)
{
    TRY_RESULT(value, call.args.array("rects"));
    std::vector<platform::PhysRect> rects;
    for (auto& item : *value) {
        auto rect = read_hit_rect(item);
        if (rect.is_error())
            return call.args.error("rects", rect.error().message);
        if (!*rect)
            continue;
        auto& r = **rect;
        // Whole pixels, rounded outward, so nothing drawn falls outside; a
        // box no screen could hold is not a drawing.
        double x0 = std::floor(r.x), y0 = std::floor(r.y);
        // The far edge is rounded from the sum, not from the width alone. With x 10.7 and width
        // 5.6 the box runs from 10 to ceil(16.3) = 17, so it is 7 wide; a start of 10 plus
        // ceil(5.6) = 6 would end at 16 and cut off the last 0.3.
        double x1 = std::ceil(r.x + r.width), y1 = std::ceil(r.y + r.height);
        // The limit is 16777216 and must be tested before the casts below, because converting a
        // double outside the range of int32_t is undefined. It also catches a sum that overflowed
        // to infinity. Within it, position plus size stays at or below 33554432, which int32_t
        // holds.
        constexpr double limit = 1 << 24;
        if (x1 <= x0 || y1 <= y0 || std::abs(x0) > limit || std::abs(y0) > limit || x1 - x0 > limit || y1 - y0 > limit)
            continue;
        rects.push_back({ static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0) });
    }
    App& app = call.app;
    std::string label = call.window_label;
    return CommandBody([&app, label, rects = std::move(rects)]() mutable -> Result<OrderedJson> {
        // An empty list is handed over like any other, so a page that draws nothing still reports
        // that.
        app.shell.set_drawn_region(label, std::move(rects));
        return OrderedJson(nullptr);
    });
}

/// Where a stage's native drawing goes: below its window, over its rectangle; nothing for a stage not known.
std::optional<SpriteStage> sprite_stage_of(App& app, const std::string& label)
{
    // The handle, rectangle and scale are copied out under the lock, so the drawing that follows
    // runs without holding the registry. The copy describes the stage at this moment and does not
    // follow later changes.
    return app.state().stage_registry.with_locked([&](auto& registry) -> std::optional<SpriteStage> {
        auto it = registry.find(label);
        if (it == registry.end())
            return std::nullopt;
        return SpriteStage { it->second.handle, it->second.rect, it->second.scale };
    });
}

/// The body of a command that hands a stage's whole list to native drawing
/// and answers with the ids of what is drawn natively from now on.
template<typename Report>
CommandBody native_drawing(CommandCall& call, std::vector<Report> reports,
    std::vector<std::string> (StageSprites::*hand_over)(const std::string&, const SpriteStage&, const std::vector<Report>&))
{
    // Sprites and bubbles share this body and differ only in the member function passed as
    // hand_over. The report type of the list and that of the function must agree, which the
    // template parameter enforces.
    App& app = call.app;
    std::string label = call.window_label;
    return CommandBody([&app, label, reports = std::move(reports), hand_over]() -> Result<OrderedJson> {
        std::vector<std::string> native;
        auto place = sprite_stage_of(app, label);
        // When native drawing is not there or the stage is not known, the list stays empty and the
        // command still succeeds, so the answer names nothing as drawn natively.
        if (app.sprites && place)
            native = (*app.sprites.*hand_over)(label, *place, reports);
        OrderedJson out = OrderedJson::object();
        out["native"] = native;
        return out;
    });
}

/// One character of stage_set_sprites: an object with the report's keys.
/// Numbers that are not finite (JSON null) leave the character to the page.
Result<std::optional<SpriteReport>> read_sprite_report(const Json& value)
{
    if (!value.is_object())
        return Error { "expected a sprite" };
    SpriteReport report;
    auto text = [&](const char* key, std::string& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return Error { fmt::format("missing or invalid `{}`, expected a string", key) };
        out = it->get<std::string>();
        return {};
    };
    // One flag gathers the result of all the numbers: the number reader below holds it by
    // reference and can only turn it to false.
    bool finite = true;
    auto number = [&](const char* key, double& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end())
            return Error { fmt::format("missing field `{}`", key) };
        // A null counts as read, so the remaining fields are still checked. A report with a null
        // opacity is dropped quietly, while one without the opacity key fails the whole call.
        if (it->is_null()) {
            finite = false;
            return {};
        }
        if (!it->is_number())
            return Error { fmt::format("invalid type for `{}`, expected f64", key) };
        out = it->get<double>();
        finite = finite && std::isfinite(out);
        return {};
    };
    auto flag = [&](const char* key, bool& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_boolean())
            return Error { fmt::format("missing or invalid `{}`, expected a boolean", key) };
        out = it->get<bool>();
        return {};
    };
    // The fields are read in this order and the first failure ends the reading, so a report with
    // several faults names only the first.
    TRY_VOID(text("id", report.id));
    TRY_VOID(text("picture", report.picture));
    TRY_VOID(text("kind", report.kind));
    TRY_VOID(text("state", report.state));
    TRY_VOID(number("x", report.x));
    TRY_VOID(number("y", report.y));
    TRY_VOID(number("width", report.width));
    TRY_VOID(number("height", report.height));
    TRY_VOID(flag("mirrored", report.mirrored));
    TRY_VOID(number("opacity", report.opacity));
    TRY_VOID(number("timeMs", report.time_ms));
    TRY_VOID(number("atMs", report.at_ms));
    TRY_VOID(number("speed", report.speed));
    TRY_VOID(flag("paused", report.paused));
    // The motion is optional: without it the character stands where reported.
    if (value.contains("vx"))
        TRY_VOID(number("vx", report.vx));
    // Each part of the motion is optional by itself, so a report may carry vx without vy. Once
    // present, a null here drops the report just as it does for the required numbers.
    if (value.contains("vy"))
        TRY_VOID(number("vy", report.vy));
    if (!finite)
        return std::optional<SpriteReport> {};
    return std::optional<SpriteReport>(std::move(report));
}

Result<CommandBody> prepare_stage_set_sprites(CommandCall& call)
{
    TRY_RESULT(value, call.args.array("sprites"));
    std::vector<SpriteReport> reports;
    for (auto& item : *value) {
        auto report = read_sprite_report(item);
        if (report.is_error())
            return call.args.error("sprites", report.error().message);
        if (*report)
            reports.push_back(std::move(**report));
    }
    // The reports that were left out are not in this list, so their ids have no report behind them
    // when native drawing picks what it takes.
    return native_drawing(call, std::move(reports), &StageSprites::set_sprites);
}

/// One bubble of stage_set_bubbles: an object with the report's keys.
Result<BubbleReport> read_bubble_report(const Json& value)
{
    if (!value.is_object())
        return Error { "expected a bubble" };
    BubbleReport report;
    // Unlike the sprite reader, this one has no way to drop an entry: a null is not a number, so a
    // bubble with a null startMs is an error.
    auto number = [&](const char* key, double& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_number())
            return Error { fmt::format("missing or invalid `{}`, expected f64", key) };
        out = it->get<double>();
        return {};
    };
    // The three lookups come first, but each result is compared with the end before it is used, so
    // a missing key gives an error and is not dereferenced.
    auto id = value.find("id");
    auto text = value.find("text");
    auto below = value.find("below");
    if (id == value.end() || !id->is_string())
        return Error { "missing or invalid `id`, expected a string" };
    if (text == value.end() || !text->is_string())
        return Error { "missing or invalid `text`, expected a string" };
    if (below == value.end() || !below->is_boolean())
        return Error { "missing or invalid `below`, expected a boolean" };
    report.id = id->get<std::string>();
    report.text = text->get<std::string>();
    report.below = below->get<bool>();
    TRY_VOID(number("x", report.x));
    TRY_VOID(number("y", report.y));
    TRY_VOID(number("width", report.width));
    TRY_VOID(number("height", report.height));
    TRY_VOID(number("startMs", report.start_ms));
    TRY_VOID(number("outMs", report.out_ms));
    return report;
}

Result<CommandBody> prepare_stage_set_bubbles(CommandCall& call)
{
    TRY_RESULT(value, call.args.array("bubbles"));
    std::vector<BubbleReport> reports;
    // Every bubble that reads well is kept, and one that does not refuses the whole list before
    // any of it is handed over.
    for (auto& item : *value) {
        auto report = read_bubble_report(item);
        if (report.is_error())
            return call.args.error("bubbles", report.error().message);
        reports.push_back(std::move(*report));
    }
    return native_drawing(call, std::move(reports), &StageSprites::set_bubbles);
}

Result<CommandBody> prepare_stage_overlay_moved(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    TRY_RESULT(x, call.args.number("x"));
    TRY_RESULT(y, call.args.number("y"));
    App& app = call.app;
    std::string label = call.window_label;
    return CommandBody([&app, label, id = std::move(id), x, y]() -> Result<OrderedJson> {
        // The check sits in the body, so a position that is not finite fails as the command's own
        // error, not as an argument error, and nothing is recorded.
        if (!std::isfinite(x) || !std::isfinite(y))
            return Error { "invalid position" };
        record_stage_position(app, label, id, x, y);
        return OrderedJson(nullptr);
    });
}

// Only the id counts here; the label of the calling window is not passed on. An error from the
// transfer becomes the command's answer.
Result<CommandBody> prepare_stage_transfer(CommandCall& call)
{
    TRY_RESULT(id, call.args.text("id"));
    App& app = call.app;
    return CommandBody([&app, id = std::move(id)]() -> Result<OrderedJson> {
        TRY_VOID(stage_transfer(app, id));
        return OrderedJson(nullptr);
    });
}

Result<CommandBody> prepare_stage_drag_state(CommandCall& call)
{
    TRY_RESULT(dragging, call.args.boolean("dragging"));
    App& app = call.app;
    return CommandBody([&app, dragging]() -> Result<OrderedJson> {
        // There is one flag for the whole core, not one per stage, so the latest report from any
        // page wins. It is set before the wake so that the woken thread finds the new value.
        app.state().drag_active.exchange(dragging);
        wake_cursor_thread(app.state());
        return OrderedJson(nullptr);
    });
}

} // namespace

// The name in each entry is the one pages call, and every entry is open to stage pages. The two
// commands that hand lists to StageSprites and the transfer go to the blocking pool, while the
// others run as tasks.
std::vector<Command> stage_commands()
{
    return {
        { "stage_ready", Runs::Task, prepare_stage_ready, StageAllowed::Yes },
        { "stage_set_hit_rects", Runs::Task, prepare_stage_set_hit_rects, StageAllowed::Yes },
        { "stage_set_drawn_rects", Runs::Task, prepare_stage_set_drawn_rects, StageAllowed::Yes },
        { "stage_set_sprites", Runs::BlockingPool, prepare_stage_set_sprites, StageAllowed::Yes },
        { "stage_set_bubbles", Runs::BlockingPool, prepare_stage_set_bubbles, StageAllowed::Yes },
        { "stage_overlay_moved", Runs::Task, prepare_stage_overlay_moved, StageAllowed::Yes },
        { "stage_transfer", Runs::BlockingPool, prepare_stage_transfer, StageAllowed::Yes },
        { "stage_drag_state", Runs::Task, prepare_stage_drag_state, StageAllowed::Yes },
    };
}

} // namespace kobalune
