// Character definitions: the one-state builder, the readers the backend
// uses, file-reference normalisation, and the built-in catalog.

#include "model/character.h"
#include "assets/localize.h"
#include "assets/seed_catalog.h"
#include "base/fs.h"
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace kobalune {
namespace {

using testing::TempDir;

Json parse(std::string_view text)
{
    return Json::parse(text);
}

// Leaves the other fields of the source at their defaults. A width and height of 0 count as no
// usable size, which the base size cases rely on to reach 200 x 200.
OverlaySource source_with(Json character, double width = 0, double height = 0)
{
    OverlaySource source;
    source.character = std::move(character);
    source.width = width;
    source.height = height;
    return source;
}

// The folder must be made first, because an ofstream does not create missing folders: the open
// would fail and the text would be lost without an error.
void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(CharacterDefinition, AnimationTypeIsExactAndCaseSensitive)
{
    // Four spellings have a mapping of their own and everything else falls back to image. So "MP4"
    // and "SVG" are images, because the match is on exact lower-case text, and so is "video",
    // which is a result and not an asset type.
    const std::pair<const char*, const char*> cases[] = {
        { "mp4", "video" },
        { "webm", "video" },
        { "svg", "svg" },
        { "frames", "frames" },
        { "gif", "image" },
        { "png", "image" },
        { "apng", "image" },
        { "webp", "image" },
        { "jpg", "image" },
        { "MP4", "image" },
        { "SVG", "image" },
        { "", "image" },
        { "video", "image" },
    };
    for (auto& [asset_type, animation] : cases) {
        SCOPED_TRACE(asset_type);
        EXPECT_EQ(animation_type_for(asset_type), animation);
    }
}

TEST(CharacterDefinition, OneStateDefinitions)
{
    // The height is left unset, yet the expected base size is 320 x 200, so 200 is what an unset
    // side gives.
    OneStateArtwork picture;
    picture.slug = "my-cat";
    picture.name = "My cat";
    picture.asset_type = "webm";
    picture.src = "/data/library/a.webm";
    picture.width = 320;
    EXPECT_EQ(one_state_definition(picture), parse(R"({
        "schemaVersion": 1, "id": "my-cat", "name": "My cat", "defaultState": "idle",
        "baseSize": {"width": 320, "height": 200},
        "states": {"idle": {"animation": {"type": "video", "src": "/data/library/a.webm"}, "loop": true}},
        "triggers": [], "behaviors": []})"));

    OneStateArtwork frames;
    frames.slug = "flip";
    frames.name = "Flip";
    frames.asset_type = "frames";
    frames.frames = { "/d/f1.png", "/d/f2.png" };
    frames.fps = 8;
    frames.motion = "float";
    frames.width = 64;
    frames.height = 48;
    EXPECT_EQ(one_state_definition(frames)["states"], parse(R"({"idle": {"loop": true,
        "animation": {"type": "frames", "frames": ["/d/f1.png", "/d/f2.png"], "fps": 8, "motion": "float"}}})"));
}

TEST(CharacterDefinition, BehaviorsEnabled)
{
    // The answer is true as soon as one entry of a "behaviors" array is not switched off, and only
    // the boolean false switches one off. The text "no", null, a missing "enabled" and even the
    // bare number 7 therefore count as on. A missing list, an empty one, an object in its place or
    // a root that is plain text gives false.
    const std::pair<const char*, bool> cases[] = {
        { R"({"states": {}})", false },
        { R"({"behaviors": {"type": "wander"}})", false },
        { R"({"behaviors": []})", false },
        { R"({"behaviors": [{"type": "wander", "enabled": false}]})", false },
        { R"({"behaviors": [{"type": "wander", "enabled": false}, {"type": "gravity"}]})", true },
        { R"({"behaviors": [{"type": "wander", "enabled": "no"}]})", true },
        { R"({"behaviors": [{"type": "wander", "enabled": null}]})", true },
        { R"({"behaviors": [{"type": "wander", "enabled": true}]})", true },
        { R"({"behaviors": [7]})", true },
        { R"("not a definition")", false },
    };
    for (auto& [character, expected] : cases) {
        SCOPED_TRACE(character);
        EXPECT_EQ(behaviors_enabled(source_with(parse(character))), expected);
    }
}

TEST(CharacterDefinition, BaseSizeFallsBackAsAWhole)
{
    struct Case {
        const char* character;
        double source_width;
        double source_height;
        NaturalSize expected;
    };
    // The definition's size counts only when both sides are numbers above zero; otherwise both
    // sides come from the source, and if that pair fails as well the result is 200 x 200. Sides
    // are not mixed: a width of 0 and a height of 120 on a 300 x 150 source give 300 x 150, not
    // 300 x 120, and a 50 x 0 source gives 200 x 200, not 50 x 200.
    const Case cases[] = {
        { R"({"baseSize": {"width": 120, "height": 110}})", 300, 150, { 120, 110 } },
        { R"({"baseSize": {"width": 0, "height": 120}})", 300, 150, { 300, 150 } },
        { R"({"baseSize": {"width": "120", "height": 110}})", 300, 150, { 300, 150 } },
        { R"({"baseSize": {"height": 110}})", 300, 150, { 300, 150 } },
        { R"({"baseSize": {"width": -5, "height": 110}})", 0, 0, { 200, 200 } },
        { R"({"baseSize": [120, 110]})", 300, 150, { 300, 150 } },
        { R"({})", 0, 0, { 200, 200 } },
        { R"({})", 50, 0, { 200, 200 } },
        { R"(null)", 64, 32, { 64, 32 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(base_size(source_with(parse(c.character), c.source_width, c.source_height)), c.expected);
    }
}

TEST(FileReferences, HttpPrefix)
{
    // The prefix is matched without regard to case but needs both slashes, and it has to start at
    // the first character. Leading blanks are not skipped here; resolve_asset_src trims its input,
    // so an address with blanks around it is still taken as a web address there.
    const std::pair<const char*, bool> cases[] = {
        { "http://a/b.png", true },
        { "HtTpS://a/b.png", true },
        { "https:/a", false },
        { "ftp://a/b", false },
        { " http://a", false },
        { "http", false },
        { "", false },
    };
    for (auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(has_http_prefix(text), expected);
    }
}

TEST(FileReferences, Resolve)
{
    const std::filesystem::path data = "/home/u/.local/share/app.kobalune.desktop";
    struct Case {
        std::string reference;
        Origin origin;
        std::string expected;
    };
    // The same web address of a seed file becomes a seed name for a built-in character and stays
    // as it is for another. That rewrite drops the query and fragment, encodes a blank as %20, and
    // needs the seed folder right after the host, a file name, and no two dots in a row in it. An
    // absolute path loses its leading slash and goes under seed/ when it is not below the data
    // folder, when it holds "..", or when the data folder is merely the start of a longer name, as
    // with "-other".
    const Case cases[] = {
        // Seed names in every spelling.
        { "  cat-idle.svg \n", Origin::Other, "seed/cat-idle.svg" },
        { "/cat-idle.svg", Origin::Other, "seed/cat-idle.svg" },
        { "///cat-idle.svg", Origin::Other, "seed/cat-idle.svg" },
        { "seed/cat-idle.svg", Origin::Other, "seed/cat-idle.svg" },
        { "/seed/cat-idle.svg", Origin::BuiltIn, "seed/cat-idle.svg" },
        { "seed/seed/cat-idle.svg", Origin::Other, "seed/seed/cat-idle.svg" },
        { "real/race-horse.gif", Origin::BuiltIn, "seed/real/race-horse.gif" },
        // A built-in character's web address of a seed file is the seed file.
        { "https://kobalune.app/seed/cat-idle.svg?v=2#x", Origin::BuiltIn, "seed/cat-idle.svg" },
        { "https://cdn.example/seed/cat-idle.svg", Origin::BuiltIn, "seed/cat-idle.svg" },
        { "https://cdn.example/seed/a b.svg", Origin::BuiltIn, "seed/a%20b.svg" },
        { "https://cdn.example/seed/cat-idle.svg", Origin::Other, "https://cdn.example/seed/cat-idle.svg" },
        { "https://cdn.example/seed/", Origin::BuiltIn, "https://cdn.example/seed/" },
        { "https://cdn.example/seed/a..b.svg", Origin::BuiltIn, "https://cdn.example/seed/a..b.svg" },
        { "https://cdn.example/other/seed/x.svg", Origin::BuiltIn, "https://cdn.example/other/seed/x.svg" },
        { "HTTPS://CDN.EXAMPLE/A.PNG", Origin::Other, "HTTPS://CDN.EXAMPLE/A.PNG" },
        { " https://cdn.example/a.png ", Origin::Other, "https://cdn.example/a.png" },
        // Local and inline references.
        { "C:\\Users\\me\\cat.gif", Origin::Other, "C:\\Users\\me\\cat.gif" },
        { "d:/pictures/cat.gif", Origin::Other, "d:/pictures/cat.gif" },
        { "\\\\server\\share\\cat.gif", Origin::Other, "\\\\server\\share\\cat.gif" },
        { "data:image/png;base64,iVBORw0KGgo=", Origin::Other, "data:image/png;base64,iVBORw0KGgo=" },
        { "blob:https://kobalune.app/0b1c", Origin::Other, "blob:https://kobalune.app/0b1c" },
        { "DATA:image/png,x", Origin::Other, "seed/DATA:image/png,x" },
        { "data", Origin::Other, "seed/data" },
        // Absolute paths count as local only inside the data folder.
        { data.string() + "/library/3f2a.png", Origin::Other, data.string() + "/library/3f2a.png" },
        { data.string() + "/cache/00ff00ff00ff00ff.gif", Origin::Other, data.string() + "/cache/00ff00ff00ff00ff.gif" },
        { data.string() + "/library/../../secret.png", Origin::Other, "seed/" + data.string().substr(1) + "/library/../../secret.png" },
        { data.string() + "-other/a.png", Origin::Other, "seed/" + data.string().substr(1) + "-other/a.png" },
        { data.string(), Origin::Other, "seed/" + data.string().substr(1) },
        { "/etc/passwd", Origin::Other, "seed/etc/passwd" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        auto once = resolve_asset_src(c.reference, c.origin, data);
        EXPECT_EQ(once, c.expected);
        // A result must resolve to itself: "cat-idle.svg" becomes "seed/cat-idle.svg", and the
        // second pass must not make that "seed/seed/cat-idle.svg". A double prefix that was
        // already in the input is kept and not collapsed.
        EXPECT_EQ(resolve_asset_src(once, c.origin, data), once) << "resolving again changes the reference";
    }
}

TEST(FileReferences, VisitsSourcesInStateOrderAndReplacesThem)
{
    // States are visited by name and not in the order written: "beta" comes before "walk" although
    // it is written after it. Within a state "src" comes before the frames. The states "alpha",
    // "blank", "broken" and "idle" yield nothing, because their parts are absent or of the wrong
    // type, and the thumbnail lies outside the states.
    Json character = parse(R"({"states": {
        "walk": {"animation": {"src": "w.svg", "frames": ["w1.png", 3, "w2.png"]}},
        "idle": {"animation": {"src": 5, "frames": "not a list"}},
        "broken": "not a state",
        "blank": {"loop": true},
        "beta": {"animation": {"type": "frames", "frames": ["b1.png"]}},
        "alpha": {"animation": "not an object"}
    }, "thumbnail": "t.png"})");
    std::vector<std::string> seen;
    // The callback gets a reference into the character, so assigning to it rewrites the definition
    // in place. Entries that are not text are passed over and keep their position, which is why
    // the 3 stays between the two changed frames.
    visit_animation_srcs(character, [&](std::string& reference) {
        seen.push_back(reference);
        reference = "seen:" + reference;
    });
    EXPECT_EQ(seen, (std::vector<std::string> { "b1.png", "w.svg", "w1.png", "w2.png" }));
    EXPECT_EQ(character["states"]["walk"]["animation"]["frames"], parse(R"(["seen:w1.png", 3, "seen:w2.png"])"));
    EXPECT_EQ(character["states"]["idle"]["animation"]["src"], 5);

    for (const char* without_states : { R"({"states": []})", R"({})", R"(["states"])" }) {
        Json value = parse(without_states);
        visit_animation_srcs(value, [&](std::string&) { ADD_FAILURE() << without_states; });
    }
}

TEST(SeedCatalog, EntrySourceOfSnowGlobe)
{
    auto catalog = find_seed_catalog();
    ASSERT_TRUE(catalog);
    const Json* entry = nullptr;
    for (auto& candidate : (*catalog)["entries"]) {
        if (candidate["slug"] == "snow-globe")
            entry = &candidate;
    }
    ASSERT_TRUE(entry);
    auto source = catalog_entry_source(*entry);
    EXPECT_EQ(source.asset_id, "seed:snow-globe");
    EXPECT_EQ(source.slug, "snow-globe");
    EXPECT_EQ(source.name, "Snow Globe");
    EXPECT_EQ(source.asset_type, "svg");
    EXPECT_EQ(source.origin, "builtin");
    EXPECT_EQ(source.motion_preset, std::nullopt);
    // The thumbnail already has its "seed/" prefix, while the "src" in the character below is
    // still the bare file name. That one has its prefix after localize_source, as the test over
    // all entries checks.
    EXPECT_EQ(source.thumbnail_url, "seed/snow-globe.svg");
    EXPECT_EQ(source.width, 150);
    EXPECT_EQ(source.height, 170);
    EXPECT_EQ(*source.character, parse(R"({
        "schemaVersion": 1, "id": "snow-globe", "name": "Snow Globe", "defaultState": "idle",
        "baseSize": {"width": 150, "height": 170},
        "states": {"idle": {"animation": {"type": "svg", "src": "snow-globe.svg"}, "loop": true}},
        "triggers": [], "behaviors": []})"));
}

TEST(SeedCatalog, EntrySourceOfOddEntries)
{
    // A "character" that is present but null is kept as null. An entry without that member gets a
    // definition built for it instead.
    auto with_character_null = catalog_entry_source(parse(R"({"slug": "x", "character": null})"));
    EXPECT_TRUE(with_character_null.character->is_null());

    // Each side is read by itself: the number 0 is kept, while the text "120" is not a number and
    // becomes 200. The built definition repeats the pair as it stands, so a zero side reaches
    // "baseSize", where base_size refuses it.
    auto zero_and_text_sides = catalog_entry_source(parse(R"({"slug": "x", "width": 0, "height": "120", "assetType": "svg", "file": "x.svg"})"));
    EXPECT_EQ(zero_and_text_sides.width, 0);
    EXPECT_EQ(zero_and_text_sides.height, 200);
    EXPECT_EQ(zero_and_text_sides.character->at("baseSize"), parse(R"({"width": 0, "height": 200})"));

    auto fractional = catalog_entry_source(parse(R"({"width": 12.5, "height": -3})"));
    EXPECT_EQ(fractional.width, 12.5);
    EXPECT_EQ(fractional.height, -3);

    EXPECT_EQ((*catalog_entry_source(parse(R"({"assetType": "MP4"})")).character)["states"]["idle"]["animation"]["type"], "image");
    EXPECT_EQ((*catalog_entry_source(parse(R"({"assetType": "webm"})")).character)["states"]["idle"]["animation"]["type"], "video");

    // An entry that is no object, or whose members have the wrong type, is read as if those
    // members were missing. The texts become empty, so only the prefixes "seed:" and "seed/" are
    // left, and both sides become 200.
    for (const char* malformed : { R"([1, 2])", R"("pimu")", R"({"slug": 5, "name": null, "file": ["a"]})" }) {
        SCOPED_TRACE(malformed);
        auto source = catalog_entry_source(parse(malformed));
        EXPECT_EQ(source.asset_id, "seed:");
        EXPECT_EQ(source.name, "");
        EXPECT_EQ(source.thumbnail_url, "seed/");
        EXPECT_EQ(source.width, 200);
        EXPECT_EQ(source.height, 200);
        EXPECT_EQ((*source.character)["states"]["idle"]["animation"], parse(R"({"type": "image", "src": ""})"));
    }
}

// Every built-in character, definition or not, must come out of localizing
// without a download and pointing only at files the program carries.
TEST(SeedCatalog, EveryEntryLocalizesToExistingSeedFiles)
{
    auto catalog = find_seed_catalog();
    ASSERT_TRUE(catalog);
    auto& entries = (*catalog)["entries"];
    // The count is exact, so adding or removing a catalog entry means changing it here and in
    // CompiledInCatalogWinsOverTheVariable.
    ASSERT_EQ(entries.size(), 33u);
    TempDir data;
    const std::filesystem::path seed_folder = std::filesystem::path(KOBALUNE_SOURCE_DIR) / "seed";
    for (auto& entry : entries) {
        SCOPED_TRACE(entry["slug"].get<std::string>());
        auto source = catalog_entry_source(entry);
        if (entry.contains("character")) {
            EXPECT_EQ(*source.character, entry["character"]);
        }
        auto localized = localize_source(source, { data.path(), {} });
        ASSERT_FALSE(localized.is_error()) << localized.error().message;
        std::vector<std::string> references { *localized->thumbnail_url };
        visit_animation_srcs(localized->character.edit(), [&](std::string& reference) { references.push_back(reference); });
        for (auto& reference : references) {
            // This has to be an ASSERT: the next line cuts off the five characters of "seed/", and
            // substr throws when the text is shorter than that.
            ASSERT_TRUE(reference.starts_with("seed/")) << reference;
            EXPECT_TRUE(std::filesystem::is_regular_file(seed_folder / reference.substr(5))) << reference;
        }
    }
}

TEST(SeedCatalog, CandidateOrder)
{
    TempDir temp;
    auto env_folder = temp.path() / "env";
    auto developer_folder = temp.path() / "developer";
    write_text(env_folder / "catalog.json", R"({"from": "env"})");
    write_text(developer_folder / "catalog.json", R"({"from": "developer"})");
    auto broken_folder = temp.path() / "broken";
    write_text(broken_folder / "catalog.json", R"({"from": )");
    auto array_folder = temp.path() / "array";
    write_text(array_folder / "catalog.json", R"([1, 2, 3])");
    auto missing_folder = temp.path() / "missing";

    // Wraps a text in the kind of function find_seed_catalog_in takes for the compiled-in file.
    // The inner lambda captures a copy, because the parameter is gone by the time it is called.
    auto compiled = [](std::optional<std::string> text) { return [text] { return text; }; };
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> compiled_in;
        std::optional<std::filesystem::path> env;
        std::optional<std::filesystem::path> developer;
        std::optional<Json> expected;
    };
    // The order is compiled-in text, then the variable's folder, then the developer folder, and
    // the first that exists and parses wins. A broken file is passed over like a missing one, but
    // the shape is not checked, so [1, 2, 3] from the variable's folder beats a developer catalog
    // that is an object. An empty function stands for no compiled-in file.
    const Case cases[] = {
        { "compiled-in wins over the folders", compiled(R"({"from": "compiled"})"), env_folder, developer_folder, parse(R"({"from": "compiled"})") },
        { "missing compiled-in file", compiled(std::nullopt), env_folder, developer_folder, parse(R"({"from": "env"})") },
        { "compiled-in file that does not parse", compiled("{"), env_folder, developer_folder, parse(R"({"from": "env"})") },
        { "no variable", compiled(std::nullopt), std::nullopt, developer_folder, parse(R"({"from": "developer"})") },
        { "variable naming a folder without a catalog", compiled(std::nullopt), missing_folder, developer_folder, parse(R"({"from": "developer"})") },
        { "variable naming a broken catalog", compiled(std::nullopt), broken_folder, developer_folder, parse(R"({"from": "developer"})") },
        { "any JSON is taken", compiled(std::nullopt), array_folder, developer_folder, parse("[1, 2, 3]") },
        { "no developer folder", compiled(std::nullopt), missing_folder, std::nullopt, std::nullopt },
        { "nothing at all", nullptr, std::nullopt, missing_folder, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_seed_catalog_in(c.compiled_in, c.env, c.developer), c.expected);
    }
}

TEST(SeedCatalog, CompiledInCatalogWinsOverTheVariable)
{
    TempDir temp;
    write_text(temp.path() / "catalog.json", R"({"version": 99, "entries": []})");
    const char* previous = std::getenv("KOBALUNE_SEED_DIR");
    // Copied before setenv runs, since setenv may invalidate the pointer from getenv. An unset
    // variable is kept apart from an empty one, so that it can be unset again afterwards.
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("KOBALUNE_SEED_DIR", temp.path().c_str(), 1);
    auto catalog = find_seed_catalog();
    // Restored before the first ASSERT, which would leave the test at once and pass the changed
    // variable on to later tests in this process.
    if (saved)
        setenv("KOBALUNE_SEED_DIR", saved->c_str(), 1);
    else
        unsetenv("KOBALUNE_SEED_DIR");
    ASSERT_TRUE(catalog);
    EXPECT_EQ((*catalog)["version"], 2);
    EXPECT_EQ((*catalog)["entries"].size(), 33u);
}

TEST(SeedCatalog, DeveloperFolderIsTheSourceTreeSeed)
{
    auto folder = developer_seed_folder();
    if (!folder)
        GTEST_SKIP() << "a build for end users has no developer folder";
    EXPECT_EQ(*folder, std::filesystem::path(KOBALUNE_SOURCE_DIR) / "seed");
    EXPECT_TRUE(find_seed_catalog_in(nullptr, std::nullopt, folder));
}

} // namespace
} // namespace kobalune
