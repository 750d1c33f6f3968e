/*
 * Checks the startup step that brings stored built-in character definitions up to date with the
 * seed catalog, and two helpers next to it. A definition is read from the catalog, given the
 * "seed/" prefix that overlays store, altered in small ways and placed in the core's state; the
 * refresh must then replace just the overlays that differ. The strict comparison matters here
 * because it tells 200 from 200.0, which an ordinary JSON comparison treats as equal.
 */
#include "app/startup.h"
#include "assets/seed_catalog.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace kobalune {
namespace {

using testing::TempDir;

// The id is built from the slug alone, so the three "sleepy-cat" overlays below share one id and
// the test tells them apart by position.
OverlayInstance seed_overlay(std::string slug, Json character)
{
    OverlayInstance overlay;
    overlay.id = "overlay-" + slug;
    overlay.source.asset_id = "seed:" + slug;
    overlay.source.slug = slug;
    overlay.source.character = std::move(character);
    return overlay;
}

// Gives JSON null both when the slug is not in the catalog and when its entry has no "character".
Json catalog_definition(std::string_view slug)
{
    auto catalog = find_seed_catalog();
    EXPECT_TRUE(catalog.has_value());
    for (auto& entry : (*catalog)["entries"]) {
        if (entry["slug"] == slug)
            return entry.value("character", Json());
    }
    return Json();
}

TEST(StartupPass, RefreshesBuiltInDefinitionsFromTheCatalog)
{
    TempDir temp;
    Core core(temp.path(), "0.1.0");

    // What the catalog holds for the sleepy cat, as an overlay stores it.
    Json current = catalog_definition("sleepy-cat");
    // The loop variable refers into the document, so the assignment changes "current" itself:
    // "cat-idle.svg" becomes "seed/cat-idle.svg". The copies below are taken afterwards and carry
    // the prefix too.
    for (auto& [name, state] : current["states"].items())
        state["animation"]["src"] = "seed/" + state["animation"]["src"].get<std::string>();
    Json outdated = current;
    outdated["states"]["idle"]["animation"]["src"] = "seed/cat-old.svg";
    // The same numbers written as decimals are a different definition.
    Json decimal_sizes = current;
    decimal_sizes["baseSize"]["width"] = 200.0;

    core.state.with_locked([&](CoreState& state) {
        state.overlays = {
            seed_overlay("sleepy-cat", current),         // equal: untouched
            seed_overlay("sleepy-cat", outdated),        // refreshed
            seed_overlay("sleepy-cat", decimal_sizes),   // refreshed
            seed_overlay("snow-globe", Json("kept")),    // entry without a definition
            seed_overlay("no-such-slug", Json("kept")),  // not in the catalog
        };
        state.overlays.push_back(seed_overlay("x", Json("kept")));
        state.overlays.back().source.asset_id = "local:x"; // not built in
    });

    // Counts the replaced overlays, here those at index 1 and 2. The one at index 0 already equals
    // the catalog, and those from index 3 on keep their marker text "kept".
    EXPECT_EQ(refresh_builtin_definitions(core), 2u);
    core.state.with_locked([&](CoreState& state) {
        EXPECT_EQ((*state.overlays[1].source.character)["states"]["idle"]["animation"]["src"], "seed/cat-idle.svg");
        EXPECT_TRUE(json_strictly_equal(*state.overlays[1].source.character, current));
        EXPECT_TRUE(json_strictly_equal(*state.overlays[2].source.character, current));
        for (size_t i = 3; i < state.overlays.size(); ++i)
            EXPECT_EQ(*state.overlays[i].source.character, "kept") << i;
    });
    EXPECT_EQ(refresh_builtin_definitions(core), 0u) << "a second pass finds nothing to do";
}

TEST(StartupPass, OnlyBareFileNamesGetTheSeedFolder)
{
    struct Case {
        const char* src;
        bool bare;
    };
    // A slash inside the name does not matter, but a leading "seed/", a leading slash or a scheme
    // does. A scheme starts with a letter, so "odd:name" has one and "1:odd" does not.
    const Case cases[] = {
        { "cat-idle.svg", true },
        { "real/race-horse.gif", true },
        { "seed/cat-idle.svg", false },
        { "/seed/cat-idle.svg", false },
        { "/home/user/.local/share/app.kobalune.desktop/cache/a.png", false },
        { "https://cdn.example.com/a.svg", false },
        { "data:image/svg+xml;base64,PHN2Zz4=", false },
        { "blob:kobalune-app://localhost/1", false },
        { "odd:name", false },
        { "1:odd", true },
    };
    for (auto& c : cases)
        EXPECT_EQ(is_bare_seed_name(c.src), c.bare) << c.src;
}

TEST(JsonStrictlyEqual, TellsIntegersFromDecimals)
{
    // The order of an object's keys does not count, while number kinds, array lengths and extra
    // keys do.
    EXPECT_TRUE(json_strictly_equal(Json::parse(R"({"a":[1,2.5,"x"],"b":null})"), Json::parse(R"({"b":null,"a":[1,2.5,"x"]})")));
    EXPECT_FALSE(json_strictly_equal(Json::parse("1"), Json::parse("1.0")));
    EXPECT_FALSE(json_strictly_equal(Json::parse("[1]"), Json::parse("[1,1]")));
    EXPECT_TRUE(json_strictly_equal(Json::parse("-3"), Json(-3)));
    EXPECT_TRUE(json_strictly_equal(Json::parse("3"), Json(int64_t(3))) ) << "signed and unsigned forms of one integer";
    EXPECT_FALSE(json_strictly_equal(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":2})")));
}

} // namespace
} // namespace kobalune
