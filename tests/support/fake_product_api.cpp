/*
 * Answers the product's HTTP API out of memory for tests, from JSON records loaded from a fixture.
 * Under one lock, handle serves artwork below /media/ and /seed/ straight away, or packs locale,
 * viewer and path segments into a Call for route, which picks the function for that family of
 * paths. Those functions check bodies through Problems, read or change the shared State, and shape
 * records into answers with summary, detail and page_of. A nullopt from route becomes a 404, while
 * a nullopt from handle means the path belongs to neither the API nor the artwork. The constructor
 * fills the state by calling reset, and a later reset brings back the fixture and drops what
 * requests changed.
 */
#include "fake_product_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <vector>

#ifndef KOBALUNE_FAKE_SERVER_FIXTURES
// Used when the build does not define the macro. The path is relative, so it is then resolved
// against the working directory of the process.
#define KOBALUNE_FAKE_SERVER_FIXTURES "tests/fixtures/product-server"
#endif
#ifndef KOBALUNE_SEED_SOURCE_DIR
#define KOBALUNE_SEED_SOURCE_DIR "seed"
#endif

namespace kobalune::testing {

namespace {

using Json = nlohmann::ordered_json;

// Without a trailing slash, so handle tests for the bare prefix and for the prefix plus "/". A
// plain prefix test would also accept "/api/v10".
constexpr std::string_view ApiPrefix = "/api/v1";
// 25 * 1024 * 1024. The limit holds for each part on its own, not for their sum, and a part of
// exactly this size still passes.
constexpr size_t MaxUploadBytes = 26214400;
// The error text in upload spells this number out, so the two have to change together.
constexpr size_t MaxFrames = 60;

// The values the type filter of asset_list accepts. Uploads are not checked against this set:
// their type comes from sniff, or is "frames" when frames are sent without a file.
const std::set<std::string> AssetTypes { "gif", "png", "apng", "webp", "webm", "mp4", "svg", "frames", "motion" };
const std::set<std::string> AssetKinds { "overlay", "character", "effect" };
// "public" is needed to appear in lists. "unlisted" keeps an asset out of them but can_view still
// opens it to those who know its slug or id, and "private" leaves it to its owner.
const std::set<std::string> Visibilities { "private", "unlisted", "public" };
const std::set<std::string> ReportReasons { "copyright", "nsfw", "violence", "hate", "spam", "other" };
const std::set<std::string> ShareChannels { "link", "x", "reddit", "discord", "tiktok", "instagram", "whatsapp", "other" };
const std::set<std::string> MotionPresets { "none", "float", "bounce", "wiggle", "breathe", "spin", "jelly", "swing", "hop", "shake", "pulse", "drift" };

// A file that cannot be opened gives an empty string, not an error. reset notices this because
// empty text is not valid JSON, and handle tests that the file exists before it reads.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string lower_ascii(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of UTF-8 text would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    // Text of nothing but blanks has no first character to find and returns early. Otherwise " a b
    // " has begin 1 and end 3, so substr(1, 3) gives "a b" with its inner blank kept.
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

/// Length in characters (UTF-8 code points), as the contract counts.
size_t characters(const std::string& text)
{
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start
    // a character. "é" is the two bytes C3 A9, and A9 is skipped, so it counts as 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Splits at runs of whitespace, so double, leading and trailing blanks give no empty words. Empty
// text gives an empty list, which matches_text takes as a match for any asset.
std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string is valid but its content is unspecified, so it is cleared before
            // the next word is gathered.
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to trigger the push in the loop.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The generator is seeded once per process and shared by later calls, so tokens and scene slugs
// differ from run to run, unlike the ids built from next_number. The function has no lock of its
// own; its callers run under the one handle takes.
std::string random_hex(size_t length)
{
    static std::mt19937_64 generator { std::random_device {}() };
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += digits[generator() % 16];
    return out;
}

// %g drops needless zeros, so 0.25 gives "0.25" and 24 gives "24", where std::to_string would give
// "24.000000". It keeps six significant digits: 600000 stays as it is, but 2592000000 becomes
// "2.592e+09".
std::string number_text(double value)
{
    char out[32];
    std::snprintf(out, sizeof out, "%g", value);
    return out;
}

std::string between(double min, double max)
{
    return "Number must be between " + number_text(min) + " and " + number_text(max);
}

/// The current time in the records' form, "2026-12-01T12:00:00.123Z".
std::string now_timestamp()
{
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    // The count runs from the epoch, so the remainder by 1000 is the part below one second, which
    // to_time_t does not carry.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts {};
    // Broken down as UTC, which the "Z" at the end of the text promises. gmtime_r fills the
    // caller's struct, not a shared one as gmtime does.
    gmtime_r(&seconds, &parts);
    // Seven ints of up to 11 characters, seven separators and the terminator make 85, so no value
    // can be cut off.
    char out[96];
    // tm_year counts from 1900 and tm_mon from 0. The zero-padded widths matter: sort_assets
    // compares these texts as strings, and that is time order only while each part keeps its
    // width.
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
        parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return out;
}

// Checks the shape alone: 36 characters, dashes at 8, 13, 18 and 23, and hex digits of either case
// elsewhere. The version and variant digits are not looked at.
bool is_uuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A rough check: one "@" that is not the first character, a dot in the part after it, and no
// whitespace.
bool is_email(const std::string& text)
{
    auto at = text.find('@');
    if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos)
        return false;
    auto dot = text.find('.', at + 2);
    if (dot == std::string::npos || dot + 1 >= text.size())
        return false;
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Capital letters are refused, so callers lower the text first. Length is taken in bytes, which
// equals characters here because the check below lets nothing but ASCII through.
bool is_username(const std::string& text)
{
    if (text.size() < 3 || text.size() > 24)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Keeps ASCII letters and digits and turns each run of other bytes into one dash. The dash is held
// back until the next kept character, so none is written at the start or for a trailing run: "
// Mochi  Cat!" gives "mochi-cat".
std::string slugify(const std::string& text)
{
    std::string out;
    bool dash = false;
    for (unsigned char c : lower_ascii(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (dash && !out.empty())
                out += '-';
            out += static_cast<char>(c);
            dash = false;
        } else {
            dash = true;
        }
    }
    // By now the text is pure ASCII, so cutting at 60 bytes cannot split a character.
    if (out.size() > 60)
        out.resize(60);
    // A name without ASCII letters or digits leaves nothing, and this word keeps the slugs and tag
    // ids built from the result from having an empty part.
    return out.empty() ? "character" : out;
}

// Goes by the extension, in either case, and is used for files on disk. Uploads are served with
// the content type their part was sent with.
std::string content_type_for(const std::filesystem::path& path)
{
    auto extension = lower_ascii(path.extension().string());
    static const std::map<std::string, std::string> types {
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".webm", "video/webm" },
        { ".mp4", "video/mp4" },
        { ".json", "application/json" },
        { ".html", "text/html" },
    };
    auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

/// The asset type of an uploaded file, by its first bytes; empty when unsupported.
std::string sniff(const std::string& bytes)
{
    auto starts = [&](std::string_view magic, size_t at = 0) { return bytes.compare(at, magic.size(), magic) == 0; };
    if (starts("GIF87a") || starts("GIF89a"))
        return "gif";
    // An animated PNG carries an acTL chunk before its first IDAT. Both names are searched for in
    // the bytes, and when IDAT is missing npos is the largest value, so a found acTL still counts
    // as earlier.
    if (starts("\x89PNG\r\n\x1a\n"))
        return bytes.find("acTL") != std::string::npos && bytes.find("acTL") < bytes.find("IDAT") ? "apng" : "png";
    // RIFF is a container that WAV and AVI use too, so the form name at byte 8 has to match as
    // well.
    if (starts("RIFF") && starts("WEBP", 8))
        return "webp";
    if (starts("\x1a\x45\xdf\xa3"))
        return "webm";
    // An MP4 starts with the four-byte size of its first box, so the box name is found at byte 4.
    if (starts("ftyp", 4))
        return "mp4";
    // SVG is text and may open with an XML declaration or a comment, so the tag is looked for
    // anywhere in the first 256 bytes and not just at the start.
    auto head = lower_ascii(bytes.substr(0, 256));
    if (head.find("<svg") != std::string::npos)
        return "svg";
    return "";
}

FakeResponse json_answer(int status, const Json& body)
{
    // By default dump throws on text that is not valid UTF-8. The replace handler writes U+FFFD in
    // its place, so an answer can still be sent.
    return FakeResponse::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Builds {"error": {"code", "message", "details"}}. The details key is left out when null is
// passed, which is the default; Problems fills it with one message per field.
FakeResponse error_answer(int status, std::string code, std::string message, Json details = nullptr)
{
    Json error = { { "code", std::move(code) }, { "message", std::move(message) } };
    if (!details.is_null())
        error["details"] = std::move(details);
    return json_answer(status, { { "error", std::move(error) } });
}

FakeResponse no_content()
{
    FakeResponse response;
    response.status = 204;
    return response;
}

/// Collects the problems of one body, field by field, as a validator does.
class Problems {
public:
    // The first problem of a field wins and later ones are dropped, so the order of checks decides
    // what the client reads. For an empty e-mail text_field adds "Required", and the "Invalid
    // email" that register adds next is ignored.
    void add(const std::string& field, const std::string& message)
    {
        if (!m_details.contains(field))
            m_details[field] = message;
        if (m_first.empty())
            m_first = field + ": " + message;
    }
    // m_first can stand for the whole collection because the first add sets it to a text that
    // holds at least ": ".
    bool empty() const { return m_first.empty(); }
    // The top-level message is the first problem found, as "field: message", and the details carry
    // them all. Meant to be called once empty() is false.
    FakeResponse answer() const { return error_answer(400, "VALIDATION_ERROR", m_first, m_details); }

private:
    // ordered_json keeps insertion order, so the fields appear in the answer in the order in which
    // they failed.
    Json m_details = Json::object();
    std::string m_first;
};

/// A text field trimmed and checked for length; nullopt when absent.
std::optional<std::string> text_field(const Json& body, const std::string& field, size_t min, size_t max, Problems& problems, bool trim = true)
{
    // Null counts as absent, and neither is reported. A caller that needs the field has to add
    // "Required" itself when it gets nullopt.
    if (!body.contains(field) || body[field].is_null())
        return std::nullopt;
    if (!body[field].is_string()) {
        // The caller may add "Required" for the nullopt returned here, but Problems keeps this
        // first message.
        problems.add(field, "Expected string");
        return std::nullopt;
    }
    auto value = body[field].get<std::string>();
    // Passwords are read with trim off, since blanks at their ends are part of them.
    if (trim)
        value = trimmed(value);
    // With a minimum of 1 the text can fail only by being empty, so the message says "Required". "
    // " is trimmed to "" and ends up here too.
    if (characters(value) < min)
        problems.add(field, min == 1 ? "Required" : "String must contain at least " + std::to_string(min) + " character(s)");
    else if (characters(value) > max)
        problems.add(field, "String must contain at most " + std::to_string(max) + " character(s)");
    // A text that is too short or too long is returned as well, so a caller must look at problems
    // before it uses the value.
    return value;
}

// Checks without returning the value, which callers read from the body afterwards. Unlike in
// text_field, null is not absent here and is refused as "Expected number". Both ends of the range
// are allowed.
void number_field(const Json& body, const std::string& field, double min, double max, Problems& problems, bool required = true, bool integer = false)
{
    if (!body.contains(field)) {
        if (required)
            problems.add(field, "Required");
        return;
    }
    if (!body[field].is_number()) {
        problems.add(field, "Expected number");
        return;
    }
    double value = body[field].get<double>();
    if (integer && value != static_cast<double>(static_cast<long long>(value)))
        problems.add(field, "Expected integer");
    else if (value < min || value > max)
        problems.add(field, between(min, max));
}

// Null is refused, since it is not a string. The type test stands before get, which would throw on
// another type.
void choice_field(const Json& body, const std::string& field, const std::set<std::string>& values, Problems& problems, bool required)
{
    if (!body.contains(field)) {
        if (required)
            problems.add(field, "Required");
        return;
    }
    if (!body[field].is_string() || !values.count(body[field].get<std::string>()))
        problems.add(field, "Invalid enum value");
}

// nullopt means absent or refused, and an empty array gives an empty list, so change_asset can
// tell "leave the tags" from "remove them all". Duplicates are kept.
std::optional<std::vector<std::string>> tags_field(const Json& body, Problems& problems)
{
    if (!body.contains("tags"))
        return std::nullopt;
    if (!body["tags"].is_array() || body["tags"].size() > 10) {
        problems.add("tags", "At most 10 tags");
        return std::nullopt;
    }
    std::vector<std::string> tags;
    for (auto& tag : body["tags"]) {
        // A tag that is not a string becomes empty text and then fails the length check below, so
        // it needs no message of its own.
        auto text = tag.is_string() ? lower_ascii(trimmed(tag.get<std::string>())) : "";
        if (characters(text) < 1 || characters(text) > 24) {
            problems.add("tags", "Each tag has 1 to 24 characters");
            return std::nullopt;
        }
        tags.push_back(text);
    }
    return tags;
}

/// A page or limit query value: not a whole number (or absent) gives the
/// default, then it is clamped.
int paging_value(const FakeRequest& request, std::string_view name, int fallback, int max)
{
    // With fallback 24 and max 60, "abc" and "2.5" give 24, "0" gives 1 and "500" gives 60. The
    // result is at least 1, which page_of relies on when it subtracts 1 from the page.
    auto text = request.query_value(name);
    if (!text || text->empty())
        return fallback;
    char* end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    if (*end != '\0' || value != static_cast<double>(static_cast<long long>(value)))
        return fallback;
    return static_cast<int>(std::clamp(value, 1.0, static_cast<double>(max)));
}

int offset_value(const FakeRequest& request)
{
    // Negative or partly numeric text gives 0, and so does empty text, for which strtol returns 0.
    // The cap of 100000 is applied while the value is still a long, so it fits an int afterwards.
    auto text = request.query_value("offset");
    if (!text)
        return 0;
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    return *end != '\0' || value < 0 ? 0 : static_cast<int>(std::min(value, 100000L));
}

} // namespace

// All that requests can read or change, guarded by one mutex. Assets and scenes stay in the
// fixture's JSON form and are turned into the API's form for each answer. The lookups return
// pointers into the vectors, which hold until the vector grows or loses an element.
struct FakeProductApi::State {
    // Either a registered account or an anonymous device account. A device account has no e-mail,
    // password or names, and is recognised by its install id.
    struct User {
        std::string id;
        // Empty for device accounts. Comparing an empty optional with a string is false, so these
        // accounts match no address in register or login.
        std::optional<std::string> email;
        std::string password;
        std::string username;
        std::string display_name;
        std::string token;
        // Stays set when a device account is registered. The device action looks at anonymous
        // accounts alone, so the same install id then gets a new account.
        std::string install_id;
        bool anonymous { false };
        bool verified { false };
    };
    struct Upload {
        std::string content_type;
        std::string bytes;
    };

    // handle holds it for a whole request and reset while it replaces the records. It is not
    // recursive, so code reached from handle must not call reset.
    std::mutex mutex;
    // The whole parsed fixture. Creators, categories, GIFs and flags are read from here directly;
    // assets, users, favourites, likes and scenes are copied to the fields around it, and requests
    // change those copies.
    Json fixture;
    std::vector<Json> assets;
    std::vector<User> users;
    // Asset ids by user id, oldest first. my_lists walks them backwards to show the latest first,
    // so new ids have to go at the end.
    std::map<std::string, std::vector<std::string>> favorites;
    std::map<std::string, std::vector<std::string>> likes;
    std::vector<Json> scenes;
    // Keyed by the path below /media/, such as "uploads/ast_up000001/original.png", which is also
    // what the asset record holds as its file.
    std::map<std::string, Upload> uploads;
    // One counter for accounts, uploads and reports. It starts at 1 after each reset, so the same
    // sequence of requests gets the same ids.
    int next_number { 1 };

    // Accounts without a token are passed over, so a header of "Bearer " with nothing after it
    // finds nobody.
    User* user_by_token(const std::string& token)
    {
        for (auto& user : users) {
            if (!user.token.empty() && user.token == token)
                return &user;
        }
        return nullptr;
    }
    User* user_by_id(const std::string& id)
    {
        for (auto& user : users) {
            if (user.id == id)
                return &user;
        }
        return nullptr;
    }
    Json* asset_by_id(const std::string& id)
    {
        for (auto& asset : assets) {
            if (asset["id"] == id)
                return &asset;
        }
        return nullptr;
    }
    // The slugs of all assets are tried before any id, so a slug wins if the key could be either.
    Json* asset_by_slug_or_id(const std::string& key)
    {
        for (auto& asset : assets) {
            if (asset["slug"] == key)
                return &asset;
        }
        return asset_by_id(key);
    }
};

namespace {

using State = FakeProductApi::State;
using User = State::User;

/// Everything one request's answer depends on besides the state.
struct Call {
    // References into the request being answered and the state, so a Call must not outlive the
    // handle call that made it.
    const FakeRequest& request;
    State& state;
    const std::string& base;
    // Either "en" or "tr"; handle maps other values to "tr".
    std::string locale;
    // Null without a known token. It points into state.users, so adding a user can leave it
    // dangling.
    User* viewer;
    // The decoded path after the prefix: "/api/v1/assets/x/like" gives "assets", "x", "like". The
    // first one picks the family.
    std::vector<std::string> segments;
};

// Turkish texts sit beside the base ones under the key plus "Tr". A missing or empty translation
// falls back to the base text, and a missing base text gives "".
std::string text_of(const Json& record, const std::string& key, const std::string& locale)
{
    auto translated = key + "Tr";
    if (locale == "tr" && record.contains(translated) && record[translated].is_string() && !record[translated].get<std::string>().empty())
        return record[translated].get<std::string>();
    return record.value(key, std::string());
}

// "seed/cat.svg" becomes base/seed/cat.svg, and "uploads/ast_up000001/original.png" becomes
// base/media/uploads/ast_up000001/original.png. handle takes these paths apart the same way, so
// both have to change together.
std::string file_url(const std::string& base, const std::string& file)
{
    if (file.rfind("seed/", 0) == 0)
        return base + "/" + file;
    return base + "/media/" + file;
}

// Gives null for a missing key, so the answer has the key either way. The contains test is
// required: on a const Json, operator[] must not be used with a key that is missing.
Json optional_of(const Json& record, const std::string& key)
{
    return record.contains(key) ? record[key] : Json(nullptr);
}

// Decides what lists, tag counts, category counts and recommendations include. An asset waiting
// for review is left out even when it is public, and its owner gets no exception here.
bool is_listed(const Json& asset)
{
    return asset.value("status", "") == "published" && asset.value("visibility", "") == "public";
}

bool is_owner(const Call& call, const Json& asset)
{
    return call.viewer && asset.value("creator", "") == call.viewer->id;
}

// The owner sees an asset in any state. Others need it published and not private, which lets
// unlisted ones through. Callers answer 404 when this is false, so a hidden asset looks the same
// as a missing one.
bool can_view(const Call& call, const Json& asset)
{
    if (is_owner(call, asset))
        return true;
    return asset.value("status", "") == "published" && asset.value("visibility", "") != "private";
}

// Accounts are searched first, then the fixture's creators, who appear on assets without having an
// account. An id found in neither gives null.
Json creator_ref(const Call& call, const std::string& id)
{
    if (auto* user = call.state.user_by_id(id)) {
        return { { "id", user->id }, { "username", user->username }, { "displayName", user->display_name }, { "avatarUrl", nullptr },
            { "verified", user->verified } };
    }
    for (auto& creator : call.state.fixture["creators"]) {
        if (creator["id"] == id)
            return { { "id", id }, { "username", creator["username"] }, { "displayName", creator["displayName"] }, { "avatarUrl", nullptr },
                { "verified", creator.value("verified", false) } };
    }
    return nullptr;
}

const Json* category_of(const Call& call, const std::string& slug)
{
    for (auto& category : call.state.fixture["categories"]) {
        if (category["slug"] == slug)
            return &category;
    }
    return nullptr;
}

// The short form used in lists, and the base that detail extends. It reads id, slug, assetType and
// createdAt without a default, so each asset record must have them.
Json summary(const Call& call, const Json& asset)
{
    auto asset_url = file_url(call.base, asset.value("file", ""));
    std::string thumbnail = asset.contains("thumbnail") ? file_url(call.base, asset["thumbnail"].get<std::string>()) : asset_url;
    Json category = nullptr;
    // The record holds just the slug, and the name is looked up in the fixture. A slug that no
    // category has is shown as null.
    if (auto* found = asset.contains("category") && asset["category"].is_string() ? category_of(call, asset["category"].get<std::string>()) : nullptr)
        category = { { "slug", (*found)["slug"] }, { "name", text_of(*found, "name", call.locale) } };
    return {
        { "id", asset["id"] },
        { "slug", asset["slug"] },
        { "name", text_of(asset, "name", call.locale) },
        { "assetType", asset["assetType"] },
        { "kind", asset.value("kind", "overlay") },
        { "thumbnailUrl", thumbnail },
        { "previewUrl", asset_url },
        { "assetUrl", asset_url },
        { "width", asset.value("width", 0) },
        { "height", asset.value("height", 0) },
        { "transparent", asset.value("transparent", true) },
        { "category", category },
        { "creator", creator_ref(call, asset.value("creator", "")) },
        { "status", asset.value("status", "published") },
        { "visibility", asset.value("visibility", "public") },
        { "motionPreset", optional_of(asset, "motionPreset") },
        { "isFeatured", asset.value("isFeatured", false) },
        { "usesCount", asset.value("usesCount", 0) },
        { "likesCount", asset.value("likesCount", 0) },
        { "favoritesCount", asset.value("favoritesCount", 0) },
        { "downloadsCount", asset.value("downloadsCount", 0) },
        { "createdAt", asset["createdAt"] },
    };
}

bool contains_id(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The slug is the tag itself and just the id is reduced to plain characters: "long hair" gets the
// id "tag_long-hair" and the slug "long hair".
Json tag_record(const std::string& tag, int count)
{
    return { { "id", "tag_" + slugify(tag) }, { "slug", tag }, { "name", tag }, { "usageCount", count } };
}

/// Every tag of the listed assets with its count, most used first (ties in
/// order of first appearance).
std::vector<std::pair<std::string, int>> tag_counts(const Call& call)
{
    // A vector of pairs and not a map, because a map would lose the order of first appearance that
    // decides ties.
    std::vector<std::pair<std::string, int>> counts;
    for (auto& asset : call.state.assets) {
        if (!is_listed(asset))
            continue;
        for (auto& tag : asset.value("tags", Json::array())) {
            auto name = tag.get<std::string>();
            auto found = std::find_if(counts.begin(), counts.end(), [&](auto& entry) { return entry.first == name; });
            if (found == counts.end())
                counts.emplace_back(name, 1);
            else
                ++found->second;
        }
    }
    // The sort has to be stable for the ties. home and the tag routes cut this list short, so the
    // order among equal counts decides which tags get in.
    std::stable_sort(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second > b.second; });
    return counts;
}

// The summary plus the fields of a single asset's page. Tag counts come from listed assets, so a
// tag that is used by private assets alone shows 0.
Json detail(const Call& call, const Json& asset)
{
    Json record = summary(call, asset);
    std::string id = asset["id"];
    Json tags = Json::array();
    auto counts = tag_counts(call);
    for (auto& tag : asset.value("tags", Json::array())) {
        auto name = tag.get<std::string>();
        auto found = std::find_if(counts.begin(), counts.end(), [&](auto& entry) { return entry.first == name; });
        tags.push_back(tag_record(name, found == counts.end() ? 0 : found->second));
    }
    Json files = Json::array();
    // An asset made of frames lists each of them in playing order. Any other has one file, the
    // same address as assetUrl.
    if (asset.contains("frames")) {
        int order = 0;
        for (auto& frame : asset["frames"])
            files.push_back({ { "role", "frame" }, { "sortOrder", order++ }, { "url", file_url(call.base, frame.get<std::string>()) } });
    } else {
        files.push_back({ { "role", "original" }, { "sortOrder", 0 }, { "url", record["assetUrl"] } });
    }
    Json duration = optional_of(asset, "durationMs");
    // For frames the stored duration gives way to one worked out from their number: 10 frames at
    // 12 fps give 10 * 1000 / 12 = 833 ms. Multiplying first keeps the integer division from
    // dropping the fraction too early, and the test on fps keeps out a division by zero.
    if (asset.contains("frames") && asset.value("fps", 0) > 0)
        duration = static_cast<int>(asset["frames"].size() * 1000 / asset["fps"].get<int>());
    bool published = asset.value("status", "") == "published";
    record["description"] = text_of(asset, "description", call.locale);
    record["durationMs"] = duration;
    record["fileSize"] = asset.value("fileSize", 0);
    record["tags"] = std::move(tags);
    record["files"] = std::move(files);
    record["character"] = optional_of(asset, "character");
    record["sharesCount"] = asset.value("sharesCount", 0);
    record["viewsCount"] = asset.value("viewsCount", 0);
    record["shareUrl"] = call.base + "/c/" + asset["slug"].get<std::string>();
    // The test for a viewer has to come first, as it guards the dereference. Looking up a viewer
    // without favourites adds an empty list for them, which changes no answer.
    record["isFavorited"] = call.viewer && contains_id(call.state.favorites[call.viewer->id], id);
    record["isLiked"] = call.viewer && contains_id(call.state.likes[call.viewer->id], id);
    record["isOwner"] = is_owner(call, asset);
    record["rejectionReason"] = optional_of(asset, "rejectionReason");
    record["updatedAt"] = asset.value("updatedAt", asset["createdAt"]);
    // Records keep no time of publishing, so a published asset shows its creation time and any
    // other shows null.
    record["publishedAt"] = published ? asset["createdAt"] : Json(nullptr);
    record["license"] = optional_of(asset, "license");
    record["sourceUrl"] = optional_of(asset, "sourceUrl");
    record["attribution"] = optional_of(asset, "attribution");
    return record;
}

// Higher scores come first. A name that is not handled here is scored as trending: 10 likes and 95
// uses give 20 + 9.5 = 29.5, the fraction being kept because count returns a double.
double sort_score(const Json& asset, const std::string& sort)
{
    auto count = [&](const char* key) { return static_cast<double>(asset.value(key, 0)); };
    if (sort == "popular")
        return count("favoritesCount") + count("likesCount");
    if (sort == "liked")
        return count("likesCount");
    if (sort == "used")
        return count("usesCount");
    // Trending: recent likes weigh more than a long history of uses.
    return count("likesCount") * 2 + count("usesCount") / 10;
}

// Reorders the pointers and leaves the records where they are. Both sorts are stable, so assets
// with equal keys keep the order they had in the list.
void sort_assets(std::vector<const Json*>& list, const std::string& sort)
{
    if (sort == "new") {
        // Compares the timestamps as text, which works because they have a fixed width and run
        // from year to millisecond. The word template is needed because the type of a and b
        // depends on the lambda's parameters.
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return (*a)["createdAt"].template get<std::string>() > (*b)["createdAt"].template get<std::string>(); });
        return;
    }
    std::stable_sort(list.begin(), list.end(), [&](auto* a, auto* b) { return sort_score(*a, sort) > sort_score(*b, sort); });
}

// Each word has to occur somewhere as a part of the text, but different words may match in
// different fields. Both languages are searched whatever the locale is. The words must already be
// in lower case, and an empty list matches.
bool matches_text(const Json& asset, const std::vector<std::string>& words)
{
    std::string haystack;
    // The blank before each piece keeps the end of one field and the start of the next from
    // forming a word together.
    for (auto* key : { "name", "nameTr", "description", "descriptionTr", "category", "slug" })
        haystack += " " + asset.value(key, std::string());
    for (auto& tag : asset.value("tags", Json::array()))
        haystack += " " + tag.get<std::string>();
    haystack = lower_ascii(haystack);
    return std::all_of(words.begin(), words.end(), [&](auto& word) { return haystack.find(word) != std::string::npos; });
}

// Pointers into state.assets in stored order. They hold for the current request as long as nothing
// adds or removes an asset.
std::vector<const Json*> listed(const Call& call)
{
    std::vector<const Json*> out;
    for (auto& asset : call.state.assets) {
        if (is_listed(asset))
            out.push_back(&asset);
    }
    return out;
}

// Pages count from 1. With 50 assets and a limit of 24, page 2 starts at index 24 and has more, as
// 48 < 50; page 3 starts at 48, holds 2 and has no more. A page past the end has no items but
// still reports the total.
Json page_of(const Call& call, const std::vector<const Json*>& list, int page, int limit)
{
    Json items = Json::array();
    size_t from = static_cast<size_t>(page - 1) * static_cast<size_t>(limit);
    for (size_t i = from; i < list.size() && i < from + static_cast<size_t>(limit); ++i)
        items.push_back(summary(call, *list[i]));
    return { { "items", std::move(items) }, { "page", page }, { "limit", limit }, { "total", list.size() },
        { "hasMore", static_cast<size_t>(page) * static_cast<size_t>(limit) < list.size() } };
}

Json summaries(const Call& call, const std::vector<const Json*>& list, size_t cap)
{
    Json items = Json::array();
    for (size_t i = 0; i < list.size() && i < cap; ++i)
        items.push_back(summary(call, *list[i]));
    return items;
}

// Categories without a listed asset are included with a count of 0, and sortOrder is the position
// in the fixture.
Json category_records(const Call& call)
{
    Json items = Json::array();
    int order = 0;
    for (auto& category : call.state.fixture["categories"]) {
        auto slug = category["slug"].get<std::string>();
        auto count = std::count_if(call.state.assets.begin(), call.state.assets.end(), [&](auto& asset) { return is_listed(asset) && asset.value("category", "") == slug; });
        items.push_back({ { "id", "cat_" + slug }, { "slug", slug }, { "name", text_of(category, "name", call.locale) }, { "emoji", category["emoji"] },
            { "color", category["color"] }, { "sortOrder", order++ }, { "isActive", true }, { "assetCount", count } });
    }
    return items;
}

// The profile key is missing for device accounts, which have no names to show.
Json user_record(const User& user)
{
    Json record = { { "id", user.id }, { "email", user.email ? Json(*user.email) : Json(nullptr) }, { "isAnonymous", user.anonymous } };
    if (!user.anonymous)
        record["profile"] = { { "username", user.username }, { "displayName", user.display_name } };
    return record;
}

Json auth_result(const User& user)
{
    return { { "token", user.token }, { "user", user_record(user) } };
}

Json gif_record(const Call& call, const Json& gif)
{
    auto url = call.base + "/media/" + gif["file"].get<std::string>();
    // GIFs marked with mp4 all point to one shared clip, so the address shows that a video exists
    // and not which GIF it belongs to.
    return {
        { "id", gif["id"] },
        { "title", gif["title"] },
        { "previewUrl", url },
        { "mp4Url", gif.value("mp4", false) ? Json(call.base + "/media/gif-clip.mp4") : Json(nullptr) },
        { "webpUrl", nullptr },
        { "gifUrl", url },
        { "width", gif["width"] },
        { "height", gif["height"] },
        { "pageUrl", "https://giphy.com/gifs/" + gif["id"].get<std::string>() },
        { "username", gif["username"] },
        { "rating", gif["rating"] },
    };
}

Json scene_record(const Call& call, const Json& scene)
{
    return { { "slug", scene["slug"] }, { "name", scene["name"] }, { "visibility", scene["visibility"] }, { "items", scene["items"] },
        { "creator", creator_ref(call, scene.value("creator", "")) }, { "createdAt", scene["createdAt"] } };
}

// An empty body counts as an empty object, since requests such as a like need none. nullopt stands
// for invalid JSON; JSON that is not an object is returned and refused by route.
std::optional<Json> parse_body(const FakeRequest& request)
{
    if (request.body.empty())
        return Json::object();
    // The false turns exceptions off, so bad input comes back as a discarded value.
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

FakeResponse sign_in_required()
{
    return error_answer(401, "UNAUTHORIZED", "Sign in to do this.");
}

FakeResponse asset_not_found()
{
    return error_answer(404, "NOT_FOUND", "Asset not found");
}

// Routes, one function per family.

std::optional<FakeResponse> accounts(Call& call, const Json& body)
{
    // Handles the device, register and login actions, each checking its whole body before it
    // touches an account. route has made sure of two segments and a POST. Another action gives
    // nullopt, which ends as a 404.
    auto& state = call.state;
    auto& action = call.segments[1];
    Problems problems;
    if (action == "device") {
        // With a null default, a missing id fails the same string test as one of the wrong type,
        // and is_uuid is reached with a string alone.
        if (!body.value("installId", Json()).is_string() || !is_uuid(body["installId"].get<std::string>()))
            problems.add("installId", "Invalid uuid");
        text_field(body, "platform", 1, 32, problems);
        text_field(body, "appVersion", 1, 32, problems);
        if (!body.contains("platform"))
            problems.add("platform", "Required");
        if (!body.contains("appVersion"))
            problems.add("appVersion", "Required");
        text_field(body, "osVersion", 0, 64, problems);
        text_field(body, "locale", 0, 16, problems);
        if (!problems.empty())
            return problems.answer();
        auto install = body["installId"].get<std::string>();
        for (auto& user : state.users) {
            // The same install id gets its account and token back, so a client can repeat this
            // call without losing its favourites.
            if (user.anonymous && user.install_id == install)
                return json_answer(200, auth_result(user));
        }
        User user;
        user.id = "usr_dev_" + std::to_string(state.next_number++);
        user.token = "tok_" + random_hex(32);
        user.install_id = install;
        user.anonymous = true;
        state.users.push_back(user);
        return json_answer(200, auth_result(user));
    }
    if (action == "register") {
        // The address is checked and stored in lower case, and login lowers its input too, so the
        // case a user types does not matter.
        auto email = text_field(body, "email", 1, 254, problems);
        if (email && !is_email(lower_ascii(*email)))
            problems.add("email", "Invalid email");
        if (!email)
            problems.add("email", "Required");
        // The minimum is 0 so that text_field stays silent about short passwords and the fuller
        // message below is the one reported. The username is read the same way.
        auto password = text_field(body, "password", 0, 128, problems, false);
        if (!password || characters(*password) < 8)
            problems.add("password", "Password must be at least 8 characters");
        auto username = text_field(body, "username", 0, 100, problems);
        if (!username || !is_username(lower_ascii(*username)))
            problems.add("username", "Username must be 3-24 characters: letters, numbers, underscore");
        if (!problems.empty())
            return problems.answer();
        // From here the optionals can be dereferenced: each one that is absent has added a
        // problem, and the answer above has then been sent.
        auto address = lower_ascii(*email);
        auto name = lower_ascii(*username);
        for (auto& user : state.users) {
            if (user.email == address)
                return error_answer(409, "EMAIL_TAKEN", "That e-mail address already has an account.");
            if (!user.anonymous && user.username == name)
                return error_answer(409, "USERNAME_TAKEN", "That username is taken.");
        }
        // Registering from a device account keeps that account (and its
        // favourites) and makes it a real one.
        User* user = call.viewer && call.viewer->anonymous ? call.viewer : nullptr;
        // push_back may move all users in memory, so the pointer is taken after it. For the same
        // reason call.viewer must not be used past this point.
        if (!user) {
            state.users.push_back({});
            user = &state.users.back();
            user->id = "usr_" + std::to_string(state.next_number++);
        }
        user->email = address;
        user->password = *password;
        user->username = name;
        user->display_name = name;
        user->anonymous = false;
        // A device account that is registered gets a new token in place of its old one. Requests
        // that still send the old token are answered with INVALID_TOKEN by route.
        user->token = "tok_" + random_hex(32);
        return json_answer(201, auth_result(*user));
    }
    if (action == "login") {
        auto email = text_field(body, "email", 1, 254, problems);
        auto password = text_field(body, "password", 1, 128, problems, false);
        if (!email)
            problems.add("email", "Required");
        if (!password)
            problems.add("password", "Required");
        if (!problems.empty())
            return problems.answer();
        // Stored addresses are compared as they are, so the ones in the fixture must be in lower
        // case to be found.
        auto address = lower_ascii(*email);
        for (auto& user : state.users) {
            // Hands out the token the account already has and makes no new one, so signing in
            // again does not end an earlier session.
            if (!user.anonymous && user.email == address && user.password == *password)
                return json_answer(200, auth_result(user));
        }
        // 400, not 401: the page reads a 401 as "your token is no longer
        // valid", which a wrong password is not.
        return error_answer(400, "INVALID_CREDENTIALS", "Wrong e-mail address or password.");
    }
    return std::nullopt;
}

FakeResponse my_lists(Call& call)
{
    if (!call.viewer)
        return sign_in_required();
    int page = paging_value(call.request, "page", 1, 10000);
    int limit = paging_value(call.request, "limit", 24, 60);
    std::vector<const Json*> list;
    // The bare path asks for the account itself. route lets through just "assets" and "favorites"
    // as a second segment, so the else branch below means favourites.
    if (call.segments.size() == 1)
        return json_answer(200, { { "user", user_record(*call.viewer) } });
    if (call.segments[1] == "assets") {
        for (auto& asset : call.state.assets) {
            // Includes the viewer's private assets and those waiting for review, which listed
            // would leave out.
            if (is_owner(call, asset))
                list.push_back(&asset);
        }
        sort_assets(list, "new");
    } else {
        // Most recently favourited first.
        auto& ids = call.state.favorites[call.viewer->id];
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            auto* asset = call.state.asset_by_id(*id);
            // A favourite may since have been deleted or made private by its owner. Such ids are
            // skipped, so the total counts what can be shown.
            if (asset && can_view(call, *asset))
                list.push_back(asset);
        }
    }
    return json_answer(200, page_of(call, list, page, limit));
}

FakeResponse home(Call& call)
{
    auto all = listed(call);
    // Sorts a copy of the pointers, so each section starts from the stored order and all stays as
    // it was.
    auto sorted = [&](const std::string& sort) {
        auto list = all;
        sort_assets(list, sort);
        return list;
    };
    std::vector<const Json*> featured, starter;
    for (auto* asset : all) {
        if ((*asset).value("isFeatured", false))
            featured.push_back(asset);
    }
    // Starters: the characters first, the most used of them first.
    starter = sorted("used");
    // The partition must be stable to keep the order by use inside both groups. Sorted as overlay
    // A, character B, overlay C, character D, the list becomes B, D, A, C, and the answer takes
    // the first six.
    std::stable_partition(starter.begin(), starter.end(), [](auto* asset) { return (*asset).value("kind", "") == "character"; });
    Json tags = Json::array();
    auto counts = tag_counts(call);
    for (size_t i = 0; i < counts.size() && i < 14; ++i)
        tags.push_back(tag_record(counts[i].first, counts[i].second));
    return json_answer(200, {
                                { "featured", summaries(call, featured, featured.size()) },
                                { "trending", summaries(call, sorted("trending"), 12) },
                                { "newest", summaries(call, sorted("new"), 12) },
                                { "mostUsed", summaries(call, sorted("used"), 12) },
                                { "starter", summaries(call, starter, 6) },
                                { "categories", category_records(call) },
                                { "popularTags", std::move(tags) },
                                { "seasonal", nullptr },
                            });
}

// A bad q, type or kind is refused, while an unknown sort falls back to trending and an unknown
// category, tag or creator just finds nothing. A type or kind that is present but empty counts as
// no filter.
FakeResponse asset_list(Call& call)
{
    auto& request = call.request;
    Problems problems;
    auto q = trimmed(request.query_value("q").value_or(""));
    if (characters(q) > 100)
        problems.add("q", "String must contain at most 100 character(s)");
    auto type = request.query_value("type");
    if (type && !type->empty() && !AssetTypes.count(*type))
        problems.add("type", "Invalid enum value");
    auto kind = request.query_value("kind");
    if (kind && !kind->empty() && !AssetKinds.count(*kind))
        problems.add("kind", "Invalid enum value");
    if (!problems.empty())
        return problems.answer();
    auto sort = request.query_value("sort").value_or("trending");
    static const std::set<std::string> sorts { "trending", "new", "popular", "liked", "used" };
    if (!sorts.count(sort))
        sort = "trending";
    auto category = request.query_value("category").value_or("");
    auto tag = request.query_value("tag").value_or("");
    auto creator = request.query_value("creator").value_or("");
    auto words = split_words(lower_ascii(q));

    std::vector<const Json*> list;
    for (auto* asset : listed(call)) {
        auto& record = *asset;
        if (!category.empty() && record.value("category", "") != category)
            continue;
        if (!tag.empty() && !contains_id(record.value("tags", std::vector<std::string>()), tag))
            continue;
        if (type && !type->empty() && record["assetType"] != *type)
            continue;
        if (kind && !kind->empty() && record.value("kind", "overlay") != *kind)
            continue;
        if (!creator.empty()) {
            // The filter names a username but the record holds an id, so the creator has to be
            // looked up first.
            auto ref = creator_ref(call, record.value("creator", ""));
            if (ref.is_null() || ref["username"] != creator)
                continue;
        }
        if (!matches_text(record, words))
            continue;
        list.push_back(asset);
    }
    sort_assets(list, sort);
    return json_answer(200, page_of(call, list, paging_value(request, "page", 1, 10000), paging_value(request, "limit", 24, 60)));
}

// Publishes an asset from a multipart request. The checks run from account to metadata to files,
// and nothing is stored and no number is used up until all of them have passed. A device account
// is told to register, with a code different from the one for not being signed in.
FakeResponse upload(Call& call)
{
    if (!call.viewer)
        return sign_in_required();
    if (call.viewer->anonymous)
        return error_answer(403, "REGISTRATION_REQUIRED", "Create an account to publish characters.");
    // The pointers gathered below point into this list, so it has to live unchanged to the end of
    // the function. When a single part is sent twice the last one counts, while frames add up in
    // the order sent.
    auto parts = call.request.parts();
    const FakePart* meta_part = nullptr;
    const FakePart* file = nullptr;
    const FakePart* thumbnail = nullptr;
    std::vector<const FakePart*> frames;
    for (auto& part : parts) {
        if (part.name == "meta")
            meta_part = &part;
        else if (part.name == "file")
            file = &part;
        else if (part.name == "thumbnail")
            thumbnail = &part;
        else if (part.name == "frames")
            frames.push_back(&part);
    }
    // A missing part gives null and unreadable JSON a discarded value. Neither is an object, so
    // one test catches both.
    auto meta = meta_part ? Json::parse(meta_part->body, nullptr, false) : Json();
    if (!meta.is_object())
        return error_answer(400, "META_REQUIRED", "The upload needs its metadata.");
    Problems problems;
    auto name = text_field(meta, "name", 1, 60, problems);
    if (!name)
        problems.add("name", "Required");
    auto description = text_field(meta, "description", 0, 500, problems);
    auto category = text_field(meta, "categorySlug", 0, 40, problems);
    auto tags = tags_field(meta, problems);
    choice_field(meta, "visibility", Visibilities, problems, false);
    choice_field(meta, "motionPreset", MotionPresets, problems, false);
    number_field(meta, "fps", 1, 60, problems, false, true);
    number_field(meta, "width", 1, 4096, problems, false, true);
    number_field(meta, "height", 1, 4096, problems, false, true);
    number_field(meta, "durationMs", 0, 600000, problems, false, true);
    if (!problems.empty())
        return problems.answer();
    if (!file && frames.empty())
        return error_answer(400, "FILE_REQUIRED", "Add a file or frames to upload.");
    if (frames.size() > MaxFrames)
        return error_answer(400, "TOO_MANY_FRAMES", "At most 60 frames.");

    // File and frames are gathered in one list so that the size and type checks run over each of
    // them in the same loop.
    std::vector<const FakePart*> pieces = frames;
    if (file)
        pieces.insert(pieces.begin(), file);
    size_t total = 0;
    for (auto* piece : pieces) {
        // Size is checked before type, so a part that is too large gets 413 whatever it contains.
        if (piece->body.size() > MaxUploadBytes)
            return error_answer(413, "FILE_TOO_LARGE", "Files can be at most 25 MB.");
        // What the create wizard uploads: a picture or a video, or frames that
        // are pictures. An SVG is taken from no one.
        auto type = sniff(piece->body);
        bool allowed = file == nullptr ? std::set<std::string> { "png", "webp", "gif", "apng" }.count(type) > 0 : !type.empty() && type != "svg";
        if (!allowed)
            return error_answer(400, "UNSUPPORTED_TYPE", "This file type is not supported.");
        total += piece->body.size();
    }

    auto& state = call.state;
    char number[16];
    // Number 1 gives "000001", hence the id "ast_up000001" and, for the name "Mochi", the slug
    // "mochi-000001". The number keeps the slugs of uploads with equal names apart.
    std::snprintf(number, sizeof number, "%06d", state.next_number++);
    std::string id = std::string("ast_up") + number;
    std::string folder = "uploads/" + id + "/";
    // Keeps the bytes under the path it returns, and that path goes into the record. file_url puts
    // /media/ in front of it and handle removes that again, so the same key finds the bytes.
    auto store = [&](const FakePart& part, const std::string& file_name) {
        state.uploads[folder + file_name] = { part.content_type, part.body };
        return folder + file_name;
    };
    Json asset = {
        { "id", id },
        { "slug", slugify(*name) + "-" + std::string(number) },
        { "name", *name },
        { "description", description.value_or("") },
        { "assetType", file ? sniff(file->body) : "frames" },
        { "kind", "overlay" },
        { "category", category ? Json(*category) : Json(nullptr) },
        { "tags", tags ? Json(*tags) : Json::array() },
        { "width", meta.value("width", 0) },
        { "height", meta.value("height", 0) },
        { "transparent", meta.value("transparent", true) },
        { "creator", call.viewer->id },
        { "visibility", meta.value("visibility", "private") },
        // Public uploads wait for a moderator; the others are usable at once.
        { "status", meta.value("visibility", "private") == "public" ? "pending_review" : "published" },
        { "motionPreset", meta.contains("motionPreset") ? meta["motionPreset"] : Json(nullptr) },
        { "fileSize", total },
        { "createdAt", now_timestamp() },
    };
    if (meta.contains("durationMs"))
        asset["durationMs"] = meta["durationMs"];
    if (file) {
        // The extension only shapes the address, as the content type comes from the uploaded part.
        // A file sent without a name is stored as "original".
        asset["file"] = store(*file, "original" + std::filesystem::path(file->filename.value_or("")).extension().string());
    } else {
        Json list = Json::array();
        // Names count from 1 with three digits, as in "frame-001.png", and follow the order in
        // which the frames were sent, which is the order they play in.
        for (size_t i = 0; i < frames.size(); ++i) {
            char frame_name[32];
            std::snprintf(frame_name, sizeof frame_name, "frame-%03zu.png", i + 1);
            list.push_back(store(*frames[i], frame_name));
        }
        // The first frame stands in as the asset's own picture. This has to be read before the
        // next line moves the list away.
        asset["file"] = list[0];
        asset["frames"] = std::move(list);
        asset["fps"] = meta.value("fps", 12);
    }
    if (thumbnail)
        asset["thumbnail"] = store(*thumbnail, "thumbnail.png");
    // Adding can move the stored assets, so the answer is built from the new last element.
    state.assets.push_back(asset);
    return json_answer(201, summary(call, state.assets.back()));
}

// Handles PATCH and DELETE. A signed-in user who is not the owner gets 403 here, while the reading
// routes answer 404 for an asset that is hidden.
FakeResponse change_asset(Call& call, Json& asset, const Json& body)
{
    if (!call.viewer)
        return sign_in_required();
    if (!is_owner(call, asset))
        return error_answer(403, "FORBIDDEN", "Only its creator can change this asset.");
    if (call.request.method == "DELETE") {
        // Copied because erase destroys the record that asset refers to. The id is still needed
        // for the lists below, and asset must not be used after the erase.
        std::string id = asset["id"];
        auto& assets = call.state.assets;
        assets.erase(std::remove_if(assets.begin(), assets.end(), [&](auto& record) { return record["id"] == id; }), assets.end());
        // Takes the id out of each user's favourites and likes, so they keep no entry for an asset
        // that is gone.
        for (auto* lists : { &call.state.favorites, &call.state.likes }) {
            for (auto& [user, ids] : *lists)
                ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        }
        return no_content();
    }
    Problems problems;
    // A field that is absent stays as it was. The values are gathered first and written after the
    // check, so a refused request changes nothing.
    auto name = text_field(body, "name", 1, 60, problems);
    auto description = text_field(body, "description", 0, 500, problems);
    auto tags = tags_field(body, problems);
    choice_field(body, "visibility", Visibilities, problems, false);
    std::optional<std::string> category;
    // Null is allowed here and means "no category". It leaves the optional empty, and the write
    // below then stores null, while a body without the key leaves the category alone.
    if (body.contains("categorySlug") && !body["categorySlug"].is_null())
        category = text_field(body, "categorySlug", 0, 40, problems);
    if (!problems.empty())
        return problems.answer();
    if (name) {
        asset["name"] = *name;
        // The translation belongs to the old name. If it stayed, text_of would go on showing it to
        // Turkish readers; without it they see the new one. The description is treated the same
        // way.
        asset.erase("nameTr");
    }
    if (description) {
        asset["description"] = *description;
        asset.erase("descriptionTr");
    }
    if (tags)
        asset["tags"] = *tags;
    if (body.contains("visibility"))
        asset["visibility"] = body["visibility"];
    if (body.contains("categorySlug"))
        asset["category"] = category ? Json(*category) : Json(nullptr);
    asset["updatedAt"] = now_timestamp();
    return json_answer(200, summary(call, asset));
}

// Expects a known action with a fitting method and an asset the caller may view; assets() checks
// all three. That is why whatever is not handled earlier can be taken as a report at the end.
FakeResponse asset_action(Call& call, Json& asset, const std::string& action, const Json& body)
{
    auto& state = call.state;
    std::string id = asset["id"];
    // A missing counter counts as 0 and the result does not go below 0, whatever count the fixture
    // gave the record.
    auto bump = [&](const char* key, int by) { asset[key] = std::max(0, asset.value(key, 0) + by); };
    if (action == "favorite" || action == "like") {
        if (!call.viewer)
            return sign_in_required();
        // Only POST and DELETE get this far for these two actions, so anything but POST means
        // taking the mark away.
        bool on = call.request.method == "POST";
        auto& ids = (action == "favorite" ? state.favorites : state.likes)[call.viewer->id];
        bool was = contains_id(ids, id);
        const char* counter = action == "favorite" ? "favoritesCount" : "likesCount";
        // Counts only a real change. A second POST, or a DELETE without a mark, leaves the list
        // and the counter alone and still answers 200 with the current state.
        if (on && !was) {
            ids.push_back(id);
            bump(counter, 1);
        } else if (!on && was) {
            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
            bump(counter, -1);
        }
        if (action == "favorite")
            return json_answer(200, { { "favorited", on }, { "favoritesCount", asset["favoritesCount"] } });
        return json_answer(200, { { "liked", on }, { "likesCount", asset["likesCount"] } });
    }
    Problems problems;
    if (action == "use") {
        choice_field(body, "action", { "add", "remove" }, problems, true);
        text_field(body, "source", 0, 32, problems);
        number_field(body, "durationMs", 0, 2592000000.0, problems, false, true);
        if (!problems.empty())
            return problems.answer();
        // Works without signing in. "remove" is accepted but does not lower the counter, which
        // counts how often an asset was added and not where it is in use now.
        if (body["action"] == "add")
            bump("usesCount", 1);
        return json_answer(200, { { "ok", true } });
    }
    if (action == "share") {
        choice_field(body, "channel", ShareChannels, problems, true);
        if (!problems.empty())
            return problems.answer();
        bump("sharesCount", 1);
        return json_answer(200, { { "ok", true }, { "sharesCount", asset["sharesCount"] } });
    }
    // report
    if (!call.viewer)
        return sign_in_required();
    choice_field(body, "reason", ReportReasons, problems, true);
    text_field(body, "details", 0, 2000, problems);
    if (!problems.empty())
        return problems.answer();
    // The report itself is not kept; the answer just carries a fresh id.
    return json_answer(201, { { "ok", true }, { "id", "rep_" + std::to_string(state.next_number++) } });
}

// Sorts requests by the number of segments and the method: one for the collection, two for a
// single asset, three for an action on it. Reading accepts a slug or an id, while changes and the
// actions of asset_action accept an id alone.
std::optional<FakeResponse> assets(Call& call, const Json& body)
{
    auto& segments = call.segments;
    auto& method = call.request.method;
    if (segments.size() == 1) {
        if (method == "GET")
            return asset_list(call);
        if (method == "POST")
            return upload(call);
        return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed");
    }
    // May be null. Each branch below tests it or looks the asset up again before using it.
    Json* asset = call.state.asset_by_slug_or_id(segments[1]);
    if (segments.size() == 2 && method == "GET") {
        if (!asset || !can_view(call, *asset))
            return asset_not_found();
        (*asset)["viewsCount"] = asset->value("viewsCount", 0) + 1;
        // The view was counted just above, so the answer already includes it.
        return json_answer(200, detail(call, *asset));
    }
    if (segments.size() == 2 && (method == "PATCH" || method == "DELETE")) {
        // Looked up again by id, so a change sent to a slug is answered with 404.
        asset = call.state.asset_by_id(segments[1]);
        if (!asset)
            return asset_not_found();
        return change_asset(call, *asset, body);
    }
    if (segments.size() != 3)
        return std::nullopt;
    auto& action = segments[2];
    if (action == "recommended" && method == "GET") {
        if (!asset || !can_view(call, *asset))
            return asset_not_found();
        // Assets of the same category come first and the rest fill up the list. Each group is
        // sorted on its own, so a popular asset of another category cannot move ahead of a related
        // one.
        std::vector<const Json*> same, others;
        for (auto* other : listed(call)) {
            if ((*other)["id"] == (*asset)["id"])
                continue;
            ((*other).value("category", "") == asset->value("category", "") ? same : others).push_back(other);
        }
        sort_assets(same, "trending");
        sort_assets(others, "trending");
        same.insert(same.end(), others.begin(), others.end());
        return json_answer(200, { { "items", summaries(call, same, 12) } });
    }
    static const std::set<std::string> toggles { "favorite", "like" };
    static const std::set<std::string> posts { "use", "share", "report" };
    bool allowed = (toggles.count(action) && (method == "POST" || method == "DELETE")) || (posts.count(action) && method == "POST");
    // An unknown action is no route and ends as 404. A known one with the wrong method gets 405,
    // so this test has to come before the one on allowed.
    if (!toggles.count(action) && !posts.count(action))
        return std::nullopt;
    if (!allowed)
        return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed");
    asset = call.state.asset_by_id(segments[1]);
    if (!asset || !can_view(call, *asset))
        return asset_not_found();
    return asset_action(call, *asset, action, body);
}

// GIFs are paged by offset and not by page number. The total is that of the whole list, and an
// offset past its end gives no items.
FakeResponse gif_list(Call& call, const std::vector<const Json*>& list)
{
    int offset = offset_value(call.request);
    int limit = paging_value(call.request, "limit", 24, 50);
    Json items = Json::array();
    for (size_t i = static_cast<size_t>(offset); i < list.size() && items.size() < static_cast<size_t>(limit); ++i)
        items.push_back(gif_record(call, *list[i]));
    return json_answer(200, { { "items", std::move(items) }, { "total", list.size() }, { "offset", offset } });
}

std::optional<FakeResponse> gifs(Call& call)
{
    auto& segments = call.segments;
    auto& method = call.request.method;
    std::vector<const Json*> all;
    for (auto& gif : call.state.fixture["gifs"])
        all.push_back(&gif);
    // The fixed names are tested before the ids below, since "/gifs/status" and "/gifs/ID" have
    // the same shape.
    if (segments.size() == 2 && segments[1] == "status" && method == "GET")
        return json_answer(200, { { "enabled", true } });
    if (segments.size() == 2 && segments[1] == "trending" && method == "GET")
        return gif_list(call, all);
    if (segments.size() == 2 && segments[1] == "search" && method == "GET") {
        auto q = lower_ascii(trimmed(call.request.query_value("q").value_or("")));
        if (q.empty())
            return error_answer(400, "VALIDATION_ERROR", "q: Required", { { "q", "Required" } });
        // "g" GIFs for every rating; "pg" ones only when the request allows them.
        auto rating = call.request.query_value("rating").value_or("g");
        auto words = split_words(q);
        std::vector<const Json*> found;
        for (auto* gif : all) {
            // dump gives text for a value of any type, so a username that is null does not throw
            // as get would. For a string it adds quotes, which do not disturb a search for a part
            // of it.
            auto title = lower_ascii((*gif)["title"].get<std::string>() + " " + (*gif)["username"].dump());
            // Without a rating in the request "g" is assumed. Any other value lets all GIFs
            // through, whatever their own rating.
            bool allowed = (*gif)["rating"] == "g" || rating != "g";
            if (allowed && std::all_of(words.begin(), words.end(), [&](auto& word) { return title.find(word) != std::string::npos; }))
                found.push_back(gif);
        }
        return gif_list(call, found);
    }
    if (segments.size() >= 2 && segments.size() <= 3) {
        const Json* gif = nullptr;
        for (auto* candidate : all) {
            if ((*candidate)["id"] == segments[1])
                gif = candidate;
        }
        bool is_use = segments.size() == 3 && segments[2] == "use";
        if (segments.size() == 3 && !is_use)
            return std::nullopt;
        // The method is checked before the GIF, so a wrong method gets 405 even for an id that
        // does not exist.
        if (method != (is_use ? "POST" : "GET"))
            return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed");
        if (!gif)
            return error_answer(404, "NOT_FOUND", "GIF not found");
        if (is_use)
            return json_answer(200, { { "ok", true } });
        return json_answer(200, gif_record(call, *gif));
    }
    return std::nullopt;
}

std::optional<FakeResponse> scenes(Call& call, const Json& body)
{
    auto& segments = call.segments;
    auto& method = call.request.method;
    if (segments.size() == 2 && method == "GET") {
        for (auto& scene : call.state.scenes) {
            if (scene["slug"] != segments[1])
                continue;
            bool mine = call.viewer && scene.value("creator", "") == call.viewer->id;
            // Leaves the loop for the 404 below, so a private scene looks to others like a missing
            // one. Unlisted scenes are shown to whoever has the slug.
            if (scene["visibility"] == "private" && !mine)
                break;
            return json_answer(200, scene_record(call, scene));
        }
        return error_answer(404, "NOT_FOUND", "Scene not found");
    }
    if (segments.size() != 1)
        return std::nullopt;
    if (method != "POST")
        return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed");
    // Any account will do, including a device account, which upload would refuse.
    if (!call.viewer)
        return sign_in_required();
    Problems problems;
    auto name = text_field(body, "name", 1, 60, problems);
    if (!name)
        problems.add("name", "Required");
    choice_field(body, "visibility", Visibilities, problems, false);
    if (!body.contains("items") || !body["items"].is_array() || body["items"].empty() || body["items"].size() > 20) {
        problems.add("items", "A scene has 1 to 20 items");
    } else {
        for (size_t i = 0; i < body["items"].size(); ++i) {
            auto& item = body["items"][i];
            // Problems name the place in the list, so the x of the first item is reported as
            // "items.0.x".
            auto at = "items." + std::to_string(i) + ".";
            if (!item.is_object()) {
                problems.add("items." + std::to_string(i), "Expected object");
                // Reading fields from something that is not an object would throw, so such an item
                // is reported once and skipped.
                continue;
            }
            Problems inner;
            if (!item.value("assetSlug", Json()).is_string() || characters(item["assetSlug"].get<std::string>()) > 80)
                problems.add(at + "assetSlug", "Expected a slug of at most 80 characters");
            // Each of the five numbers is required, with both ends of its range allowed. The null
            // default makes a missing field fail the same test as one of the wrong type.
            for (auto& [field, min, max] : std::vector<std::tuple<std::string, double, double>> {
                     { "x", 0, 1 }, { "y", 0, 1 }, { "size", 24, 2000 }, { "opacity", 0.1, 1 }, { "speed", 0.25, 4 } }) {
                if (!item.value(field, Json()).is_number() || item[field].get<double>() < min || item[field].get<double>() > max)
                    problems.add(at + field, between(min, max));
            }
            for (auto* field : { "mirror", "petMode" }) {
                if (!item.value(field, Json()).is_boolean())
                    problems.add(at + field, "Expected boolean");
            }
        }
    }
    if (!problems.empty())
        return problems.answer();
    Json scene = { { "slug", random_hex(8) }, { "name", *name }, { "visibility", body.value("visibility", "unlisted") }, { "items", Json::array() },
        { "creator", call.viewer->id }, { "createdAt", now_timestamp() } };
    // Copies the known fields one by one, so anything else the client sent in an item is dropped.
    for (auto& item : body["items"]) {
        scene["items"].push_back({ { "assetSlug", item["assetSlug"] }, { "x", item["x"] }, { "y", item["y"] }, { "size", item["size"] },
            { "opacity", item["opacity"] }, { "speed", item["speed"] }, { "mirror", item["mirror"] }, { "petMode", item["petMode"] } });
    }
    call.state.scenes.push_back(scene);
    return json_answer(201, scene_record(call, scene));
}

// Checks the token first, then the body, then the path. A body that cannot be read is therefore
// answered with 400 even when the path does not exist.
std::optional<FakeResponse> route(Call& call)
{
    auto& segments = call.segments;
    auto& method = call.request.method;
    if (segments.empty())
        return std::nullopt;
    auto& family = segments[0];

    // A token the server does not know is refused everywhere it could be
    // used, as after the server forgot a session.
    bool sends_token = call.request.header("authorization").has_value();
    // health and auth/device take no token. A client whose token was forgotten needs the device
    // call to get a new one, so that call must not be refused for the old one.
    bool takes_token = family != "health" && !(family == "auth" && segments.size() == 2 && segments[1] == "device");
    if (sends_token && takes_token && !call.viewer)
        return error_answer(401, "INVALID_TOKEN", "Your session has expired. Sign in again.");

    std::optional<Json> parsed;
    if (method == "POST" || method == "PATCH") {
        // A multipart body is not JSON. It gets an empty object here, and upload reads its parts
        // from the request.
        bool multipart = call.request.header("content-type").value_or("").find("multipart/") != std::string::npos;
        parsed = multipart ? Json::object() : parse_body(call.request);
        if (!parsed)
            return error_answer(400, "INVALID_JSON", "The body is not valid JSON.");
        // The family functions look fields up by name and rely on the body being an object.
        if (!parsed->is_object())
            return error_answer(400, "VALIDATION_ERROR", "Expected object");
    }
    // Other methods see an empty object. The conditional yields a temporary, and binding it to
    // this reference keeps it alive until route returns.
    const Json& body = parsed ? *parsed : Json::object();

    // Runs answer only when the method fits, and gives 405 otherwise. The path has been matched by
    // then, which is what sets 405 apart from the 404 at the end.
    auto only = [&](const char* wanted, auto&& answer) -> std::optional<FakeResponse> {
        if (method != wanted)
            return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed");
        return answer();
    };
    if (segments.size() == 1 && family == "health")
        return only("GET", [&] { return json_answer(200, { { "ok", true }, { "service", "kobalune-fake" } }); });
    if (segments.size() == 1 && family == "flags")
        return only("GET", [&] { return json_answer(200, { { "flags", call.state.fixture["flags"] } }); });
    // Events are accepted and dropped; nothing of them is kept in the state.
    if (segments.size() == 1 && family == "events")
        return only("POST", [&] { return FakeResponse::json(200, R"({"ok":true})"); });
    if (segments.size() == 2 && family == "auth")
        return only("POST", [&] { return accounts(call, body); });
    if (family == "me" && (segments.size() == 1 || (segments.size() == 2 && (segments[1] == "assets" || segments[1] == "favorites"))))
        return only("GET", [&] { return my_lists(call); });
    if (segments.size() == 1 && family == "home")
        return only("GET", [&] { return home(call); });
    if (family == "assets")
        return assets(call, body);
    if (segments.size() == 1 && family == "categories")
        return only("GET", [&] { return json_answer(200, { { "items", category_records(call) } }); });
    if (segments.size() == 1 && family == "tags") {
        return only("GET", [&] {
            auto q = lower_ascii(trimmed(call.request.query_value("q").value_or("")));
            int limit = paging_value(call.request, "limit", 20, 50);
            Json items = Json::array();
            for (auto& [tag, count] : tag_counts(call)) {
                // An empty q is found in any tag, so a request without one lists the most used
                // tags up to the limit.
                if (items.size() < static_cast<size_t>(limit) && lower_ascii(tag).find(q) != std::string::npos)
                    items.push_back(tag_record(tag, count));
            }
            return json_answer(200, { { "items", std::move(items) } });
        });
    }
    if (segments.size() == 2 && family == "search" && segments[1] == "suggest") {
        return only("GET", [&] {
            auto q = lower_ascii(trimmed(call.request.query_value("q").value_or("")));
            Json assets = Json::array(), tags = Json::array(), creators = Json::array();
            // An empty q gives three empty lists. Otherwise assets have to match each word, while
            // tags and usernames have to contain the whole of q. Creators come from registered
            // accounts and not from the fixture's creators.
            if (!q.empty()) {
                auto list = listed(call);
                sort_assets(list, "trending");
                auto words = split_words(q);
                for (auto* asset : list) {
                    if (assets.size() < 6 && matches_text(*asset, words))
                        assets.push_back(summary(call, *asset));
                }
                for (auto& [tag, count] : tag_counts(call)) {
                    if (tags.size() < 5 && lower_ascii(tag).find(q) != std::string::npos)
                        tags.push_back(tag_record(tag, count));
                }
                for (auto& user : call.state.users) {
                    if (!user.anonymous && user.username.find(q) != std::string::npos)
                        creators.push_back(creator_ref(call, user.id));
                }
            }
            return json_answer(200, { { "assets", std::move(assets) }, { "tags", std::move(tags) }, { "creators", std::move(creators) } });
        });
    }
    if (family == "gifs")
        return gifs(call);
    if (family == "scenes")
        return scenes(call, body);
    return std::nullopt;
}

// Splits before it decodes, so an encoded slash stays inside its segment. Empty pieces are
// dropped: "/assets//x/" gives "assets" and "x".
std::vector<std::string> split_path(std::string_view path)
{
    std::vector<std::string> segments;
    while (!path.empty()) {
        auto end = path.find('/');
        auto piece = path.substr(0, end);
        if (!piece.empty())
            segments.push_back(percent_decode(piece));
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    }
    return segments;
}

} // namespace

std::filesystem::path FakeProductApi::default_fixture_dir()
{
    return KOBALUNE_FAKE_SERVER_FIXTURES;
}

std::filesystem::path FakeProductApi::default_seed_dir()
{
    return KOBALUNE_SEED_SOURCE_DIR;
}

// Loads the fixture at once, so the object can answer requests as soon as it exists. base_url
// should not end in a slash, because file_url and the other addresses add their own.
FakeProductApi::FakeProductApi(std::filesystem::path fixture_dir, std::filesystem::path seed_dir, std::string base_url)
    : m_fixture_dir(std::move(fixture_dir))
    , m_seed_dir(std::move(seed_dir))
    , m_base_url(std::move(base_url))
    , m_state(std::make_unique<State>())
{
    reset();
}

// Defined here because destroying the unique_ptr needs the complete State, which is defined in
// this file.
FakeProductApi::~FakeProductApi() = default;

// Reads and parses the fixture before it takes the lock, then replaces the records in one go, so a
// request sees either the old state or the new one. Tokens and uploads handed out since the last
// reset stop working.
void FakeProductApi::reset()
{
    auto text = read_file(m_fixture_dir / "fixture.json");
    // Character definitions name their artwork by the server's own address.
    for (size_t at = text.find("{base}"); at != std::string::npos; at = text.find("{base}", at))
        text.replace(at, 6, m_base_url);
    auto fixture = Json::parse(text, nullptr, false);
    // Without its fixture the server has nothing to answer with, so the process ends here with the
    // path in the message.
    if (fixture.is_discarded() || !fixture.is_object()) {
        std::fprintf(stderr, "fake server: cannot read %s\n", (m_fixture_dir / "fixture.json").c_str());
        std::abort();
    }
    std::lock_guard lock(m_state->mutex);
    auto& state = *m_state;
    state.assets.clear();
    for (auto& asset : fixture["assets"]) {
        Json record = asset;
        std::string file = record.value("file", "");
        // "seed/cat.svg" loses the 5 characters of "seed/" and is looked up in the seed folder;
        // any other name belongs to the fixture's media folder. handle finds the files in the same
        // two places.
        auto on_disk = file.rfind("seed/", 0) == 0 ? m_seed_dir / file.substr(5) : m_fixture_dir / "media" / file;
        std::error_code failure;
        // With an error code a missing file does not throw. Its asset is loaded all the same, with
        // a size of 0.
        auto size = std::filesystem::file_size(on_disk, failure);
        record["fileSize"] = failure ? 0 : size;
        state.assets.push_back(std::move(record));
    }
    state.users.clear();
    for (auto& user : fixture["users"]) {
        // Filled by position, so the order must follow the fields of User. The empty text is the
        // install id and the false marks the account as not anonymous.
        state.users.push_back({ user["id"], user["email"].get<std::string>(), user["password"], user["username"], user["displayName"], user["token"], "", false,
            user.value("verified", false) });
    }
    state.favorites.clear();
    state.likes.clear();
    for (auto& [user, ids] : fixture["favorites"].items())
        state.favorites[user] = ids.get<std::vector<std::string>>();
    for (auto& [user, ids] : fixture["likes"].items())
        state.likes[user] = ids.get<std::vector<std::string>>();
    state.scenes.assign(fixture["scenes"].begin(), fixture["scenes"].end());
    state.uploads.clear();
    state.next_number = 1;
    // Moved last, since the loops above still read from the local copy.
    state.fixture = std::move(fixture);
}

// The lock is held until the answer is built, so requests run one after another and the pointers
// in a Call are not disturbed by another thread.
std::optional<FakeResponse> FakeProductApi::handle(const FakeRequest& request)
{
    std::lock_guard lock(m_state->mutex);
    auto& state = *m_state;
    const std::string& path = request.path;

    // Artwork: the fixture's files and uploads under /media, the built-in
    // catalog under /seed.
    for (auto [prefix, folder] : { std::pair { std::string_view("/media/"), m_fixture_dir / "media" }, std::pair { std::string_view("/seed/"), m_seed_dir } }) {
        if (path.rfind(prefix, 0) != 0 || (request.method != "GET" && request.method != "HEAD"))
            continue;
        auto relative = percent_decode(std::string_view(path).substr(prefix.size()));
        FakeResponse response;
        // Uploads are found by exact key in memory and come before files on disk. The checks on
        // the path below concern the file system and are not needed for them.
        if (prefix == "/media/" && state.uploads.count(relative)) {
            auto& upload = state.uploads[relative];
            response.headers.emplace_back("Content-Type", upload.content_type);
            response.body = upload.bytes;
            return response;
        }
        // Tested after decoding, so an encoded ".." is seen too. A leading slash is refused
        // because joining a folder with an absolute path gives just the absolute path.
        if (relative.empty() || relative.find("..") != std::string::npos || relative.front() == '/')
            return error_answer(404, "NOT_FOUND", "No such file");
        auto file = folder / relative;
        if (!std::filesystem::is_regular_file(file))
            return error_answer(404, "NOT_FOUND", "No such file");
        response.headers.emplace_back("Content-Type", content_type_for(file));
        response.body = read_file(file);
        return response;
    }

    if (path != ApiPrefix && path.rfind(std::string(ApiPrefix) + "/", 0) != 0)
        return std::nullopt;
    // Filled in the order of Call's fields. Only the exact header value "en" selects English, and
    // the viewer starts as null.
    Call call { request, state, m_base_url, request.header("x-kobalune-locale").value_or("tr") == "en" ? "en" : "tr", nullptr,
        split_path(std::string_view(path).substr(ApiPrefix.size())) };
    auto authorization = request.header("authorization").value_or("");
    // 7 is the length of "Bearer ". An unknown token leaves the viewer null, and route decides
    // whether that is an error.
    if (authorization.rfind("Bearer ", 0) == 0)
        call.viewer = state.user_by_token(authorization.substr(7));
    std::optional<FakeResponse> answer;
    try {
        // A value of an unexpected type makes the JSON library throw from deep inside a route.
        // Caught here, it becomes a 400 for this request and does not reach the server.
        answer = route(call);
    } catch (const nlohmann::json::exception& failure) {
        return error_answer(400, "VALIDATION_ERROR", failure.what());
    }
    if (!answer)
        return error_answer(404, "NOT_FOUND", "No such route");
    return answer;
}

// Both callbacks hold a reference to api, so it has to outlive the server's use of them.
void serve_product_api(FakeServer& server, FakeProductApi& api)
{
    server.set_handler([&api](const FakeRequest& request) { return api.handle(request); });
    server.enable_control_surface([&api] { api.reset(); });
}

} // namespace kobalune::testing
