#pragma once

// Who the program is, as the desktop knows it: its identifier, its name and
// the one line that describes it (the program's desktop entries, and the
// autostart entry it writes, say the same).

namespace kobalune {

inline constexpr char AppIdentifier[] = "app.kobalune.desktop";
inline constexpr char ProductName[] = "Kobalune";
inline constexpr char AppDescription[] = "Kobalune - put anything alive on your screen.";
inline constexpr char PackageName[] = "kobalune";
inline constexpr char DeepLinkScheme[] = "kobalune";

} // namespace kobalune
