/*
 * Picks a break reminder from the shared state and hands it to one stage window, or postpones the
 * next one. show_break_reminder does its choosing under the state lock: kind first, then speaker,
 * then line, then the window label. It then logs, emits and tracks from its own copies once the
 * lock is released. Both entry points steer the same two fields: active_ms, the time counted
 * towards the next reminder, and snoozed_until. Lines come from the speaker's own definition when
 * it has some, else from the built-in table.
 */
#include "breaks/break_reminder.h"

#include "model/events.h"
#include "base/log.h"
#include "model/layers.h"
#include "stage/stage_cast.h"
#include "stage/stage_pages.h"
#include "stage/stage_windows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

namespace kobalune {

namespace {

constexpr std::array<std::string_view, 3> AllKinds { "stretch", "water", "eyes" };

struct BuiltinLine {
    std::string_view kind;
    std::string_view en;
    std::string_view tr;
};

// The order within a kind matters: the line is picked by index.
constexpr std::array<BuiltinLine, 8> BuiltinLines { {
    { "stretch", "Time for a little stretch? \U0001F646", "Biraz esneyelim mi? \U0001F646" },
    { "stretch", "Get up and walk around, I'll guard the screen!", "Kalk, bir tur at, ben buradayım!" },
    { "stretch", "Roll those shoulders.", "Omuzlarını bir gevşet bakalım." },
    { "water", "Had some water? \U0001F4A7", "Su içtin mi? \U0001F4A7" },
    { "water", "A glass of water would be nice!", "Bir bardak su iyi gelir!" },
    { "water", "Water break! I'm thirsty too.", "Su molası! Ben de susadım." },
    { "eyes", "Look 20 feet away for 20 seconds \U0001F440", "20 saniye uzağa bak, gözlerin dinlensin \U0001F440" },
    { "eyes", "Give your eyes a break, look out the window.", "Ekrandan biraz uzaklaş, pencereden dışarı bak." },
} };

bool has_lines_object(const Json& definition)
{
    if (!definition.is_object())
        return false;
    auto lines = definition.find("lines");
    return lines != definition.end() && lines->is_object();
}

// Ranks an overlay as a speaker: 7 for a pet with its own lines (5 | 2), 2 for lines without pet
// mode, 1 for a pet without lines, 0 for neither. Having lines therefore outweighs being a pet.
int speaker_score(const OverlayInstance& overlay)
{
    bool lines = has_lines_object(*overlay.source.character);
    int score = overlay.pet_mode ? (lines ? 5 : 1) : 0;
    if (lines)
        score |= 2;
    return score;
}

// Returns a pointer into the given vector, so it holds only while the state lock is held and the
// list is unchanged. Null means there are no overlays at all.
const OverlayInstance* pick_speaker(const std::vector<OverlayInstance>& overlays)
{
    if (overlays.empty())
        return nullptr;
    const OverlayInstance* best = nullptr;
    int best_score = -1;
    for (auto& overlay : overlays) {
        if (overlay.click_through)
            continue;
        int score = speaker_score(overlay);
        // ">=": on equal scores the later overlay speaks.
        if (score >= best_score) {
            best = &overlay;
            best_score = score;
        }
    }
    // Every overlay lets clicks through: the first one speaks anyway.
    return best ? best : &overlays.front();
}

/// The nanoseconds of the current wall-clock second (0 before 1970).
uint64_t wall_clock_nanos()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0)
        return 0;
    return static_cast<uint64_t>(nanos % 1'000'000'000);
}

std::string shortest_decimal(double value)
{
    std::array<char, 64> buffer {};
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // value: 5.0 gives "5" and 2.5 gives "2.5". It adds no terminator, so the string is cut at the
    // returned end.
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc {})
        return "?";
    return std::string(buffer.data(), end);
}

struct Reminder {
    std::string kind;
    std::string label;
    OrderedJson payload;
};

} // namespace

std::vector<std::string> break_lines(const Json& definition, std::string_view lang, std::string_view kind)
{
    std::vector<std::string> out;
    // This check has to come first, because the definition is const and indexing it below needs
    // the key to exist.
    if (!has_lines_object(definition))
        return out;
    const Json& lines = definition["lines"];
    auto locale = lines.find(std::string(lang));
    if (locale == lines.end() || !locale->is_object())
        return out;
    auto entry = locale->find(std::string(kind));
    if (entry == locale->end() || !entry->is_array())
        return out;
    for (auto& element : *entry) {
        if (element.is_string())
            out.push_back(element.get<std::string>());
    }
    return out;
}

std::vector<std::string> builtin_break_lines(std::string_view lang, std::string_view kind)
{
    std::vector<std::string> out;
    for (auto& line : BuiltinLines) {
        if (line.kind == kind)
            out.emplace_back(lang == "en" ? line.en : line.tr);
    }
    return out;
}

Result<void> show_break_reminder(App& app, bool test)
{
    Core& core = app.state();
    // Everything that touches the state happens in this one locked step. The result owns its
    // strings, so nothing used afterwards points into the overlay list, which may change once the
    // lock is gone.
    auto reminder = core.state.with_locked([&](CoreState& state) -> Result<Reminder> {
        // Exactly "en" is English; everything else, "EN" included, Turkish.
        std::string lang(language_code(language_of(state.settings.locale)));

        const BreakKinds& enabled = state.settings.break_buddy.kinds;
        std::vector<std::string_view> kinds;
        if (enabled.stretch)
            kinds.push_back("stretch");
        if (enabled.water)
            kinds.push_back("water");
        if (enabled.eyes)
            kinds.push_back("eyes");
        if (kinds.empty()) {
            if (!test)
                return Error { "no reminder kinds enabled" };
            kinds.assign(AllKinds.begin(), AllKinds.end());
        }
        // The counter runs on without being reset and the modulo maps it to the kinds enabled now.
        // With water and eyes enabled, a counter of 3 gives index 1, eyes.
        std::string kind(kinds[state.break_kind_counter % kinds.size()]);
        // The rotation moves on even when a later step fails.
        state.break_kind_counter += 1;

        const OverlayInstance* speaker = pick_speaker(state.overlays);
        if (!speaker)
            return Error { "no character on screen" };

        auto candidates = break_lines(*speaker->source.character, lang, kind);
        // Definitions may keep their stretch lines under the key "break"; the other kinds have no
        // second key.
        if (candidates.empty() && kind == "stretch")
            candidates = break_lines(*speaker->source.character, lang, "break");
        if (candidates.empty())
            candidates = builtin_break_lines(lang, kind);
        // The clock serves as a cheap source of variety. At 500,000,000 ns the division gives
        // 63139, and with three candidates the remainder picks index 1. The list cannot be empty
        // here, since each kind has built-in lines in both languages.
        std::string text = candidates[(wall_clock_nanos() / 7919) % candidates.size()];

        std::string label = stage_label(state, speaker->display_id, overlay_layer(*speaker));
        if (!state.stage_windows.contains(label))
            return Error { "stage not ready" };

        // The timer restarts only after the last check that can fail, so a reminder that could not
        // be shown leaves the counted time and any snooze as they were.
        state.active_ms = 0;
        state.snoozed_until.reset();

        OrderedJson payload = OrderedJson::object();
        payload["kind"] = kind;
        payload["text"] = std::move(text);
        payload["okLabel"] = lang == "en" ? "OK" : "Tamam";
        payload["snoozeLabel"] = lang == "en" ? "Snooze 5 min" : "5 dk ertele";
        payload["overlayId"] = speaker->id;
        return Reminder { kind, std::move(label), std::move(payload) };
    });
    if (reminder.is_error())
        return reminder.release_error();

    log("break reminder ({}) \u2192 {}", reminder->kind, reminder->label);
    emit_to_stage(app, reminder->label, events::BreakReminder, to_compact_text(reminder->payload));
    // The character stretches or cheers: where the backend runs it, here.
    if (app.cast) {
        // Both keys are passed each time and only their order depends on the kind: "stretch" leads
        // for a stretch reminder, "happy" for water and eyes.
        std::array<std::string_view, 2> keys { "stretch", "happy" };
        if (reminder->kind != "stretch")
            std::swap(keys[0], keys[1]);
        app.cast->react(reminder->label, reminder->payload["overlayId"].get<std::string>(), keys);
    }
    core.track("break_reminder_shown", std::nullopt, Json { { "kind", reminder->kind }, { "test", test } });
    return {};
}

double break_snooze(App& app, double minutes)
{
    // Finiteness is tested before clamping, so infinity gives 1 and not the upper limit. For
    // example 0.5 becomes 1, 45 stays 45 and 500 becomes 120.
    double m = std::isfinite(minutes) ? std::clamp(minutes, 1.0, 120.0) : 1.0;
    log("break reminder snoozed for {} min", shortest_decimal(m));
    Core& core = app.state();
    // The steady clock keeps the snooze length independent of changes to the system time.
    // Fractions survive the conversion: 2.5 minutes becomes 150 seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(m * 60.0));
    core.state.with_locked([&](CoreState& state) {
        state.snoozed_until = until;
        // A full interval is counted already, so the reminder comes back as
        // soon as the snooze ends.
        state.active_ms = static_cast<uint64_t>(state.settings.break_buddy.interval_min) * 60'000;
    });
    core.track("break_reminder_snoozed", std::nullopt, Json { { "minutes", m } });
    return m;
}

} // namespace kobalune
