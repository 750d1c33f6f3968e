// The fake product server's contract, as the library page and the
// end-to-end tests rely on it: one test per route family, CORS, and the
// control surface. Requests go over real HTTP, like the page's.

#include "base/http.h"
#include "base/sniff.h"
#include "fake_product_api.h"
#include "fake_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace kobalune {
namespace {

using nlohmann::json;
using testing::FakeProductApi;
using testing::FakeServer;

// Sent as the Origin header by the CORS test, which expects the same text back in the allow-origin
// header.
constexpr const char* PageOrigin = "kobalune-app://localhost";
// Fixed, so that repeated device sign-ins within a test reach the same account. It has to be a
// well-formed UUID, because the device route answers 400 to anything like "not-a-uuid".
constexpr const char* InstallId = "123e4567-e89b-12d3-a456-426614174000";

// GoogleTest builds a new fixture object for each test, so likes, uploads and scripted answers
// made in one test do not reach the next.
class FakeProductServer : public ::testing::Test {
protected:
    // The API takes the server's URL while it is being built, because the asset links it returns
    // are absolute. Its routes are attached only once both objects exist.
    FakeProductServer()
        : m_api(FakeProductApi::default_fixture_dir(), FakeProductApi::default_seed_dir(), m_server.url())
    {
        testing::serve_product_api(m_server, m_api);
    }

    // Keeps the parsed body beside the whole response, so a test can check JSON fields as well as
    // exact bytes and headers. A status of 0 means that no HTTP answer arrived.
    struct Answer {
        long status { 0 };
        json body;
        HttpResponse raw;
    };

    // Sends one request to a path on the fake server. A null body means no body and no
    // Content-Type, and an empty token means no Authorization header, which is how the tests act
    // as a signed-out visitor.
    Answer call(const std::string& method, const std::string& path, const json& body = nullptr, const std::string& token = "",
        std::vector<std::pair<std::string, std::string>> headers = {})
    {
        HttpRequest request;
        request.method = method;
        request.url = m_server.url() + path;
        request.timeout = std::chrono::seconds(10);
        request.headers = std::move(headers);
        if (!token.empty())
            request.headers.emplace_back("Authorization", "Bearer " + token);
        if (!body.is_null()) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = body.dump();
        }
        auto response = http_request(request);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // good response.
        EXPECT_FALSE(response.is_error()) << method << " " << path << ": " << response.error().message;
        // EXPECT does not leave the function, so this return keeps the failed response from being
        // dereferenced below.
        if (response.is_error())
            return {};
        // With exceptions turned off, a body that is not JSON, such as the empty one of a 204 or
        // the plain text "down", becomes a discarded value instead of throwing. Such answers are
        // checked through raw or status.
        Answer answer { response->status, json::parse(response->body, nullptr, false), *response };
        return answer;
    }

    // Shortcut for routes below /api/v1. It takes no extra headers, so tests that need an Origin
    // or a locale use call with the full path.
    Answer api(const std::string& method, const std::string& path, const json& body = nullptr, const std::string& token = "")
    {
        return call(method, "/api/v1" + path, body, token);
    }

    // Signs in the fixed install and returns its token. Calling it twice in a test gives the same
    // account, not a second user. If the answer has no token the result is empty, and later calls
    // then go out unauthenticated.
    std::string device_token()
    {
        auto answer = api("POST", "/auth/device", { { "installId", InstallId }, { "platform", "linux" }, { "appVersion", "0.1.0" } });
        return answer.body.value("token", "");
    }

    // Keeps the order of the items, so comparing the result with a list checks the sorting as well
    // as the contents.
    static std::vector<std::string> slugs(const json& items)
    {
        std::vector<std::string> out;
        for (auto& item : items)
            out.push_back(item["slug"]);
        return out;
    }

    // Must stay declared before m_api: members are built in declaration order, and m_api's
    // initializer calls m_server.url().
    FakeServer m_server;
    FakeProductApi m_api;
};

TEST_F(FakeProductServer, HealthFlagsAndEvents)
{
    EXPECT_EQ(api("GET", "/health").status, 200);
    auto flags = api("GET", "/flags");
    EXPECT_EQ(flags.body["flags"]["scenes_enabled"], true);
    EXPECT_EQ(flags.body["flags"]["ai_generation_enabled"], false);
    auto events = api("POST", "/events", { { "app", "desktop" }, { "events", json::array() } });
    EXPECT_EQ(events.status, 200);
    // Compares the raw text, not the parsed JSON, so even an added space would fail.
    EXPECT_EQ(events.raw.body, R"({"ok":true})") << "the analytics uploader's tests read this exact answer";
}

// Follows one account from anonymous device user to registered user, then covers login and token
// checks. The order matters, because registration uses the device token and the duplicate check
// needs the email registered just before it.
TEST_F(FakeProductServer, AccountsDeviceRegisterLoginAndMe)
{
    auto first = api("POST", "/auth/device", { { "installId", InstallId }, { "platform", "linux" }, { "appVersion", "0.1.0" } });
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body["user"]["isAnonymous"], true);
    auto again = api("POST", "/auth/device", { { "installId", InstallId }, { "platform", "linux" }, { "appVersion", "0.1.0" } });
    EXPECT_EQ(again.body["user"]["id"], first.body["user"]["id"]) << "one install, one device account";
    EXPECT_EQ(api("POST", "/auth/device", { { "installId", "not-a-uuid" }, { "platform", "linux" }, { "appVersion", "1" } }).status, 400);

    std::string device = first.body["token"];
    // All three fields are invalid at once, and the checks below find separate messages for them
    // under details, keyed by field name.
    auto bad = api("POST", "/auth/register", { { "email", "nope" }, { "password", "short" }, { "username", "x" } }, device);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["error"]["code"], "VALIDATION_ERROR");
    EXPECT_EQ(bad.body["error"]["details"]["password"], "Password must be at least 8 characters");
    EXPECT_EQ(bad.body["error"]["details"]["username"], "Username must be 3-24 characters: letters, numbers, underscore");

    auto made = api("POST", "/auth/register", { { "email", " New@Example.com " }, { "password", "long enough" }, { "username", "New_User" } }, device);
    ASSERT_EQ(made.status, 201);
    EXPECT_EQ(made.body["user"]["id"], first.body["user"]["id"]) << "registering keeps the device account";
    EXPECT_EQ(made.body["user"]["email"], "new@example.com");
    EXPECT_EQ(made.body["user"]["profile"]["username"], "new_user");
    // Uses the normalized email with a different username, so the 409 comes from the email alone.
    EXPECT_EQ(api("POST", "/auth/register", { { "email", "new@example.com" }, { "password", "long enough" }, { "username", "other" } }).status, 409);

    auto login = api("POST", "/auth/login", { { "email", "ayse@example.com" }, { "password", "kobalune-ayse" } });
    EXPECT_EQ(login.body["token"], "fixture-token-ayse");
    auto wrong = api("POST", "/auth/login", { { "email", "ayse@example.com" }, { "password", "wrong-one" } });
    EXPECT_EQ(wrong.status, 400) << "a wrong password is not an expired token";
    EXPECT_EQ(wrong.body["error"]["code"], "INVALID_CREDENTIALS");

    EXPECT_EQ(api("GET", "/me", nullptr, "fixture-token-ayse").body["user"]["profile"]["username"], "ayse_draws");
    EXPECT_EQ(api("GET", "/me").status, 401);
    // The home route answers 200 without a token, as the control surface test shows, so the 401
    // here is caused by the bad token and not by a missing sign-in.
    auto stale = api("GET", "/home", nullptr, "forgotten-token");
    EXPECT_EQ(stale.status, 401) << "an unknown token is refused";
}

TEST_F(FakeProductServer, OwnAssetsAndFavourites)
{
    auto mine = api("GET", "/me/assets?page=1&limit=60", nullptr, "fixture-token-ayse");
    auto owned = slugs(mine.body["items"]);
    EXPECT_NE(std::find(owned.begin(), owned.end(), "ayse-secret-cat"), owned.end()) << "private assets are listed to their owner";
    // The second half of the check: another creator's asset must not show up in this list.
    EXPECT_EQ(std::find(owned.begin(), owned.end(), "comet-fox"), owned.end());

    auto favourites = api("GET", "/me/favorites?page=1&limit=60", nullptr, "fixture-token-ayse");
    EXPECT_EQ(slugs(favourites.body["items"]), (std::vector<std::string> { "pimu", "cat-loaf", "comet-fox" })) << "latest first";

    // The device account starts with no favourites, so after one favourite its list must hold
    // exactly that asset.
    auto token = device_token();
    auto on = api("POST", "/assets/ast_7f3a91c2/favorite", nullptr, token);
    EXPECT_EQ(on.body["favorited"], true);
    EXPECT_EQ(slugs(api("GET", "/me/favorites", nullptr, token).body["items"]), (std::vector<std::string> { "moss-the-frog" }));
    auto off = api("DELETE", "/assets/ast_7f3a91c2/favorite", nullptr, token);
    // Compares with the count returned by the POST, so the test does not depend on the fixture's
    // starting number.
    EXPECT_EQ(off.body["favoritesCount"].get<int>(), on.body["favoritesCount"].get<int>() - 1);
    EXPECT_EQ(api("POST", "/assets/ast_7f3a91c2/favorite").status, 401);
}

// Covers paging, clamping of bad parameters, the filters and the sort orders. The total is read
// from the first answer, so assets can be added to the fixture within the limits of the two-page
// check.
TEST_F(FakeProductServer, AssetListsPageSearchAndSort)
{
    auto first = api("GET", "/assets?page=1&limit=24");
    ASSERT_EQ(first.status, 200);
    int total = first.body["total"];
    EXPECT_GE(total, 30);
    EXPECT_EQ(first.body["items"].size(), 24u);
    EXPECT_EQ(first.body["hasMore"], true);
    auto second = api("GET", "/assets?page=2&limit=24");
    // Assumes that the list fits on two pages. A total of 30 leaves 6 items here, but one above 48
    // would fill this page and set hasMore.
    EXPECT_EQ(second.body["items"].size(), static_cast<size_t>(total - 24));
    EXPECT_EQ(second.body["hasMore"], false);
    for (auto* path : { "/assets?page=1&limit=60", "/assets?page=1&limit=60&sort=new" }) {
        for (auto& item : api("GET", path).body["items"]) {
            EXPECT_EQ(item["status"], "published") << item["slug"];
            EXPECT_EQ(item["visibility"], "public") << item["slug"];
        }
    }

    // Out-of-range and unreadable numbers are corrected, not refused: limit 500 becomes 60 and
    // page "abc" becomes 1.
    auto clamped = api("GET", "/assets?limit=500&page=abc");
    EXPECT_EQ(clamped.body["limit"], 60);
    EXPECT_EQ(clamped.body["page"], 1);

    // %20 decodes to a space. The two words match in either order and in any letter case, so "FROG
    // moss" finds moss-the-frog.
    EXPECT_EQ(slugs(api("GET", "/assets?q=FROG%20moss").body["items"]), (std::vector<std::string> { "moss-the-frog" }));
    for (auto& item : api("GET", "/assets?category=animals&limit=60").body["items"])
        EXPECT_EQ(item["category"]["slug"], "animals");
    for (auto& item : api("GET", "/assets?type=frames").body["items"])
        EXPECT_EQ(item["assetType"], "frames");
    EXPECT_EQ(slugs(api("GET", "/assets?tag=kedi").body["items"]), (std::vector<std::string> { "cat-loaf" }));
    // An unknown asset type is refused, unlike a bad page or limit.
    EXPECT_EQ(api("GET", "/assets?type=jpeg").status, 400);

    auto newest = api("GET", "/assets?sort=new&limit=60").body["items"];
    // Starts at 1 because each item is compared with the one before it. The dates are compared as
    // text, which gives time order only while they share one fixed-width format.
    for (size_t i = 1; i < newest.size(); ++i)
        EXPECT_GE(newest[i - 1]["createdAt"].get<std::string>(), newest[i]["createdAt"].get<std::string>());
    auto used = api("GET", "/assets?sort=used&limit=60").body["items"];
    for (size_t i = 1; i < used.size(); ++i)
        EXPECT_GE(used[i - 1]["usesCount"].get<int>(), used[i]["usesCount"].get<int>());

    // Goes through call because the locale travels in a header. The same search without that
    // header, below, gives the Turkish name.
    auto english = call("GET", "/api/v1/assets?q=moss", nullptr, "", { { "x-kobalune-locale", "en" } });
    EXPECT_EQ(english.body["items"][0]["name"], "Moss the Frog");
    EXPECT_EQ(api("GET", "/assets?q=moss").body["items"][0]["name"], "Kurbağa Moss") << "Turkish unless asked otherwise";
}

TEST_F(FakeProductServer, AssetDetailRecommendedAndArtwork)
{
    auto frog = api("GET", "/assets/moss-the-frog");
    ASSERT_EQ(frog.status, 200);
    auto& character = frog.body["character"];
    EXPECT_EQ(character["states"].size(), 3u);
    std::string walk = character["states"]["walk"]["animation"]["src"];
    EXPECT_EQ(walk, m_server.url() + "/media/moss-walk.gif");
    // The link is absolute and call puts the server URL in front again, so that prefix is cut off
    // first.
    auto artwork = call("GET", walk.substr(m_server.url().size()));
    EXPECT_EQ(artwork.status, 200);
    EXPECT_EQ(artwork.raw.header("content-type"), "image/gif");

    EXPECT_EQ(api("GET", "/assets/ast_7f3a91c2").body["slug"], "moss-the-frog") << "an id finds the asset too";
    auto frames = api("GET", "/assets/pixel-flame").body;
    EXPECT_EQ(frames["files"].size(), 4u);
    EXPECT_EQ(frames["files"][3]["role"], "frame");
    // Sort order counts from zero, so the fourth file has 3.
    EXPECT_EQ(frames["files"][3]["sortOrder"], 3);

    auto builtin = api("GET", "/assets/pimu").body;
    // A /seed/ link marks artwork of a built-in entry. The dancing-frog check below needs the
    // opposite, and the upload artwork test uses the same mark to skip built-in files.
    EXPECT_NE(builtin["assetUrl"].get<std::string>().find("/seed/"), std::string::npos) << "the server's copy of a built-in entry";
    EXPECT_EQ(call("GET", "/seed/pimu-idle.svg").status, 200);
    auto remix = api("GET", "/assets/dancing-frog").body;
    EXPECT_EQ(remix["assetUrl"].get<std::string>().find("/seed/"), std::string::npos) << "a catalog slug with the server's own artwork";

    // A private asset answers others with the same 404 as a slug that does not exist. The owner's
    // token opens it, and an unlisted one opens without any token.
    EXPECT_EQ(api("GET", "/assets/ayse-secret-cat").status, 404) << "private to others";
    EXPECT_EQ(api("GET", "/assets/ayse-secret-cat", nullptr, "fixture-token-ayse").body["isOwner"], true);
    EXPECT_EQ(api("GET", "/assets/ayse-unlisted-star").status, 200) << "unlisted opens by link";
    auto missing = api("GET", "/assets/no-such-thing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"]["code"], "NOT_FOUND");
    // %2F decodes to a slash, so the name reads ../fixture.json. It must end in a 404, not in that
    // file's contents.
    EXPECT_EQ(call("GET", "/media/..%2Ffixture.json").status, 404);

    auto recommended = api("GET", "/assets/moss-the-frog/recommended").body["items"];
    ASSERT_FALSE(recommended.empty());
    EXPECT_EQ(recommended[0]["category"]["slug"], "animals") << "same category first";
    for (auto& item : recommended)
        EXPECT_NE(item["slug"], "moss-the-frog");
}

// The assets are what creators can upload (pictures, animations, frame
// sequences and videos), each file of the kind its record says, with one
// community SVG left to show that the program refuses it.
TEST_F(FakeProductServer, ArtworkIsWhatUploadsCanBe)
{
    // Downloads a file and names its type from its bytes, not from its Content-Type header.
    // Unknown bytes give "none", which matches no expected kind and so fails the caller's check.
    auto kind_of = [&](const std::string& url) {
        auto answer = call("GET", url.substr(m_server.url().size()));
        EXPECT_EQ(answer.status, 200) << url;
        return std::string(sniff_file_type(answer.raw.body).value_or("none"));
    };
    std::vector<std::string> svgs;
    std::set<std::string> types, seen;
    // Three views of the catalog: the public list for the empty token, then each user's own
    // assets, which add private and unlisted ones.
    for (auto* token : { "", "fixture-token-ayse", "fixture-token-mert" }) {
        auto list = api("GET", std::string(*token ? "/me/assets" : "/assets") + "?page=1&limit=60", nullptr, token).body["items"];
        for (auto& item : list) {
            // An asset can appear in both the public list and its owner's list. insert reports
            // false for a slug seen before, so it is checked and counted once.
            if (!seen.insert(item["slug"].get<std::string>()).second)
                continue;
            // The detail request carries the token that listed the asset, since a private one
            // would otherwise give 404.
            auto asset = api("GET", "/assets/" + item["slug"].get<std::string>(), nullptr, token).body;
            std::string type = asset["assetType"];
            bool builtin = asset["assetUrl"].get<std::string>().find("/seed/") != std::string::npos;
            // A preset adds a suffix, so a still picture with a motion preset is recorded as
            // "png+motion", apart from a plain "png".
            types.insert(type + (asset["motionPreset"].is_string() ? "+motion" : ""));
            if (type == "svg" && !builtin)
                svgs.push_back(asset["slug"]);
            // Built-in entries may be SVG and are not uploads, so their files are not sniffed.
            // They still count towards seen and types.
            if (builtin)
                continue;
            for (auto& file : asset["files"]) {
                auto kind = kind_of(file["url"]);
                // "frames" names a sequence and not a file format, so its files are held to the
                // picture kinds. For other types the sniffed kind must equal the asset type.
                if (type == "frames")
                    EXPECT_TRUE(kind == "png" || kind == "webp" || kind == "gif") << asset["slug"] << ": " << kind;
                else
                    EXPECT_EQ(kind, type) << asset["slug"];
            }
            if (!asset["character"].is_object())
                continue;
            for (auto& [name, state] : asset["character"]["states"].items()) {
                auto& animation = state["animation"];
                EXPECT_NE(animation["type"], "svg") << asset["slug"] << " " << name;
                // An animation holds either a list of frames or a single src. Wrapping the single
                // one in an array lets one loop handle both.
                for (auto& file : animation.contains("frames") ? animation["frames"] : json::array({ animation["src"] })) {
                    auto kind = kind_of(file);
                    EXPECT_TRUE(kind == "gif" || kind == "png" || kind == "apng" || kind == "webp" || kind == "webm" || kind == "mp4")
                        << asset["slug"] << " " << name << ": " << kind;
                }
            }
        }
    }
    EXPECT_EQ(seen.size(), 38u) << "the listed assets and each user's own";
    // Exactly one non-built-in SVG is expected, so adding another to the fixture fails here.
    EXPECT_EQ(svgs, (std::vector<std::string> { "dancing-frog" }));
    for (auto* type : { "gif", "apng", "webp", "frames", "png+motion", "webm", "mp4" })
        EXPECT_TRUE(types.count(type)) << type;
}

// Builds multipart bodies by hand, uploads a frame sequence, then runs refused requests before the
// ones that change or remove it. The delete comes last because the earlier steps need the asset.
TEST_F(FakeProductServer, UploadRenameAndDelete)
{
    std::string boundary = "----kobalune";
    // Makes one form part with its headers, a blank line, the bytes and a closing line break. An
    // empty file name leaves out the filename attribute, which makes the part a plain field, as
    // for meta.
    auto part = [&](const std::string& name, const std::string& file, const std::string& type, const std::string& bytes) {
        std::string out = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (!file.empty())
            out += "; filename=\"" + file + "\"";
        return out + "\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n";
    };
    // The eight-byte PNG signature followed by 40 zero bytes, 48 in all. The zeros are added as a
    // counted string because a literal converted to std::string would stop at the first one.
    std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, '\0');
    // The body ends with the boundary followed by two more dashes, which marks the end of the
    // form.
    std::string body = part("meta", "", "application/json", R"({"name":"My Frames","visibility":"public","fps":8})")
        + part("frames", "frame-001.png", "image/png", png) + part("frames", "frame-002.png", "image/png", png)
        + part("thumbnail", "thumbnail.png", "image/png", png) + "--" + boundary + "--\r\n";

    HttpRequest request;
    request.method = "POST";
    request.url = m_server.url() + "/api/v1/assets";
    request.headers = { { "Content-Type", "multipart/form-data; boundary=" + boundary }, { "Authorization", "Bearer fixture-token-ayse" } };
    request.body = body;
    auto response = http_request(request);
    ASSERT_FALSE(response.is_error());
    ASSERT_EQ(response->status, 201) << response->body;
    auto created = json::parse(response->body);
    EXPECT_EQ(created["assetType"], "frames");
    EXPECT_EQ(created["status"], "pending_review") << "public uploads wait for review";
    std::string id = created["id"];
    // Two frames were sent, so two files are expected: the thumbnail is not one of them. The owner
    // can open the asset while it still waits for review.
    EXPECT_EQ(api("GET", "/assets/" + id, nullptr, "fixture-token-ayse").body["files"].size(), 2u);
    EXPECT_EQ(call("GET", created["thumbnailUrl"].get<std::string>().substr(m_server.url().size())).raw.body, png);

    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)";
    // Copies the first request to keep its URL, token and Content-Type. The new body must
    // therefore use the same boundary.
    HttpRequest drawing = request;
    drawing.body = part("meta", "", "application/json", R"({"name":"Drawing","visibility":"private"})") + part("file", "drawing.svg", "image/svg+xml", svg)
        + "--" + boundary + "--\r\n";
    auto refused = http_request(drawing);
    ASSERT_FALSE(refused.is_error());
    EXPECT_EQ(refused->status, 400) << "an SVG is no upload";
    EXPECT_NE(refused->body.find("UNSUPPORTED_TYPE"), std::string::npos) << refused->body;

    // Index 1 is the Authorization header in the list set above, so reordering that list would
    // break this step. The body is still the valid frame upload, which leaves the account as the
    // reason for the 403.
    request.headers[1].second = "Bearer " + device_token();
    EXPECT_EQ(http_request(request)->status, 403) << "device accounts do not publish";

    // Another user gets 403, and a name of spaces alone gets 400. The owner's " Renamed " is then
    // stored trimmed.
    EXPECT_EQ(api("PATCH", "/assets/" + id, { { "name", "Renamed" } }, "fixture-token-mert").status, 403);
    EXPECT_EQ(api("PATCH", "/assets/" + id, { { "name", "   " } }, "fixture-token-ayse").status, 400);
    EXPECT_EQ(api("PATCH", "/assets/" + id, { { "name", " Renamed " } }, "fixture-token-ayse").body["name"], "Renamed");
    EXPECT_EQ(api("DELETE", "/assets/" + id, nullptr, "fixture-token-ayse").status, 204);
    EXPECT_EQ(api("GET", "/assets/" + id, nullptr, "fixture-token-ayse").status, 404);
}

// Counts are compared with a snapshot taken first, so most checks do not depend on the fixture's
// numbers. Liking and reporting need a token, while uses and shares are accepted without one.
TEST_F(FakeProductServer, LikesUsesSharesAndReports)
{
    auto token = device_token();
    auto before = api("GET", "/assets/comet-fox").body;
    auto liked = api("POST", "/assets/ast_2b8e0d41/like", nullptr, token).body;
    EXPECT_EQ(liked["liked"], true);
    EXPECT_EQ(liked["likesCount"], before["likesCount"].get<int>() + 1);
    // The repeated like must return the same count as the first, so likes are kept per account and
    // not simply added up.
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/like", nullptr, token).body["likesCount"], liked["likesCount"]) << "liking twice counts once";
    EXPECT_EQ(api("DELETE", "/assets/ast_2b8e0d41/like", nullptr, token).body["liked"], false);

    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/use", { { "action", "add" }, { "source", "scene" } }).status, 200);
    EXPECT_EQ(api("GET", "/assets/comet-fox").body["usesCount"], before["usesCount"].get<int>() + 1);
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/use", { { "action", "launch" } }).status, 400);

    // The exact 1 relies on the fixture giving this asset no shares, unlike the relative checks
    // above.
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/share", { { "channel", "reddit" } }).body["sharesCount"], 1);
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/share", { { "channel", "fax" } }).status, 400);

    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/report", { { "reason", "spam" } }, token).status, 201);
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/report", { { "reason", "boring" } }, token).status, 400);
    // The reason is a valid one, so the 400 can only come from the 2001 characters of details.
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/report", { { "reason", "spam" }, { "details", std::string(2001, 'x') } }, token).status, 400);
    EXPECT_EQ(api("POST", "/assets/ast_2b8e0d41/report", { { "reason", "spam" } }).status, 401);
    EXPECT_EQ(api("POST", "/assets/nothing/like", nullptr, token).status, 404);
}

TEST_F(FakeProductServer, CategoriesTagsAndSuggestions)
{
    auto categories = api("GET", "/categories").body["items"];
    ASSERT_EQ(categories.size(), 16u);
    int counted = 0;
    for (auto& category : categories)
        counted += category["assetCount"].get<int>();
    // Total counts the whole list, not one page. An asset missing from the categories would make
    // the sum too small, and one counted twice would make it too large.
    EXPECT_EQ(counted, api("GET", "/assets").body["total"]) << "every listed asset is in one category";
    EXPECT_EQ(categories[0]["sortOrder"], 0);
    EXPECT_EQ(categories[0]["name"], "Sezonluk");

    auto tags = api("GET", "/tags?q=pi&limit=20").body["items"];
    ASSERT_FALSE(tags.empty());
    for (auto& tag : tags)
        EXPECT_NE(tag["name"].get<std::string>().find("pi"), std::string::npos);

    auto suggest = api("GET", "/search/suggest?q=frog").body;
    // Checks the order too: moss-the-frog has to come before dancing-frog.
    EXPECT_EQ(slugs(suggest["assets"]), (std::vector<std::string> { "moss-the-frog", "dancing-frog" }));
    EXPECT_EQ(suggest["tags"][0]["name"], "frog");
    EXPECT_TRUE(suggest["creators"].is_array());
}

TEST_F(FakeProductServer, GifStatusSearchTrendingAndUses)
{
    EXPECT_EQ(api("GET", "/gifs/status").body["enabled"], true);
    auto trending = api("GET", "/gifs/trending?offset=0&limit=4").body;
    EXPECT_EQ(trending["items"].size(), 4u);
    EXPECT_EQ(trending["total"], 10);
    // With ten entries in total, offset 8 leaves two, so the page is shorter than its limit of 4.
    auto rest = api("GET", "/gifs/trending?offset=8&limit=4").body;
    EXPECT_EQ(rest["items"].size(), 2u);

    auto dance = api("GET", "/gifs/search?q=dance&offset=0&limit=24&rating=pg").body["items"];
    ASSERT_EQ(dance.size(), 1u);
    EXPECT_EQ(dance[0]["title"], "Happy Dance GIF by Kobalune");
    EXPECT_EQ(api("GET", "/gifs/search?q=mind&rating=g").body["items"].size(), 0u) << "a pg GIF is not given for rating g";
    // An empty search is an error, not a request for everything.
    EXPECT_EQ(api("GET", "/gifs/search?q=").status, 400);

    auto hello = api("GET", "/gifs/ICOgUNjpvO0PC").body;
    EXPECT_EQ(hello["width"], 0) << "the fixture keeps a GIF without a size";
    EXPECT_TRUE(hello["mp4Url"].is_string());
    // The counterpart of the entry above: a GIF without a video carries an explicit null.
    EXPECT_TRUE(api("GET", "/gifs/Ju7l5y9osyymQ").body["mp4Url"].is_null());
    EXPECT_EQ(api("GET", "/gifs/none").status, 404);
    EXPECT_EQ(api("POST", "/gifs/ICOgUNjpvO0PC/use", { { "action", "add" } }).status, 200);
}

TEST_F(FakeProductServer, ScenesLoadAndSave)
{
    auto cozy = api("GET", "/scenes/cozy-desk").body;
    EXPECT_EQ(cozy["name"], "Cozy desk");
    EXPECT_EQ(cozy["items"].size(), 3u);
    EXPECT_GT(api("GET", "/scenes/overfull-party").body["items"].size(), 20u) << "kept to test the page's item cap";
    EXPECT_EQ(api("GET", "/scenes/nope").status, 404);

    // A braced list of name and value pairs becomes a JSON object, which stands for one placed
    // item here.
    json item = { { "assetSlug", "pimu" }, { "x", 0.5 }, { "y", 0.25 }, { "size", 180 }, { "opacity", 1 }, { "speed", 1 }, { "mirror", false }, { "petMode", true } };
    json scene = { { "name", " My desk " }, { "items", json::array({ item }) } };
    EXPECT_EQ(api("POST", "/scenes", scene).status, 401);
    auto saved = api("POST", "/scenes", scene, device_token());
    ASSERT_EQ(saved.status, 201);
    EXPECT_EQ(saved.body["name"], "My desk");
    EXPECT_EQ(saved.body["visibility"], "unlisted");
    std::string slug = saved.body["slug"];
    // The item must come back with the same keys and values, and without a token, since a saved
    // scene is unlisted and not private.
    EXPECT_EQ(api("GET", "/scenes/" + slug).body["items"][0], item);

    json crowded = scene;
    crowded["items"] = json::array();
    // Twenty-one valid items, so only their number can cause the refusal. Loading has no such
    // limit, as overfull-party shows above.
    for (int i = 0; i < 21; ++i)
        crowded["items"].push_back(item);
    EXPECT_EQ(api("POST", "/scenes", crowded, device_token()).status, 400);
    json wrong = scene;
    // Only x is changed, to 1.5, so the details must name that one field by its path, with the
    // item's index counted from zero.
    wrong["items"][0]["x"] = 1.5;
    auto refused = api("POST", "/scenes", wrong, device_token());
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body["error"]["details"].contains("items.0.x"));
}

TEST_F(FakeProductServer, AnswersCorsLikeARealServer)
{
    // A browser sends such an OPTIONS request before a cross-origin POST that carries a token or
    // JSON. The page's calls work only if the answer allows its origin, method and headers.
    auto preflight = call("OPTIONS", "/api/v1/scenes", nullptr, "",
        { { "Origin", PageOrigin }, { "Access-Control-Request-Method", "POST" }, { "Access-Control-Request-Headers", "authorization,content-type" } });
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.raw.header("access-control-allow-origin"), PageOrigin);
    EXPECT_EQ(preflight.raw.header("access-control-allow-methods"), "GET, POST, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(preflight.raw.header("access-control-allow-headers"), "accept, authorization, content-type, x-kobalune-locale");

    auto failure = call("GET", "/api/v1/assets/nothing", nullptr, "", { { "Origin", PageOrigin } });
    EXPECT_EQ(failure.status, 404);
    EXPECT_EQ(failure.raw.header("access-control-allow-origin"), PageOrigin) << "errors too, or the page sees a network error";

    // Scripts the answer on the server itself, past the API, to check that the CORS headers are
    // added to such answers as well.
    m_server.answer("GET", "/api/v1/home", testing::FakeResponse::json(503, "{}"));
    EXPECT_EQ(call("GET", "/api/v1/home", nullptr, "", { { "Origin", PageOrigin } }).raw.header("access-control-allow-origin"), PageOrigin)
        << "scripted answers too";
    EXPECT_FALSE(api("GET", "/health").raw.header("access-control-allow-origin")) << "no Origin, no CORS headers";
}

// Drives the /__control routes over HTTP: scripted answers, delays, the request log and the reset.
// The steps build on each other, since a script stays in force until it is used up or cleared.
TEST_F(FakeProductServer, ControlSurfaceScriptsRoutesAndLogsRequests)
{
    // Returns only the status: 204 when the script is accepted and 400 when it is not.
    auto script = [&](const json& answer) { return call("POST", "/__control/answers", answer).status; };
    EXPECT_EQ(script({ { "method", "GET" }, { "path", "/api/v1/gifs/status" }, { "status", 503 }, { "body", { { "error", { { "code", "GIFS_OFF" } } } } } }), 204);
    auto off = api("GET", "/gifs/status");
    EXPECT_EQ(off.status, 503);
    EXPECT_EQ(off.body["error"]["code"], "GIFS_OFF");

    // "text" sends its content as it is, where "body" sends JSON, so this answer is checked
    // through raw.
    EXPECT_EQ(script({ { "method", "GET" }, { "path", "/api/v1/home" }, { "status", 501 }, { "text", "down" }, { "once", true } }), 204);
    auto once = api("GET", "/home");
    EXPECT_EQ(once.status, 501);
    EXPECT_EQ(once.raw.body, "down");
    EXPECT_EQ(api("GET", "/home").status, 200) << "a one-off answer is used once";

    // A latency alone keeps the route's own answer.
    EXPECT_EQ(script({ { "method", "GET" }, { "path", "/api/v1/categories" }, { "latencyMs", 300 } }), 204);
    auto started = std::chrono::steady_clock::now();
    auto slow = api("GET", "/categories");
    // Only a lower bound is checked, so a slow machine cannot fail it, and the steady clock
    // ignores changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(slow.body["items"].size(), 16u);
    EXPECT_EQ(script({ { "path", "/api/v1/home" } }), 400);

    // The gifs/status script was not a one-off, so it would keep answering 503 without this.
    EXPECT_EQ(call("DELETE", "/__control/answers").status, 204);
    EXPECT_EQ(api("GET", "/gifs/status").status, 200);

    // Empties the log of the calls made so far, so that the next request is the only entry.
    EXPECT_EQ(call("DELETE", "/__control/requests").status, 204);
    call("POST", "/api/v1/assets/ast_2b8e0d41/use?x=a%20b", { { "action", "add" } }, "fixture-token-ayse", { { "x-kobalune-locale", "en" } });
    auto log = call("GET", "/__control/requests").body;
    ASSERT_EQ(log.size(), 1u) << "the control surface's own requests are not logged";
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/v1/assets/ast_2b8e0d41/use");
    // The log holds the decoded query, so a%20b reads "a b". The path is logged without the query
    // string.
    EXPECT_EQ(log[0]["query"]["x"], "a b");
    // The header was sent as "Authorization" but is looked up in lower case.
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer fixture-token-ayse");
    EXPECT_EQ(log[0]["headers"]["x-kobalune-locale"], "en");
    EXPECT_EQ(log[0]["json"]["action"], "add");

    // Leaves something for the reset to undo: a favourite by the same user whose view is checked
    // at the end.
    api("POST", "/assets/ast_2b8e0d41/favorite", nullptr, "fixture-token-mert");
    EXPECT_EQ(call("POST", "/__control/reset").status, 204);
    EXPECT_EQ(call("GET", "/__control/requests").body.size(), 0u);
    EXPECT_EQ(api("GET", "/assets/comet-fox", nullptr, "fixture-token-mert").body["isFavorited"], false) << "reset restores the fixture";
}

// Only the log matters here. The upload has no token and its status is not checked, because the
// request is recorded either way.
TEST_F(FakeProductServer, ControlSurfaceLogsMultipartParts)
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_server.url() + "/api/v1/assets";
    request.headers = { { "Content-Type", "multipart/form-data; boundary=xyz" } };
    request.body = "--xyz\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{\"name\":\"A\"}\r\n"
                   "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.gif\"\r\nContent-Type: image/gif\r\n\r\nGIF89a\r\n--xyz--\r\n";
    ASSERT_FALSE(http_request(request).is_error());
    // Index 0 is safe to use because the upload is the only logged request in this test.
    auto parts = call("GET", "/__control/requests").body[0]["parts"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["name"], "meta");
    EXPECT_EQ(parts[0]["text"], "{\"name\":\"A\"}");
    EXPECT_EQ(parts[1]["filename"], "a.gif");
    EXPECT_EQ(parts[1]["contentType"], "image/gif");
    // "GIF89a" is six bytes. The line break before the next boundary belongs to the form and is
    // not counted.
    EXPECT_EQ(parts[1]["size"], 6);
}

} // namespace
} // namespace kobalune
