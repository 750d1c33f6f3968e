/*
 * Turns the mode, layer and language enums into their texts and back by exact comparison, so
 * "Edit" or " play" is not recognised as a mode.
 */
#include "model/names.h"

namespace kobalune {

std::string_view mode_name(Mode mode)
{
    switch (mode) {
    case Mode::Edit:
        return "edit";
    case Mode::Play:
        return "play";
    }
    // A value outside the enumerators, such as a cast integer, ends up here and gets the same text
    // as Edit.
    return "edit";
}

std::optional<Mode> parse_mode(std::string_view text)
{
    if (text == "edit")
        return Mode::Edit;
    if (text == "play")
        return Mode::Play;
    return std::nullopt;
}

std::string_view layer_name(StageLayer layer)
{
    switch (layer) {
    case StageLayer::Normal:
        return "normal";
    case StageLayer::Top:
        return "top";
    }
    return "normal";
}

std::optional<StageLayer> parse_layer(std::string_view text)
{
    if (text == "normal")
        return StageLayer::Normal;
    if (text == "top")
        return StageLayer::Top;
    return std::nullopt;
}

Language language_of(std::string_view locale)
{
    // There is no failure result: "EN", "en-US" and an empty text all give Turkish.
    return locale == "en" ? Language::English : Language::Turkish;
}

std::string_view language_code(Language language)
{
    switch (language) {
    case Language::Turkish:
        return "tr";
    case Language::English:
        return "en";
    }
    return "tr";
}

} // namespace kobalune
