/*
 * Runs a Cast against a FakeWorld and checks what the cast does with several characters at once.
 * Characters are added under an id with their definition, tags and options, then read back by
 * index, while one step moves them all. The tests cover the stage's edge, meetings between
 * members, and how adding and removing change the order.
 */
#include "characters/cast.h"

#include "fake_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kobalune::characters {
namespace {

using testing::definition;
using testing::FakeWorld;

TEST(Cast, ACharacterThatMovedIsKeptInsideTheStageOneThatStoodIsLeft)
{
    FakeWorld world;
    Cast cast(world);
    auto falls = definition(R"({"states":{"idle":{}},"behaviors":[{"type":"gravity"}]})");
    auto stands = definition(R"({"states":{"idle":{}}})");
    cast.add("falls", falls, {}, { { 2000, 0, 80, 80 }, true, 1 });
    cast.add("stands", stands, {}, { { 2000, 0, 80, 80 }, true, 1 });
    // Both start at x 2000. Gravity moves the first, so it is pulled in to 920, where its 80 px
    // width ends at 1000.
    EXPECT_TRUE(cast.step(16));
    EXPECT_EQ(cast.runtime(0).rect().x, 920);
    EXPECT_EQ(cast.runtime(1).rect().x, 2000);
}

TEST(Cast, CharactersMeetEachOtherOnlyWithInteractions)
{
    FakeWorld world;
    Cast cast(world);
    auto greeter = definition(R"({"states":{"idle":{}},"triggers":[{"on":"meet","state":"idle"}]})");
    std::vector<std::string> met;
    for (const char* id : { "a", "b" }) {
        CharacterRuntime& rt = cast.add(id, greeter, { "pet" }, { { 100, 100, 80, 80 }, true, 1 });
        rt.set_on_event([&met, id](std::string_view, const OtherCharacter* other, bool) { met.push_back(std::string(id) + ">" + other->id); });
    }
    cast.set_interactions(false);
    cast.step(16);
    EXPECT_TRUE(met.empty());
    // The step taken with interactions off must leave no trace, or this one would not count as a
    // first meeting.
    cast.set_interactions(true);
    cast.step(16);
    EXPECT_EQ(met, (std::vector<std::string> { "a>b", "b>a" }));
}

TEST(Cast, ACharacterAddedAgainReplacesTheOneThereAndOneTakenOffIsGone)
{
    FakeWorld world;
    Cast cast(world);
    auto def = definition(R"({"states":{"idle":{},"walk":{}}})");
    cast.add("a", def, {}, { { 0, 0, 10, 10 }, true, 1 });
    cast.add("b", def, {}, { { 0, 0, 10, 10 }, true, 1 });
    cast.add("a", def, {}, { { 5, 5, 10, 10 }, true, 1 });
    ASSERT_EQ(cast.size(), 2u);
    // Replacing "a" puts it behind "b", so an index is not stable across add.
    EXPECT_EQ(cast.id(0), "b");
    EXPECT_EQ(cast.id(1), "a");
    EXPECT_EQ(cast.runtime(1).rect().x, 5);
    EXPECT_TRUE(cast.remove("b"));
    EXPECT_FALSE(cast.remove("b"));
    EXPECT_EQ(cast.size(), 1u);
}

} // namespace
} // namespace kobalune::characters
