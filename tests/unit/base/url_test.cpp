/*
 * Holds parse_url against a shared JSON file of cases, read at run time, and against small tables
 * written here. Each entry of the file is parsed, alone or against its base, and then counted as
 * passed, out of scope or failed; a URL that parses is turned into strings by parts_of and checked
 * field by field by compare_parts. Failures are gathered and reported together at the end, so one
 * run lists them all. The tables pin single fields, the refusal of international names and the
 * resolving of relative references.
 */
#include "base/url.h"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kobalune {
namespace {

// Shows control characters and raw bytes of a test input, which would
// otherwise vanish or garble the failure message.
std::string printable(std::string_view text)
{
    std::string output;
    for (char ch : text) {
        // Goes through unsigned char because, where char is signed, a byte such as 0xC3 would be
        // negative and count as below 0x20.
        auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F)
            output += fmt::format("\\x{:02x}", byte);
        else
            output += ch;
    }
    return output;
}

// The parts of a URL as a page's URL object shows them, which is the form
// the shared test cases give.
struct UrlParts {
    std::string href;
    std::string protocol;
    std::string username;
    std::string password;
    std::string host;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};

// The parser stores bare values and the punctuation is added here: scheme http, host h.test and
// port 8080 give protocol "http:", hostname "h.test" and host "h.test:8080".
UrlParts parts_of(const Url& url)
{
    UrlParts parts;
    parts.href = url.href();
    parts.protocol = url.scheme + ":";
    parts.username = url.username;
    parts.password = url.password;
    parts.hostname = url.host.value_or("");
    // The parser leaves the port unset when it is the scheme's default, as the port 80 row further
    // down shows, so host then gets no ":80".
    parts.port = url.port ? std::to_string(*url.port) : "";
    parts.host = parts.port.empty() ? parts.hostname : parts.hostname + ":" + parts.port;
    parts.pathname = url.path;
    // An absent query and an empty one both show as an empty search, so only href can tell them
    // apart. The same goes for the fragment.
    parts.search = url.query && !url.query->empty() ? "?" + *url.query : "";
    parts.hash = url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
    return parts;
}

// Describes where the parsed URL differs from the expected parts, or returns
// an empty string when it matches.
std::string compare_parts(const UrlParts& actual, const nlohmann::json& expected)
{
    const std::pair<const char*, const std::string*> fields[] = {
        { "href", &actual.href },
        { "protocol", &actual.protocol },
        { "username", &actual.username },
        { "password", &actual.password },
        { "host", &actual.host },
        { "hostname", &actual.hostname },
        { "port", &actual.port },
        { "pathname", &actual.pathname },
        { "search", &actual.search },
        { "hash", &actual.hash },
    };
    std::string differences;
    for (auto& [name, value] : fields) {
        // at() throws when a key is missing, so this is called only for entries that expect the
        // URL to parse.
        auto wanted = expected.at(name).get<std::string>();
        if (wanted != *value)
            differences += fmt::format(" {} \"{}\" (expected \"{}\")", name, printable(*value), printable(wanted));
    }
    return differences;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle)
{
    // Only the text is lowered, so the needle must already be lower case. ASCII letters alone are
    // folded, whatever the locale.
    std::string lowered;
    for (char ch : text)
        lowered += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    return lowered.find(needle) != std::string::npos;
}

// A raw non-ASCII byte, or a percent escape of one.
bool has_non_ascii(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
        // The first hex digit is enough: 8 to f means a byte of 0x80 or more, so "%C3" counts and
        // "%41" does not.
        if (text[i] == '%' && i + 1 < text.size() && std::string_view("89abcdefABCDEF").find(text[i + 1]) != std::string_view::npos)
            return true;
    }
    return false;
}

// The parser has no IDNA table, so the cases about international names are
// not held against it: those whose input or expected host has an "xn--"
// label (the punycode checks), and those where a non-ASCII name in the input
// made the parser refuse the host for exactly that reason.
bool needs_idna(const nlohmann::json& test, std::string_view input, const Result<Url>& result)
{
    if (contains_ignoring_case(input, "xn--"))
        return true;
    if (test.contains("hostname") && contains_ignoring_case(test["hostname"].get<std::string>(), "xn--"))
        return true;
    // The message must match to the letter, or these cases would turn into failures. The non-ASCII
    // check keeps a plain ASCII name that was refused for this reason among the failures.
    return result.is_error() && result.error().message == "international domain names are not supported" && has_non_ascii(input);
}

TEST(Url, SharedParsingCases)
{
    const std::string path = KOBALUNE_SOURCE_DIR "/../shared/testdata/wpt-url/urltestdata.json";
    std::ifstream file(path);
    if (!file)
        GTEST_SKIP() << "URL test data not found at " << path;
    auto cases = nlohmann::json::parse(file);

    int passed = 0;
    int out_of_scope = 0;
    std::vector<std::string> failures;
    for (auto& test : cases) {
        // A string entry holds no case, and at() on it would throw.
        if (test.is_string())
            continue;
        auto input = test.at("input").get<std::string>();
        std::optional<std::string> base_text;
        if (!test.at("base").is_null())
            base_text = test.at("base").get<std::string>();

        auto result = [&]() -> Result<Url> {
            if (!base_text)
                return parse_url(input);
            auto base = parse_url(*base_text);
            // A base that fails makes the whole case fail, which passes if the entry expects a
            // failure. The added "base: " keeps the message from matching the one needs_idna looks
            // for.
            if (!base)
                return Error { "base: " + base.error().message };
            return parse_url(input, *base);
        }();

        // Sorted out before the outcome is judged, so an entry that expects a failure does not
        // pass merely because the host was refused for want of IDNA.
        if (needs_idna(test, input, result)) {
            ++out_of_scope;
            continue;
        }
        std::string label = fmt::format("\"{}\"", printable(input));
        if (base_text)
            label += fmt::format(" against \"{}\"", printable(*base_text));

        bool expects_failure = test.value("failure", false);
        if (expects_failure) {
            if (result)
                failures.push_back(label + ": parsed as \"" + printable(result->href()) + "\", expected a failure");
            else
                ++passed;
            continue;
        }
        if (!result) {
            failures.push_back(label + ": failed with \"" + result.error().message + "\"");
            continue;
        }
        auto differences = compare_parts(parts_of(*result), test);
        if (!differences.empty()) {
            failures.push_back(label + ":" + differences);
            continue;
        }
        ++passed;
    }

    // Printed on success too, so a rise in the cases left out of scope can be seen.
    std::cout << "url cases: " << passed << " passed, " << out_of_scope << " out of scope, " << failures.size() << " failed\n";
    std::string listing;
    for (auto& failure : failures)
        listing += "\n  " + failure;
    EXPECT_TRUE(failures.empty()) << failures.size() << " URL cases failed:" << listing;
    // A loader that silently read nothing would pass the check above.
    EXPECT_GT(passed, 500);
}

TEST(Url, CasesTheProgramRelies)
{
    struct Case {
        const char* input;
        std::optional<std::string> href; // nullopt: must fail
        std::string scheme;
        std::optional<std::string> host;
        std::optional<uint16_t> port;
        std::string path;
        bool has_opaque_path;
        bool is_http;
    };
    // In rows without an href only the failure and is_http are checked; the other fields are
    // filler. In 0x7f.1 the first part is 127 and the last number fills the remaining three bytes,
    // giving 127.0.0.1. Port 65536 is one more than 16 bits hold.
    const Case cases[] = {
        { "https://api.example.com", "https://api.example.com/", "https", "api.example.com", std::nullopt, "/", false, true },
        { "HTTP://EXAMPLE.COM/a", "http://example.com/a", "http", "example.com", std::nullopt, "/a", false, true },
        { "ftp://x", "ftp://x/", "ftp", "x", std::nullopt, "/", false, false },
        { "example.com", std::nullopt, "", std::nullopt, std::nullopt, "", false, false },
        { "http://", std::nullopt, "", std::nullopt, std::nullopt, "", false, false },
        { "mailto:someone@example.com", "mailto:someone@example.com", "mailto", std::nullopt, std::nullopt, "someone@example.com", true, false },
        { "kobalune://scene/abc", "kobalune://scene/abc", "kobalune", "scene", std::nullopt, "/abc", false, false },
        { "http://localhost:4000", "http://localhost:4000/", "http", "localhost", 4000, "/", false, true },
        { "http://example.com:80/", "http://example.com/", "http", "example.com", std::nullopt, "/", false, true },
        { "http://[::1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080, "/", false, true },
        { " https://x.test/ ", "https://x.test/", "https", "x.test", std::nullopt, "/", false, true },
        { "https://x.test/a b", "https://x.test/a%20b", "https", "x.test", std::nullopt, "/a%20b", false, true },
        // A stray byte that is not UTF-8 is escaped as the replacement character.
        { "https://x.test/\xff?\xc3", "https://x.test/%EF%BF%BD?%EF%BF%BD", "https", "x.test", std::nullopt, "/%EF%BF%BD", false, true },
        { "http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", std::nullopt, "/", false, true },
        { "http://host:65536/", std::nullopt, "", std::nullopt, std::nullopt, "", false, false },
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.input);
        auto url = parse_url(test.input);
        // Takes the raw text and is checked before the failure branch, so it also has to say no to
        // input that does not parse.
        EXPECT_EQ(is_http_url(test.input), test.is_http);
        if (!test.href) {
            EXPECT_TRUE(url.is_error());
            continue;
        }
        ASSERT_FALSE(url.is_error()) << url.error().message;
        EXPECT_EQ(url->href(), *test.href);
        EXPECT_EQ(url->scheme, test.scheme);
        EXPECT_EQ(url->host, test.host);
        EXPECT_EQ(url->port, test.port);
        EXPECT_EQ(url->path, test.path);
        EXPECT_EQ(url->has_opaque_path, test.has_opaque_path);
    }
}

TEST(Url, InternationalNamesAreRefusedByName)
{
    // The literal is split because a hex escape takes in all the hex digits that follow: without
    // the break, the c of "cher" would join \xbc.
    auto url = parse_url("https://b\xc3\xbc"
                         "cher.example/");
    ASSERT_TRUE(url.is_error());
    // needs_idna compares against this same text; change the two together.
    EXPECT_EQ(url.error().message, "international domain names are not supported");
}

TEST(Url, ResolvesAgainstABase)
{
    auto base = parse_url("http://h.test/a/b/c?q#f");
    ASSERT_FALSE(base.is_error());
    // "../d?x" leaves the directory /a/b/ for /a/ and brings its own query. An empty reference
    // keeps path and query but loses the fragment, "//other.test" keeps only the scheme, and an
    // input with its own scheme takes nothing from the base.
    const std::pair<const char*, const char*> cases[] = {
        { "../d?x", "http://h.test/a/d?x" },
        { "", "http://h.test/a/b/c?q" },
        { "#g", "http://h.test/a/b/c?q#g" },
        { "//other.test", "http://other.test/" },
        { "kobalune:scene", "kobalune:scene" },
    };
    for (auto& [input, href] : cases) {
        auto url = parse_url(input, *base);
        ASSERT_FALSE(url.is_error()) << input;
        EXPECT_EQ(url->href(), href) << input;
    }
}

} // namespace
} // namespace kobalune
