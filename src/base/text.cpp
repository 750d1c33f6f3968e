/*
 * Walks UTF-8 text one character at a time. next_scalar is the lenient reader that trimming and
 * cutting share: it moves forward on every call, so their loops end even on broken input.
 * is_valid_utf8 is the strict check and does its own decoding.
 */
#include "base/text.h"

namespace kobalune {

char32_t next_scalar(std::string_view text, size_t& index)
{
    // The index must be inside the text; it is read without a check.
    unsigned char lead = static_cast<unsigned char>(text[index]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (index + length > text.size())
        length = 1;
    for (size_t k = 1; k < length; ++k) {
        // Falling back to length 1 also ends this loop, so only the lead byte is consumed and the
        // next call starts at the byte after it.
        if ((static_cast<unsigned char>(text[index + k]) & 0xC0) != 0x80)
            length = 1;
    }
    if (length == 1 && lead >= 0x80) {
        // A byte that starts no valid sequence stands for U+FFFD, never for
        // the code point of its own value (0x85 is not white space here).
        index += 1;
        return 0xFFFD;
    }
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        value = (value << 6) | (static_cast<unsigned char>(text[index + k]) & 0x3F);
    index += length;
    return value;
}

bool is_valid_utf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // The smallest value each length may carry, indexed by length. C0 80 decodes to 0, below
        // 0x80, so it is refused as overlong.
        static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text)
{
    size_t begin = text.size();
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        if (!is_unicode_white_space(next_scalar(text, i))) {
            begin = std::min(begin, start);
            end = i;
        }
    }
    // Text that is all white space leaves begin at the size and end at 0, which gives an empty
    // string.
    return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

std::string first_chars(std::string_view text, size_t count)
{
    size_t i = 0;
    for (size_t chars = 0; chars < count && i < text.size(); ++chars)
        next_scalar(text, i);
    // The index stops between characters, so none is split.
    return std::string(text.substr(0, i));
}

} // namespace kobalune
