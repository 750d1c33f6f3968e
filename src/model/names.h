#pragma once

// The small sets of names that the stores and the pages spell as text: the
// mode, a stage window's layer and the language. The program works with the
// enums; the texts are written only where a store or a page reads them, and
// they are exactly the ones written before.

#include <optional>
#include <string_view>

namespace kobalune {

/// Edit mode: overlays take the pointer and can be dragged. Play mode: clicks
/// pass through everywhere except a shown bubble.
enum class Mode {
    Edit,
    Play,
};

/// "edit" or "play".
std::string_view mode_name(Mode mode);
/// The mode of exactly "edit" or "play"; nothing for any other text.
std::optional<Mode> parse_mode(std::string_view text);

/// The layer of a stage window: overlays that stay on top are drawn in the
/// "top" stage of their display, the others in the "normal" one. The order
/// is that of the names, byte by byte ("normal" before "top").
enum class StageLayer {
    Normal,
    Top,
};

/// "normal" or "top".
std::string_view layer_name(StageLayer layer);
/// The layer of exactly "normal" or "top"; nothing for any other text.
std::optional<StageLayer> parse_layer(std::string_view text);

/// The language of the program's own texts (menus, tips, reminders).
enum class Language {
    Turkish,
    English,
};

/// The language of a locale setting: English for exactly "en", Turkish for
/// anything else (the setting's default).
Language language_of(std::string_view locale);
/// "tr" or "en".
std::string_view language_code(Language language);

} // namespace kobalune
