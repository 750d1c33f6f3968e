/*
 * Translates an accelerator in two steps: translate_accelerator cuts the text at each "+", looks
 * up the pieces before the last as modifiers and hands the last one to key_name. The name tables
 * are compared with lower-cased pieces, so a name added there in capitals would not match.
 * Failures come back as Error texts that tell a missing key, a second key and an unknown word
 * apart. Nothing is kept between calls.
 */
#include "platform/accelerator.h"

#include <array>
#include <cctype>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

namespace kobalune::platform {

namespace {

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold, such as the bytes of UTF-8 text.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Modifier names, lower-cased, and the GTK modifier each stands for. There is
// no Command key here, so every spelling of it means Control or Super as the
// global-shortcut syntax defines them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> Modifiers { {
    { "commandorcontrol", "<Control>" },
    { "cmdorctrl", "<Control>" },
    { "cmdorcontrol", "<Control>" },
    { "commandorctrl", "<Control>" },
    { "control", "<Control>" },
    { "ctrl", "<Control>" },
    { "alt", "<Alt>" },
    { "option", "<Alt>" },
    { "shift", "<Shift>" },
    { "super", "<Super>" },
    { "meta", "<Super>" },
    { "command", "<Super>" },
    { "cmd", "<Super>" },
} };

// Named keys, lower-cased, and their GDK key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> NamedKeys { {
    { "space", "space" },
    { "enter", "Return" },
    { "return", "Return" },
    { "tab", "Tab" },
    { "escape", "Escape" },
    { "esc", "Escape" },
    { "backspace", "BackSpace" },
    { "delete", "Delete" },
    { "del", "Delete" },
    { "insert", "Insert" },
    { "home", "Home" },
    { "end", "End" },
    { "pageup", "Page_Up" },
    { "pagedown", "Page_Down" },
    { "up", "Up" },
    { "down", "Down" },
    { "left", "Left" },
    { "right", "Right" },
    { "arrowup", "Up" },
    { "arrowdown", "Down" },
    { "arrowleft", "Left" },
    { "arrowright", "Right" },
    { "plus", "plus" },
    { "minus", "minus" },
    { "comma", "comma" },
    { "period", "period" },
    { "slash", "slash" },
    { "backslash", "backslash" },
    { "semicolon", "semicolon" },
    { "quote", "apostrophe" },
    { "backquote", "grave" },
    { "bracketleft", "bracketleft" },
    { "bracketright", "bracketright" },
    { "equal", "equal" },
    { "printscreen", "Print" },
} };

// Punctuation keys written as the character itself, as a shortcut recorder
// writes them from the key codes ("Minus" gives "-"), and their GDK names.
// "+" cannot be one: it joins the parts of an accelerator.
constexpr std::array<std::pair<char, std::string_view>, 11> PunctuationKeys { {
    { '-', "minus" },
    { '=', "equal" },
    { '[', "bracketleft" },
    { ']', "bracketright" },
    { ';', "semicolon" },
    { '\'', "apostrophe" },
    { '`', "grave" },
    { ',', "comma" },
    { '.', "period" },
    { '/', "slash" },
    { '\\', "backslash" },
} };

// Tries a single character first, then F-numbers, key-code names and the table of names. A
// modifier name gives nothing here, which translate_accelerator relies on to word its errors.
std::optional<std::string> key_name(std::string_view piece)
{
    if (piece.size() == 1) {
        unsigned char c = static_cast<unsigned char>(piece[0]);
        if (std::isalpha(c))
            return std::string(1, static_cast<char>(std::toupper(c)));
        if (std::isdigit(c))
            return std::string(1, static_cast<char>(c));
        // A single character found in no table falls through to the end and gives nothing, as no
        // named key is one character long.
        for (auto [character, gdk] : PunctuationKeys) {
            if (character == piece[0])
                return std::string(gdk);
        }
    }
    std::string lower = ascii_lower(piece);
    // Function keys F1 to F24.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
        // At most two digits reach this loop, so the number cannot overflow.
        int number = 0;
        for (size_t i = 1; i < lower.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(lower[i])))
                return std::nullopt;
            number = number * 10 + (lower[i] - '0');
        }
        // The test for a leading zero turns away "F05", which would otherwise pass as F5; "F25"
        // fails the range. A two- or three-character text that starts with "f" is settled in this
        // block and does not reach the names below.
        if (lower[1] != '0' && number >= 1 && number <= 24)
            return fmt::format("F{}", number);
        return std::nullopt;
    }
    // "KeyL" and "Digit5", as key codes are written.
    if (lower.size() == 4 && lower.starts_with("key") && std::isalpha(static_cast<unsigned char>(lower[3])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(lower[3]))));
    if (lower.size() == 6 && lower.starts_with("digit") && std::isdigit(static_cast<unsigned char>(lower[5])))
        return std::string(1, lower[5]);
    for (auto [name, gdk] : NamedKeys) {
        if (name == lower)
            return std::string(gdk);
    }
    return std::nullopt;
}

} // namespace

Result<std::string> translate_accelerator(std::string_view text)
{
    // The pieces are views into the caller's text. "Ctrl+Alt+L" gives three, "L" one and "Ctrl+"
    // two with an empty last one, so there is at least one piece and back() below is valid.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        pieces.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    auto trim = [](std::string_view piece) {
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())))
            piece.remove_prefix(1);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
            piece.remove_suffix(1);
        return piece;
    };
    // Only a text without "+" is called empty; "Ctrl+" goes on to the more exact message about its
    // missing key.
    if (pieces.size() == 1 && trim(pieces[0]).empty())
        return Error { "empty accelerator" };

    std::string modifiers;
    // Stops before the last piece, which is the key. "Ctrl++" fails in this loop, since its middle
    // piece is empty.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        auto piece = trim(pieces[i]);
        if (piece.empty())
            return Error { "empty part in accelerator" };
        std::string lower = ascii_lower(piece);
        bool known = false;
        for (auto [name, gtk] : Modifiers) {
            if (name != lower)
                continue;
            known = true;
            // Two spellings of one modifier count once: "Ctrl+Control+K" gives "<Control>K". The
            // angle brackets keep one GTK name from being found inside another.
            if (modifiers.find(gtk) == std::string::npos)
                modifiers += gtk;
            break;
        }
        if (!known) {
            // key_name only picks the message here: "A+B" is reported as more than one key,
            // "Hyper+B" as an unknown modifier.
            if (key_name(piece))
                return Error { fmt::format("more than one key: {}", piece) };
            return Error { fmt::format("unknown modifier: {}", piece) };
        }
    }
    auto last = trim(pieces.back());
    if (last.empty())
        return Error { "no key in accelerator" };
    auto key = key_name(last);
    if (!key) {
        // "Ctrl+Alt" ends in a modifier, so it is reported as lacking a key and not as having an
        // unknown one.
        std::string lower = ascii_lower(last);
        for (auto [name, gtk] : Modifiers) {
            if (name == lower)
                return Error { "no key in accelerator" };
        }
        return Error { fmt::format("unknown key: {}", last) };
    }
    // Modifiers keep the order they were written in: "Shift+Ctrl+esc" gives
    // "<Shift><Control>Escape".
    return modifiers + *key;
}

} // namespace kobalune::platform
