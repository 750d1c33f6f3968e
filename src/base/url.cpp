/*
 * Parses URL text into a Url and writes one back as text. parse_url trims and decodes the input to
 * code points, then UrlParser feeds them one at a time to the method of its current state, which
 * fills m_url or returns an error that ends the parse. Hosts are gathered whole and handed to
 * parse_host, which chooses between IPv6, opaque, IPv4 and plain ASCII names. Path segments build
 * up in m_path and are joined only at the end. A base URL, when given, supplies the parts that a
 * relative reference leaves out.
 */
#include "base/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kobalune {

namespace {

// The parser walks code points, so that "move back by the length of the
// buffer" steps and percent-encoding work on whole characters. This value
// stands for the position just past the last one.
constexpr char32_t end_of_input = 0xFFFFFFFF;
constexpr char32_t replacement_character = 0xFFFD;

// These tests take char32_t so that end_of_input, far outside every range, simply fails them and
// needs no separate check.
bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_alphanumeric(char32_t c)
{
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
bool is_ascii_hex_digit(char32_t c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t to_ascii_lower(char32_t c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// The caller must have checked the digit with is_ascii_hex_digit; another character gives a
// meaningless number. 'b' and 'B' both give 11.
unsigned hex_value(char32_t c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return to_ascii_lower(c) - 'a' + 10;
}

// Decodes UTF-8, turning each maximal invalid subsequence into one U+FFFD, the
// same count of replacement characters a browser would produce.
std::u32string decode_utf8(std::string_view bytes)
{
    std::u32string output;
    // No more code points come out than bytes go in, so one reservation is enough.
    output.reserve(bytes.size());
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    uint8_t lower_boundary = 0x80;
    uint8_t upper_boundary = 0xBF;
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<uint8_t>(bytes[i]);
        if (bytes_needed == 0) {
            if (byte <= 0x7F) {
                output += byte;
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // Only the second byte has a narrowed range. After E0 it starts at A0, which
                // refuses overlong forms; after ED it stops at 9F, which refuses surrogates.
                if (byte == 0xE0)
                    lower_boundary = 0xA0;
                if (byte == 0xED)
                    upper_boundary = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 needs a second byte of at least 90 to exceed U+FFFF, and F4 one of at most 8F
                // to stay within U+10FFFF.
                if (byte == 0xF0)
                    lower_boundary = 0x90;
                if (byte == 0xF4)
                    upper_boundary = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                output += replacement_character;
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The byte that broke the sequence may start the next one.
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            output += replacement_character;
            // Steps back so that the loop reads this byte again as a possible lead. E2 82 41 gives
            // one U+FFFD and then 'A'. A lead byte came before it, so i is at least 1 here.
            --i;
            continue;
        }
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen != bytes_needed)
            continue;
        output += code_point;
        code_point = 0;
        bytes_needed = 0;
        bytes_seen = 0;
    }
    // Input that ends inside a sequence counts as one error, however many of its bytes were
    // present.
    if (bytes_needed != 0)
        output += replacement_character;
    return output;
}

// Expects a real scalar value, never end_of_input. U+20AC falls in the three-byte branch and
// becomes E2 82 AC.
void append_utf8(std::string& output, char32_t c)
{
    if (c < 0x80) {
        output += static_cast<char>(c);
    } else if (c < 0x800) {
        output += static_cast<char>(0xC0 | (c >> 6));
        output += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        output += static_cast<char>(0xE0 | (c >> 12));
        output += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        output += static_cast<char>(0xF0 | (c >> 18));
        output += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        output += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Which bytes each part of a URL must escape. Every set includes the C0
// controls and everything above "~"; each later set grows the one before it.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

// '%' is in none of the sets, so an escape already in the input passes through as written: "%20"
// does not become "%2520".
bool needs_encoding(uint8_t byte, EncodeSet set)
{
    if (byte < 0x20 || byte > 0x7E)
        return true;
    auto in_query_set = [&] { return byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>'; };
    auto in_path_set = [&] { return in_query_set() || byte == '?' || byte == '^' || byte == '`' || byte == '{' || byte == '}'; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
    case EncodeSet::Query:
        return in_query_set();
    case EncodeSet::SpecialQuery:
        return in_query_set() || byte == '\'';
    case EncodeSet::Path:
        return in_path_set();
    case EncodeSet::Userinfo:
        // The range '[' to '^' takes in the backslash and ']' as well; '^' is already in the path
        // set.
        return in_path_set() || byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@'
            || (byte >= '[' && byte <= '^') || byte == '|';
    }
    return true;
}

// Works on the UTF-8 bytes, not the code point, so U+00E9 becomes "%C3%A9". Bytes above 0x7E are
// escaped in every set, so the output is ASCII.
void append_percent_encoded(std::string& output, char32_t c, EncodeSet set)
{
    constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (char ch : bytes) {
        auto byte = static_cast<uint8_t>(ch);
        if (!needs_encoding(byte, set)) {
            output += ch;
            continue;
        }
        output += '%';
        output += hex_digits[byte >> 4];
        output += hex_digits[byte & 0xF];
    }
}

std::string percent_decode(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands. Decoding is one pass:
        // "%2541" gives "%41", not "A".
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) && is_ascii_hex_digit(input[i + 2])) {
            output += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
            continue;
        }
        output += input[i];
    }
    return output;
}

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

// A scheme with no entry, "file" among them, gives nothing, which equals no port number in
// port_state.
std::optional<uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Applied directly to opaque hosts, where '%' is allowed so that escapes survive; domains are
// checked after decoding with the wider set below.
bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, and an empty one for each empty label: "" gives one, "a." gives "a"
// and "". The parts are views into the text, which must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Numbers above 2^32 are all equally invalid as an address part, so the value
// is clamped there instead of overflowing on long inputs.
constexpr uint64_t ipv4_number_limit = uint64_t(1) << 32;

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal, as
// inet_aton has always accepted.
std::optional<uint64_t> parse_ipv4_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned radix = 10;
    // Hexadecimal is tried first because its prefix also starts with '0'. A lone "0" stays
    // decimal, and "0x" with nothing after it has the value 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char ch : text) {
        bool valid = radix == 16 ? is_ascii_hex_digit(ch) : (is_ascii_digit(ch) && unsigned(ch - '0') < radix);
        if (!valid)
            return std::nullopt;
        // Clamping at each step keeps the product small: the value is at most 2^32 before it is
        // multiplied by at most 16.
        value = std::min(value * radix + hex_value(ch), ipv4_number_limit);
    }
    return value;
}

// A domain whose last label is a number is meant as an IPv4 address, so it is
// parsed as one (and fails as one) instead of being taken as a name.
bool ends_in_number(std::string_view domain)
{
    auto parts = split_on_dots(domain);
    // One trailing dot is allowed, so "1.2.3.4." is judged by its "4".
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // All digits counts even where the number itself is invalid: "a.09" is no valid octal, yet it
    // must go to parse_ipv4 and fail there rather than pass as a name.
    bool all_digits = !last.empty();
    for (char ch : last)
        all_digits = all_digits && is_ascii_digit(ch);
    if (all_digits)
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text)
{
    auto parts = split_on_dots(text);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // The last number fills all the bytes the earlier parts left over.
    if (numbers.back() >= (uint64_t(1) << (8 * (5 - numbers.size()))))
        return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address)
{
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            output += '.';
    }
    return output;
}

using Ipv6Address = std::array<uint16_t, 8>;

// Takes the text between the brackets. piece_index counts the 16-bit pieces filled or skipped so
// far, and compress marks where the pieces after "::" begin.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input)
{
    Ipv6Address address {};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t pointer = 0;
    auto at = [&](size_t index) { return index < input.size() ? input[index] : end_of_input; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != end_of_input) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            // "::" uses up one piece itself, so it stands for at least one zero and cannot follow
            // eight written pieces.
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + hex_value(at(pointer));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0)
                return std::nullopt;
            // The digits just read as hexadecimal belong to a decimal number, so go back and read
            // them again.
            pointer -= length;
            // Four bytes need two free pieces, so index 6 is the last possible start.
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != end_of_input) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) != '.' || numbers_seen >= 4)
                        return std::nullopt;
                    ++pointer;
                }
                if (!is_ascii_digit(at(pointer)))
                    return std::nullopt;
                // Up to 255 with no leading zeros: once the value is 0, a further digit fails, so
                // "01" is refused.
                while (is_ascii_digit(at(pointer))) {
                    unsigned number = at(pointer) - '0';
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share a piece: 192 and then 168 make 192 * 256 + 168 =
                // 49320, or 0xC0A8.
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            // A single ':' must be followed by something, so "1:" fails, while "1::" goes on to
            // the compress branch above.
            ++pointer;
            if (at(pointer) == end_of_input)
                return std::nullopt;
        } else if (at(pointer) != end_of_input) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Move the pieces after "::" to the end; the gap stays zero.
        size_t swaps = piece_index - *compress;
        // "1::2" holds 1 in piece 0 and 2 in piece 2, with compress 2 and one swap; piece 2 is
        // exchanged with piece 7 and the rest stay zero.
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
        return address;
    }
    if (piece_index != 8)
        return std::nullopt;
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address)
{
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<size_t> compress;
    // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
    // keeps the first of two equal runs.
    size_t longest = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }

    constexpr char hex_digits[] = "0123456789abcdef";
    std::string output;
    for (size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // The piece before the run has already written one ':', so one more completes the
            // "::"; at the very start both are needed.
            output += i == 0 ? "::" : ":";
            i += longest - 1;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (address[i] >> shift) & 0xF;
            // Skips leading zeros, but the last digit is always written so that a zero piece
            // prints "0".
            if (leading && digit == 0 && shift != 0)
                continue;
            leading = false;
            output += hex_digits[digit];
        }
        if (i != 7)
            output += ':';
    }
    return output;
}

Result<std::string> parse_opaque_host(std::u32string_view input)
{
    std::string output;
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c))
            return Error { "invalid host" };
        append_percent_encoded(output, c, EncodeSet::C0Control);
    }
    return output;
}

// Returns the serialised host.
Result<std::string> parse_host(std::u32string_view input, bool is_opaque)
{
    // Brackets mean IPv6 for every scheme, so this comes before the opaque branch.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return Error { "invalid IPv6 address" };
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return Error { "invalid IPv6 address" };
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (is_opaque)
        return parse_opaque_host(input);

    std::string encoded;
    for (char32_t c : input)
        append_utf8(encoded, c);
    // Decoding comes before the checks, so an escaped character is judged as what it stands for:
    // "%2F" becomes '/' and is refused.
    std::u32string domain = decode_utf8(percent_decode(encoded));

    // Without an IDNA mapping table only ASCII names can be put in their
    // canonical form, which for them is just lower case.
    std::string ascii_domain;
    for (char32_t c : domain) {
        if (c > 0x7F)
            return Error { "international domain names are not supported" };
        ascii_domain += static_cast<char>(to_ascii_lower(c));
    }
    if (ascii_domain.empty())
        return Error { "empty host" };
    for (char ch : ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch)))
            return Error { "invalid host" };
    }
    if (!ends_in_number(ascii_domain))
        return ascii_domain;
    auto address = parse_ipv4(ascii_domain);
    if (!address)
        return Error { "invalid IPv4 address" };
    return serialize_ipv4(*address);
}

// "C:" or "C|"; the second form is an old way of writing the first.
bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || segment == "%2e" || segment == "%2E";
}

// At most 6 bytes can match, the length of "%2e%2e", so longer segments are refused before any
// copying.
bool is_double_dot_segment(std::string_view segment)
{
    if (segment.size() < 2 || segment.size() > 6)
        return false;
    std::string lowered;
    for (char ch : segment)
        lowered += static_cast<char>(to_ascii_lower(ch));
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// The segments of a serialised, non-opaque path: "/a/b/" is "a", "b", "".
std::vector<std::string> split_path(std::string_view path)
{
    std::vector<std::string> segments;
    if (path.empty())
        return segments;
    // The leading '/' is dropped because run() puts one before every segment when it joins them.
    // "/" alone gives one empty segment, while an empty path gives none.
    size_t start = path.front() == '/' ? 1 : 0;
    for (;;) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segments.emplace_back(path.substr(start));
            return segments;
        }
        segments.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

std::string ascii_string(std::u32string_view text)
{
    std::string output;
    for (char32_t c : text)
        output += static_cast<char>(c);
    return output;
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The URL parser as a state machine over the code points of the input. Each
// state looks at one code point and may move the position back to have the
// next state see it again.
class UrlParser {
public:
    // The parser serves one input: the position, buffers and flags are not reset. It only points
    // to the base, which must outlive run().
    UrlParser(std::u32string input, const Url* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    Result<Url> run()
    {
        auto size = static_cast<ptrdiff_t>(m_input.size());
        for (;;) {
            char32_t c = code_point_at(m_pointer);
            TRY_VOID(run_state(c));
            // The end is processed like a character: states see end_of_input once the position
            // reaches the size. A state that steps back from there keeps the loop going, so the
            // next state sees the end too.
            if (m_pointer >= size)
                break;
            ++m_pointer;
        }
        // Opaque paths were written straight into m_url.path, so rebuilding it from the empty
        // m_path would erase them.
        if (!m_url.has_opaque_path) {
            m_url.path.clear();
            for (auto& segment : m_path)
                m_url.path += "/" + segment;
        }
        return std::move(m_url);
    }

private:
    // Lookahead may run past the last code point, so a position outside the input reads as
    // end_of_input instead of touching memory.
    char32_t code_point_at(ptrdiff_t index) const
    {
        if (index < 0 || index >= static_cast<ptrdiff_t>(m_input.size()))
            return end_of_input;
        return m_input[index];
    }

    // Looks at the code point after the current one, not at the current one.
    bool remaining_starts_with(char32_t c) const { return code_point_at(m_pointer + 1) == c; }
    bool is_special() const { return is_special_scheme(m_url.scheme); }

    // Whether the rest of the input, from the current position, begins with
    // a drive letter that stands alone as a segment.
    bool rest_starts_with_windows_drive_letter() const
    {
        char32_t first = code_point_at(m_pointer);
        char32_t second = code_point_at(m_pointer + 1);
        if (!is_ascii_alpha(first) || (second != ':' && second != '|'))
            return false;
        char32_t third = code_point_at(m_pointer + 2);
        return third == end_of_input || third == '/' || third == '\\' || third == '?' || third == '#';
    }

    // ".." never climbs above a file URL's drive letter.
    void shorten_path()
    {
        // Only a lone drive letter is kept: the segments "C:" and "a" shrink to "C:" and then
        // stop.
        if (m_url.scheme == "file" && m_path.size() == 1 && is_normalized_windows_drive_letter(m_path[0]))
            return;
        if (!m_path.empty())
            m_path.pop_back();
    }

    void copy_authority_from_base()
    {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
    }

    void start_query()
    {
        // An empty string, not an absent query, so a "?" with nothing after it is kept by href().
        m_url.query = std::string();
        m_state = State::Query;
    }

    void start_fragment()
    {
        m_url.fragment = std::string();
        m_state = State::Fragment;
    }

    Result<void> run_state(char32_t c)
    {
        switch (m_state) {
        case State::SchemeStart:
            return scheme_start_state(c);
        case State::Scheme:
            return scheme_state(c);
        case State::NoScheme:
            return no_scheme_state(c);
        case State::SpecialRelativeOrAuthority:
            return special_relative_or_authority_state(c);
        case State::PathOrAuthority:
            return path_or_authority_state(c);
        case State::Relative:
            return relative_state(c);
        case State::RelativeSlash:
            return relative_slash_state(c);
        case State::SpecialAuthoritySlashes:
            return special_authority_slashes_state(c);
        case State::SpecialAuthorityIgnoreSlashes:
            return special_authority_ignore_slashes_state(c);
        case State::Authority:
            return authority_state(c);
        case State::Host:
            return host_state(c);
        case State::Port:
            return port_state(c);
        case State::File:
            return file_state(c);
        case State::FileSlash:
            return file_slash_state(c);
        case State::FileHost:
            return file_host_state(c);
        case State::PathStart:
            return path_start_state(c);
        case State::Path:
            return path_state(c);
        case State::OpaquePath:
            return opaque_path_state(c);
        case State::Query:
            return query_state(c);
        case State::Fragment:
            return fragment_state(c);
        }
        return Error { "invalid URL" };
    }

    Result<void> scheme_start_state(char32_t c)
    {
        if (is_ascii_alpha(c)) {
            m_buffer += to_ascii_lower(c);
            m_state = State::Scheme;
            return {};
        }
        m_state = State::NoScheme;
        // run() moves forward after each state, so stepping back by one here lets the next state
        // see this same code point. Other states use the same move.
        --m_pointer;
        return {};
    }

    Result<void> scheme_state(char32_t c)
    {
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += to_ascii_lower(c);
            return {};
        }
        if (c != ':') {
            // Not a scheme after all: read the whole input again as relative.
            m_buffer.clear();
            m_state = State::NoScheme;
            // -1 because run() adds one before the next read.
            m_pointer = -1;
            return {};
        }
        m_url.scheme = ascii_string(m_buffer);
        m_buffer.clear();
        if (m_url.scheme == "file") {
            m_state = State::File;
            return {};
        }
        if (is_special() && m_base && m_base->scheme == m_url.scheme) {
            m_state = State::SpecialRelativeOrAuthority;
            return {};
        }
        if (is_special()) {
            m_state = State::SpecialAuthoritySlashes;
            return {};
        }
        if (remaining_starts_with('/')) {
            m_state = State::PathOrAuthority;
            ++m_pointer;
            return {};
        }
        m_url.has_opaque_path = true;
        m_url.path.clear();
        m_state = State::OpaquePath;
        return {};
    }

    Result<void> no_scheme_state(char32_t c)
    {
        // Against an opaque base such as "mailto:a" only a fragment can be resolved; "#x" gives
        // "mailto:a#x".
        if (!m_base || (m_base->has_opaque_path && c != '#'))
            return Error { "not an absolute URL" };
        if (m_base->has_opaque_path) {
            m_url.scheme = m_base->scheme;
            m_url.path = m_base->path;
            m_url.has_opaque_path = true;
            m_url.query = m_base->query;
            start_fragment();
            return {};
        }
        // File URLs have their own route because drive letters and their host follow other rules.
        m_state = m_base->scheme == "file" ? State::File : State::Relative;
        --m_pointer;
        return {};
    }

    Result<void> special_relative_or_authority_state(char32_t c)
    {
        if (c == '/' && remaining_starts_with('/')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
            return {};
        }
        m_state = State::Relative;
        --m_pointer;
        return {};
    }

    Result<void> path_or_authority_state(char32_t c)
    {
        if (c == '/') {
            m_state = State::Authority;
            return {};
        }
        m_state = State::Path;
        --m_pointer;
        return {};
    }

    Result<void> relative_state(char32_t c)
    {
        // Set before the test below, since is_special() reads m_url.scheme.
        m_url.scheme = m_base->scheme;
        if (c == '/' || (is_special() && c == '\\')) {
            m_state = State::RelativeSlash;
            return {};
        }
        copy_authority_from_base();
        m_path = split_path(m_base->path);
        m_url.query = m_base->query;
        if (c == '?') {
            start_query();
            return {};
        }
        if (c == '#') {
            start_fragment();
            return {};
        }
        // An empty reference keeps the base's path and query. Otherwise the last segment goes: "c"
        // against "/a/b?q" drops the query and "b" and leads to "/a/c".
        if (c != end_of_input) {
            m_url.query.reset();
            shorten_path();
            m_state = State::Path;
            --m_pointer;
        }
        return {};
    }

    Result<void> relative_slash_state(char32_t c)
    {
        if (is_special() && (c == '/' || c == '\\')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            return {};
        }
        if (c == '/') {
            m_state = State::Authority;
            return {};
        }
        // m_path is still empty here, so a reference that starts with one slash replaces the whole
        // base path.
        copy_authority_from_base();
        m_state = State::Path;
        --m_pointer;
        return {};
    }

    Result<void> special_authority_slashes_state(char32_t c)
    {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
            ++m_pointer;
            return {};
        }
        --m_pointer;
        return {};
    }

    Result<void> special_authority_ignore_slashes_state(char32_t c)
    {
        if (c != '/' && c != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
        return {};
    }

    // Collects the text up to the end of the authority; an "@" in it ends the
    // user info, and the last "@" wins so that "a@b@host" keeps "a%40b".
    Result<void> authority_state(char32_t c)
    {
        if (c == '@') {
            if (m_at_sign_seen)
                m_buffer.insert(0, U"%40");
            m_at_sign_seen = true;
            // The first ':' splits name from password and is dropped; later ones belong to the
            // password and are escaped. The flag outlives this call, so text after another '@'
            // still goes to the password: "u:p@q@h" gives "p%40q".
            for (char32_t code_point : m_buffer) {
                if (code_point == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                append_percent_encoded(m_password_token_seen ? m_url.password : m_url.username, code_point, EncodeSet::Userinfo);
            }
            m_buffer.clear();
            return {};
        }
        if (c == end_of_input || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
            if (m_at_sign_seen && m_buffer.empty())
                return Error { "missing host" };
            // Read the host again from where it began.
            m_pointer -= static_cast<ptrdiff_t>(m_buffer.size()) + 1;
            // The buffer held only what followed the last '@'; the extra one in the step back
            // makes up for the step run() adds.
            m_buffer.clear();
            m_state = State::Host;
            return {};
        }
        m_buffer += c;
        return {};
    }

    Result<void> host_state(char32_t c)
    {
        // Inside brackets a ':' belongs to the IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return Error { "missing host" };
            TRY_RESULT(host, parse_host(m_buffer, !is_special()));
            m_url.host = std::move(host);
            m_buffer.clear();
            m_state = State::Port;
            return {};
        }
        if (c == end_of_input || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
            // Steps back so that PathStart reads the delimiter itself.
            --m_pointer;
            if (is_special() && m_buffer.empty())
                return Error { "missing host" };
            TRY_RESULT(host, parse_host(m_buffer, !is_special()));
            m_url.host = std::move(host);
            m_buffer.clear();
            m_state = State::PathStart;
            return {};
        }
        if (c == '[')
            m_inside_brackets = true;
        if (c == ']')
            m_inside_brackets = false;
        m_buffer += c;
        return {};
    }

    Result<void> port_state(char32_t c)
    {
        if (is_ascii_digit(c)) {
            m_buffer += c;
            return {};
        }
        if (c != end_of_input && c != '/' && c != '?' && c != '#' && !(is_special() && c == '\\'))
            return Error { "invalid port" };
        if (!m_buffer.empty()) {
            uint32_t port = 0;
            // Checked after each digit, so a long run of digits cannot overflow: the value is at
            // most 65535 before it is multiplied. Leading zeros do not matter, "0080" is 80.
            for (char32_t digit : m_buffer) {
                port = port * 10 + (digit - '0');
                if (port > 65535)
                    return Error { "port out of range" };
            }
            if (default_port(m_url.scheme) == port)
                m_url.port.reset();
            else
                m_url.port = static_cast<uint16_t>(port);
            m_buffer.clear();
        }
        m_state = State::PathStart;
        --m_pointer;
        return {};
    }

    Result<void> file_state(char32_t c)
    {
        m_url.scheme = "file";
        m_url.host = std::string();
        if (c == '/' || c == '\\') {
            m_state = State::FileSlash;
            return {};
        }
        if (!m_base || m_base->scheme != "file") {
            m_state = State::Path;
            --m_pointer;
            return {};
        }
        m_url.host = m_base->host;
        m_path = split_path(m_base->path);
        m_url.query = m_base->query;
        if (c == '?') {
            start_query();
            return {};
        }
        if (c == '#') {
            start_fragment();
            return {};
        }
        if (c == end_of_input)
            return {};
        m_url.query.reset();
        // A relative reference that names a drive replaces the whole path.
        if (rest_starts_with_windows_drive_letter())
            m_path.clear();
        else
            shorten_path();
        m_state = State::Path;
        --m_pointer;
        return {};
    }

    Result<void> file_slash_state(char32_t c)
    {
        if (c == '/' || c == '\\') {
            m_state = State::FileHost;
            return {};
        }
        if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            // "/path" against "file:///C:/x" stays on drive C.
            if (!rest_starts_with_windows_drive_letter()) {
                // Only the drive is taken from the base; the rest of its path is replaced.
                auto base_path = split_path(m_base->path);
                if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0]))
                    m_path.push_back(base_path[0]);
            }
        }
        m_state = State::Path;
        --m_pointer;
        return {};
    }

    Result<void> file_host_state(char32_t c)
    {
        if (c != end_of_input && c != '/' && c != '\\' && c != '?' && c != '#') {
            m_buffer += c;
            return {};
        }
        --m_pointer;
        if (m_buffer.size() == 2 && is_windows_drive_letter(ascii_string(m_buffer))) {
            // "file://C:/" has no host: the drive letter is the first segment.
            m_path_buffer = ascii_string(m_buffer);
            m_buffer.clear();
            m_state = State::Path;
            return {};
        }
        if (m_buffer.empty()) {
            m_url.host = std::string();
            m_state = State::PathStart;
            return {};
        }
        TRY_RESULT(host, parse_host(m_buffer, !is_special()));
        // "localhost" and an empty host name the same machine in a file URL, so both are stored as
        // empty.
        if (host == "localhost")
            host.clear();
        m_url.host = std::move(host);
        m_buffer.clear();
        m_state = State::PathStart;
        return {};
    }

    Result<void> path_start_state(char32_t c)
    {
        if (is_special()) {
            m_state = State::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
            return {};
        }
        if (c == '?') {
            start_query();
            return {};
        }
        if (c == '#') {
            start_fragment();
            return {};
        }
        if (c != end_of_input) {
            m_state = State::Path;
            if (c != '/')
                --m_pointer;
        }
        return {};
    }

    Result<void> path_state(char32_t c)
    {
        bool is_slash = c == '/' || (is_special() && c == '\\');
        if (!is_slash && c != end_of_input && c != '?' && c != '#') {
            // Escaped as it is collected, so the dot tests below also have to recognise "%2e",
            // which stays as written.
            append_percent_encoded(m_path_buffer, c, EncodeSet::Path);
            return {};
        }
        if (is_double_dot_segment(m_path_buffer)) {
            shorten_path();
            // "/a/.." keeps a trailing slash: the path becomes "/".
            if (!is_slash)
                m_path.emplace_back();
        } else if (is_single_dot_segment(m_path_buffer)) {
            if (!is_slash)
                m_path.emplace_back();
        } else {
            // Turns a leading "C|" into "C:", the form shorten_path protects. Only the first
            // segment counts as a drive.
            if (m_url.scheme == "file" && m_path.empty() && is_windows_drive_letter(m_path_buffer))
                m_path_buffer[1] = ':';
            m_path.push_back(std::move(m_path_buffer));
        }
        // Needed after the move too, since a moved-from string has no promised content.
        m_path_buffer.clear();
        if (c == '?')
            start_query();
        if (c == '#')
            start_fragment();
        return {};
    }

    Result<void> opaque_path_state(char32_t c)
    {
        if (c == '?') {
            start_query();
            return {};
        }
        if (c == '#') {
            start_fragment();
            return {};
        }
        if (c == ' ') {
            // A space right before "?" or "#" is escaped so that removing
            // the query or fragment later cannot leave a trailing space.
            bool before_suffix = remaining_starts_with('?') || remaining_starts_with('#');
            m_url.path += before_suffix ? "%20" : " ";
            return {};
        }
        if (c != end_of_input)
            append_percent_encoded(m_url.path, c, EncodeSet::C0Control);
        return {};
    }

    Result<void> query_state(char32_t c)
    {
        if (c == '#') {
            start_fragment();
            return {};
        }
        // start_query has set m_url.query before this state runs, so the dereference is valid.
        // Special schemes also escape the single quote.
        if (c != end_of_input)
            append_percent_encoded(*m_url.query, c, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        return {};
    }

    Result<void> fragment_state(char32_t c)
    {
        if (c != end_of_input)
            append_percent_encoded(*m_url.fragment, c, EncodeSet::Fragment);
        return {};
    }

    std::u32string m_input;
    const Url* m_base { nullptr };
    Url m_url;
    // Finished segments, already escaped and without slashes.
    std::vector<std::string> m_path;
    State m_state { State::SchemeStart };
    // Signed, because stepping back from the first code point gives -1.
    ptrdiff_t m_pointer { 0 };
    // Raw code points of the scheme, authority, host or port being read; cleared before the next
    // part begins.
    std::u32string m_buffer;
    // The current segment, already percent-encoded, unlike m_buffer.
    std::string m_path_buffer;
    bool m_at_sign_seen { false };
    bool m_inside_brackets { false };
    bool m_password_token_seen { false };
};

// Pasted and typed URLs often carry surrounding spaces or line breaks inside;
// both are dropped before parsing.
std::u32string prepare_input(std::string_view input)
{
    // Values up to 0x20 are the space and the C0 controls; the unsigned cast keeps UTF-8 bytes
    // from looking negative and being cut.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char ch : input) {
        // Removed everywhere, even inside a name: "ht", a line break and "tp:" read as "http:".
        if (ch != '\t' && ch != '\n' && ch != '\r')
            cleaned += ch;
    }
    return decode_utf8(cleaned);
}

} // namespace

// Joins the stored parts without escaping, since the parser has escaped them already. An empty
// query or fragment still writes its '?' or '#', an absent one writes nothing.
std::string Url::href() const
{
    std::string output = scheme + ":";
    if (host) {
        output += "//";
        // A password without a user name still needs both marks, as in ":pw@".
        if (!username.empty() || !password.empty()) {
            output += username;
            if (!password.empty())
                output += ":" + password;
            output += "@";
        }
        output += *host;
        if (port)
            output += ":" + std::to_string(*port);
    } else if (!has_opaque_path && path.starts_with("//")) {
        // Without this, the first empty segment would read back as a host.
        output += "/.";
    }
    output += path;
    if (query)
        output += "?" + *query;
    if (fragment)
        output += "#" + *fragment;
    return output;
}

Result<Url> parse_url(std::string_view input)
{
    // With no base, a relative reference fails in no_scheme_state.
    return UrlParser(prepare_input(input), nullptr).run();
}

// The base is only read, and only during the call.
Result<Url> parse_url(std::string_view input, const Url& base)
{
    return UrlParser(prepare_input(input), &base).run();
}

// A relative text has no base here and so gives false rather than an error. Surrounding white
// space is accepted because parse_url trims it.
bool is_http_url(std::string_view text)
{
    auto url = parse_url(text);
    if (!url)
        return false;
    return (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

} // namespace kobalune
