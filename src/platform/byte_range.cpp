/*
 * Turns a Range header and a file size into the bytes to send, and that answer into a
 * Content-Range value. answer_byte_range gives up early with the whole file on anything it cannot
 * read, and decides between a partial and an unsatisfiable answer only once the numbers have
 * parsed. Both ends of a range are inclusive and stay below the size.
 */
#include "platform/byte_range.h"

#include <charconv>
#include <fmt/format.h>

namespace kobalune::platform {
namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

/// All of the text as a decimal number; nothing for an empty text, a sign or an overflow.
std::optional<uint64_t> whole_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "12x" would otherwise pass as 12.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

ByteRangeAnswer answer_byte_range(std::optional<std::string_view> header, uint64_t size)
{
    const ByteRangeAnswer whole;
    if (!header)
        return whole;
    std::string_view text = trim(*header);
    constexpr std::string_view unit = "bytes=";
    if (text.size() < unit.size())
        return whole;
    // The unit is matched without regard to letter case; the length check above keeps text[i] in
    // bounds.
    for (size_t i = 0; i < unit.size(); ++i) {
        char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != unit[i])
            return whole;
    }
    text = trim(text.substr(unit.size()));
    if (text.find(',') != std::string_view::npos)
        return whole;
    auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return whole;
    auto first_text = trim(text.substr(0, dash));
    auto last_text = trim(text.substr(dash + 1));

    if (first_text.empty()) {
        // "-n": the last n bytes.
        auto suffix = whole_number(last_text);
        if (!suffix)
            return whole;
        // Handled before the subtraction below, where a size of 0 would make size - 1 wrap around.
        if (*suffix == 0 || size == 0)
            return { ByteRangeAnswer::Kind::Unsatisfiable };
        // A suffix longer than the file means all of it: "-500" of 200 bytes gives 0 to 199, "-50"
        // gives 150 to 199.
        uint64_t count = std::min(*suffix, size);
        return { ByteRangeAnswer::Kind::Partial, size - count, size - 1 };
    }
    auto first = whole_number(first_text);
    if (!first)
        return whole;
    uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        auto given = whole_number(last_text);
        if (!given || *given < *first)
            return whole;
        // An end past the file is cut to its last byte: "100-999" of 200 bytes gives 100 to 199.
        last = std::min(*given, last);
    }
    // With an empty file each start lands here, so the placeholder 0 in last is not used.
    if (*first >= size)
        return { ByteRangeAnswer::Kind::Unsatisfiable };
    return { ByteRangeAnswer::Kind::Partial, *first, last };
}

std::string content_range(const ByteRangeAnswer& answer, uint64_t size)
{
    if (answer.kind == ByteRangeAnswer::Kind::Partial)
        return fmt::format("bytes {}-{}/{}", answer.first, answer.last, size);
    return fmt::format("bytes */{}", size);
}

} // namespace kobalune::platform
