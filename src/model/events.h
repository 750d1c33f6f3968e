#pragma once

// The names of the events the backend sends to the pages. They mirror EVENTS
// in web/shared/events.ts, key for key; a test compares the two.

#include <array>
#include <string_view>

namespace kobalune::events {

inline constexpr char State[] = "kobalune://state";
inline constexpr char StageUpdate[] = "kobalune://stage-update";
inline constexpr char Cursor[] = "kobalune://cursor";
inline constexpr char Env[] = "kobalune://env";
inline constexpr char DeepLink[] = "kobalune://deep-link";
inline constexpr char Navigate[] = "kobalune://navigate";
inline constexpr char Tip[] = "kobalune://tip";
inline constexpr char BreakReminder[] = "kobalune://break-reminder";
inline constexpr char Platforms[] = "kobalune://platforms";
inline constexpr char Update[] = "kobalune://update";
inline constexpr char CustomSize[] = "kobalune://custom-size";
inline constexpr char CastPlaces[] = "kobalune://cast-places";

/// Whether an event only pushes state that a stage page is handed anew when
/// it starts (its update with `stage_ready`, then the pointer, the walkable
/// edges and the readings of the environment, which go out again or every
/// few seconds): a page that is not there to take one misses nothing. Every
/// other event shows something and must reach its page.
constexpr bool is_state_push(std::string_view name)
{
    return name == State || name == StageUpdate || name == Cursor || name == Env || name == Platforms;
}

/// One event: its key in web/shared/events.ts and its name.
struct EventName {
    std::string_view key;
    std::string_view name;
};

/// Every event, in the order of events.ts.
inline constexpr std::array<EventName, 12> All { {
    { "state", State },
    { "stageUpdate", StageUpdate },
    { "cursor", Cursor },
    { "env", Env },
    { "deepLink", DeepLink },
    { "navigate", Navigate },
    { "tip", Tip },
    { "breakReminder", BreakReminder },
    { "platforms", Platforms },
    { "update", Update },
    { "customSize", CustomSize },
    { "castPlaces", CastPlaces },
} };

} // namespace kobalune::events
