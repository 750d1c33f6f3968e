/*
 * Checks a link before it reaches the desktop's default program. Control runs from open_external
 * through external_link_target, which trims and parses the text, tests the scheme and, for mailto
 * links, scans the query for attachment parameters. What is opened is the address serialised from
 * the parsed form, so the checks and the shell work from the same reading of the link. Nothing is
 * stored between calls.
 */
#include "links/external_link.h"

#include "base/log.h"
#include "base/text.h"
#include "base/url.h"

#include <algorithm>
#include <cctype>

namespace kobalune {

namespace {

constexpr std::string_view NotAllowed = "Only http(s) and mailto links can be opened";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Percent-decoded and lower-cased, for comparing parameter names.
std::string decoded_lower(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both hex digits must exist and be valid, otherwise the "%" stays as a plain character.
        // For "%41ttach" the digits give 4 * 16 + 1 = 65, which is "A", and lower-casing yields
        // "attach".
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

/// Some mail programs attach a local file named by "attach=" or
/// "attachment=", so a web page could make the user mail away their files.
bool asks_for_attachment(const Url& url)
{
    if (!url.query)
        return false;
    std::string_view query = *url.query;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // Without a further "&" the rest becomes empty, which ends the loop after this last pair.
        // An empty pair, as in "a=1&&b=2", gives an empty name and matches nothing.
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        std::string name = decoded_lower(pair.substr(0, pair.find('=')));
        // Surrounding blanks would not stop a lenient mail program.
        name = trim_white_space(name);
        if (name == "attach" || name == "attachment")
            return true;
    }
    return false;
}

} // namespace

Result<std::string> external_link_target(std::string_view url)
{
    std::string trimmed = trim_white_space(url);
    auto parsed = parse_url(trimmed);
    if (parsed.is_error())
        return Error { "Invalid URL" };
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return Error { std::string(NotAllowed) };
    if (scheme == "mailto" && asks_for_attachment(*parsed))
        return Error { std::string(NotAllowed) };
    return parsed->href();
}

Result<void> open_external(App& app, std::string_view url)
{
    TRY_RESULT(target, external_link_target(url));
    auto opened = app.shell.open_uri(target);
    if (opened.is_error()) {
        log("could not open a link: {}", opened.error().message);
        return Error { "Could not open the link" };
    }
    return {};
}

} // namespace kobalune
