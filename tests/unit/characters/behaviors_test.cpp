/*
 * Character behaviours run here against a fake world that supplies the clock, the pointer,
 * platforms, other characters and queued random draws. A test makes a behaviour from JSON, steers
 * it through a HandBody with update() and hear(), and reads the outcome from the body's rectangle,
 * events, states, support and movement owner. The time passed to update() drives motion, while
 * waiting periods follow the world's clock, which a test moves with advance(). Parameterised cases
 * sit on both sides of a threshold.
 */
#include "characters/behaviors.h"

#include "fake_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kobalune::characters {
namespace {

using testing::FakeWorld;
using testing::make_behavior;
using testing::other;
using testing::HandBody;

// ---- shared rules

struct DistanceCase {
    Rect b;
    double distance;
};

class RectDistance : public ::testing::TestWithParam<DistanceCase> { };

TEST_P(RectDistance, IsTheGapBetweenEdges)
{
    EXPECT_DOUBLE_EQ(rect_distance({ 0, 0, 10, 10 }, GetParam().b), GetParam().distance);
}

// Overlapping rectangles have distance 0. For { 13, 14 } the gaps to the edges at 10 are 3 and 4,
// which makes 5. On the other side, -13 and -14 plus the size of 10 end at -3 and -4, again 5.
INSTANTIATE_TEST_SUITE_P(Characters, RectDistance, ::testing::Values(
    DistanceCase { { 5, 5, 10, 10 }, 0 }, DistanceCase { { 13, 0, 10, 10 }, 3 }, DistanceCase { { 13, 14, 10, 10 }, 5 }, DistanceCase { { -13, -14, 10, 10 }, 5 }));

TEST(Behaviors, ClampToBoundsKeepsTheRectangleInside)
{
    FakeWorld world;
    HandBody body(world, { -5, 590, 80, 80 });
    BehaviorContext ctx = body.context();
    clamp_to_bounds(ctx);
    // The left edge moves from -5 to 0. The bottom edge would be at 590 + 80 = 670, so y moves up
    // to 520, where the rectangle ends at 600.
    EXPECT_EQ(body.rect, (Rect { 0, 520, 80, 80 }));
}

TEST(Behaviors, JsHypotMatchesTheEnginesKnownAnswers)
{
    EXPECT_EQ(js_hypot(3, 4), 5);
    EXPECT_EQ(js_hypot(0, -0.0), 0);
    // An infinite side wins over NaN, so infinity has to be tested first; NaN is the answer when
    // the other side is finite.
    EXPECT_TRUE(std::isinf(js_hypot(INFINITY, NAN)));
    EXPECT_TRUE(std::isnan(js_hypot(NAN, 1)));
    // Scaled by the larger side: no overflow.
    EXPECT_DOUBLE_EQ(js_hypot(3e300, 4e300), 5e300);
}

TEST(Behaviors, AnUnknownTypeMakesNothing)
{
    // An unknown type gives a null pointer, not a default behaviour. "toString" is a name that
    // JavaScript objects inherit, and it must be just as unknown as "teleport".
    EXPECT_EQ(make_behavior(R"({"type":"teleport"})"), nullptr);
    EXPECT_EQ(make_behavior(R"({"type":"toString"})"), nullptr);
    EXPECT_EQ(make_behavior(R"({"type":"chase"})")->type(), BehaviorType::Chase);
}

// ---- random_walk

struct PlatformEndCase {
    double width;
    double draw;
    bool turns;
};

class RandomWalkAtAPlatformsEnd : public ::testing::TestWithParam<PlatformEndCase> { };

TEST_P(RandomWalkAtAPlatformsEnd, TurnsOrWalksOff)
{
    const auto& c = GetParam();
    FakeWorld world;
    // Stands one pixel before the end at which the walk decides: with a width of 100, x starts at
    // 343 and the limit is 344. The feet are at 320 + 80 = 400, the platform's height.
    HandBody body(world, { 300 + c.width - 56 - 1, 320, 80, 80 });
    body.support = WalkPlatform { std::string("p"), 300, 400, c.width };
    auto walk = make_behavior(R"({"type":"random_walk"})");
    world.draws = { c.draw };
    body.update(*walk, 100);
    // Turning shows in three ways at once: the direction flips, an event is sent and x stops
    // exactly at the limit. Walking off leaves the direction and the events alone and passes the
    // limit.
    EXPECT_EQ(body.facing == -1, c.turns);
    EXPECT_EQ(!body.events.empty(), c.turns);
    if (c.turns)
        EXPECT_EQ(body.rect.x, 300 + c.width - 56);
    else
        EXPECT_GT(body.rect.x, 300 + c.width - 56);
}

// A draw of 0.3 turns and 0.29 walks off, so the limit itself counts as a turn. On the platform 30
// wide the walk goes off even with a draw of 0.99.
INSTANTIATE_TEST_SUITE_P(Characters, RandomWalkAtAPlatformsEnd, ::testing::Values(
    PlatformEndCase { 100, 0.3, true }, PlatformEndCase { 100, 0.29, false }, PlatformEndCase { 30, 0.99, false }));

TEST(Behaviors, RandomWalkThatWalkedOffAPlatformDoesNotTurnOnItAgain)
{
    FakeWorld world;
    HandBody body(world, { 300 + 100 - 56 - 1, 320, 80, 80 });
    body.support = WalkPlatform { 7.0, 300, 400, 100 };
    auto walk = make_behavior(R"({"type":"random_walk","params":{"hopChance":1}})");
    body.update(*walk, 100);
    // Queued as a probe: it would make the walk turn if the end were judged again, and finding it
    // still in the queue below shows that no second decision was made.
    world.draws = { 0.99 };
    body.update(*walk, 100);
    EXPECT_EQ(body.facing, 1);
    EXPECT_EQ(world.draws.size(), 1u);
}

TEST(Behaviors, RandomWalkTurnsAtTheWindowEdgesAndOnlyWalksInMovingStates)
{
    FakeWorld world;
    HandBody body(world, { 915, 0, 80, 80 });
    auto walk = make_behavior(R"({"type":"random_walk"})");
    body.update(*walk, 100);
    // The window is 1000 wide, so a body of 80 stops at 920. The step from 915 would overshoot,
    // and the body is put back at the edge, turned round and given one event.
    EXPECT_EQ(body.rect.x, 920);
    EXPECT_EQ(body.facing, -1);
    EXPECT_EQ(body.events, (std::vector<std::string> { "edge_hit" }));

    HandBody still(world);
    still.state.moves = false;
    still.update(*walk, 100);
    EXPECT_EQ(still.rect.x, 100);
}

TEST(Behaviors, RandomWalkIsBlockedWhileChaseOwnsTheMovement)
{
    FakeWorld world;
    HandBody body(world);
    // Another behaviour holds the movement, so the walk must leave the position alone.
    body.exclusive = BehaviorType::Chase;
    auto walk = make_behavior(R"({"type":"random_walk"})");
    body.update(*walk, 100);
    EXPECT_EQ(body.rect.x, 100);
}

// ---- gravity

TEST(Behaviors, GravityFallsAndLandsOnTheFloorWithOneLandedEvent)
{
    FakeWorld world;
    HandBody body(world, { 100, 0, 80, 80 });
    auto gravity = make_behavior(R"({"type":"gravity"})");
    body.hear(*gravity, "drag_start");
    // Stops at the first event; the limit of 100 steps keeps the test finite if the body does not
    // land.
    for (int i = 0; i < 100 && body.events.empty(); ++i)
        body.update(*gravity, 16);
    EXPECT_EQ(body.rect.y, 520);
    // One more step on the floor must not send a second event.
    body.update(*gravity, 16);
    EXPECT_EQ(body.events, (std::vector<std::string> { "landed" }));
}

TEST(Behaviors, GravityLandsOnAPlatformItSpansAndIgnoresOneWithNoRoomAbove)
{
    FakeWorld world;
    // On "high", at y 50, an 80 tall body would have to stand at -30, above the window, so it
    // falls past. "bar" reaches from 50 to 350 under the body, which lands at 300 - 80 = 220.
    world.walk_platforms = { { std::string("high"), 0, 50, 500 }, { std::string("bar"), 50, 300, 300 } };
    HandBody body(world, { 100, 0, 80, 80 });
    auto gravity = make_behavior(R"({"type":"gravity"})");
    for (int i = 0; i < 100; ++i)
        body.update(*gravity, 16);
    EXPECT_EQ(body.rect.y, 220);
    ASSERT_TRUE(body.support.has_value());
    EXPECT_EQ(body.support->id, PlatformId(std::string("bar")));
}

struct CarryCase {
    double shift;
    bool rides;
};

class GravityOnAMovingPlatform : public ::testing::TestWithParam<CarryCase> { };

TEST_P(GravityOnAMovingPlatform, CarriesTheCharacterUpTo40Px)
{
    double shift = GetParam().shift;
    FakeWorld world;
    world.walk_platforms = { { std::string("bar"), 50, 300, 300 } };
    HandBody body(world, { 100, 220, 80, 80 });
    auto gravity = make_behavior(R"({"type":"gravity"})");
    // The first step makes the platform the body's support; without it there would be nothing to
    // be carried by when the platform moves.
    body.update(*gravity, 16);
    ASSERT_TRUE(body.support.has_value());
    // Moves the platform right and up by the same amount. At 40 the body follows to x 140 and y
    // 180; at 41 the support is dropped.
    world.walk_platforms = { { std::string("bar"), 50 + shift, 300 - shift, 300 } };
    body.update(*gravity, 16);
    if (GetParam().rides) {
        EXPECT_EQ(body.rect, (Rect { 100 + shift, 220 - shift, 80, 80 }));
    } else {
        EXPECT_FALSE(body.support.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Characters, GravityOnAMovingPlatform, ::testing::Values(CarryCase { 40, true }, CarryCase { 41, false }));

TEST(Behaviors, APlatformsIdIsANumberOrATextNeverBoth)
{
    FakeWorld world;
    // Position and width match the support below, so the two differ in the type of the id alone.
    world.walk_platforms = { { 1.0, 50, 300, 300 } };
    HandBody body(world, { 100, 220, 80, 80 });
    body.support = WalkPlatform { std::string("1"), 50, 300, 300 };
    auto gravity = make_behavior(R"({"type":"gravity"})");
    body.update(*gravity, 16);
    // The support by the text id is gone; the numbered platform is found again below.
    ASSERT_TRUE(body.support.has_value());
    EXPECT_EQ(body.support->id, PlatformId(1.0));
}

// ---- screen_bounce

TEST(Behaviors, ScreenBounceOffACornerFlipsBothDirectionsAndShiftsTheHueOnce)
{
    FakeWorld world;
    HandBody body(world, { 915, 515, 80, 80 });
    auto bounce = make_behavior(R"({"type":"screen_bounce"})");
    body.update(*bounce, 100);
    // Both limits, 920 and 520, are passed in the same step. That counts as one hit, with one
    // event and one change of hue, and the next step leads away from both edges.
    EXPECT_EQ(body.rect, (Rect { 920, 520, 80, 80 }));
    EXPECT_EQ(body.events, (std::vector<std::string> { "edge_hit" }));
    EXPECT_EQ(body.hue, 67);
    body.update(*bounce, 100);
    EXPECT_LT(body.rect.x, 920);
    EXPECT_LT(body.rect.y, 520);
}

TEST(Behaviors, ScreenBounceWithHueShiftFalseKeepsTheColours)
{
    FakeWorld world;
    HandBody body(world, { 0, 100, 80, 80 });
    auto bounce = make_behavior(R"({"type":"screen_bounce","params":{"hueShift":false}})");
    body.hear(*bounce, "drag_end");
    body.rect.x = -1;
    body.update(*bounce, 16);
    // The hue stays unset, which is different from a hue of 0, while the bounce still sends its
    // event.
    EXPECT_FALSE(body.hue.has_value());
    EXPECT_EQ(body.events.size(), 1u);
}

// ---- chase and flee

TEST(Behaviors, ChaseStartsNoSoonerThan4sGivesUpAfterMaxMsAndRestsRestMs)
{
    FakeWorld world;
    world.other_characters = { other("t", 600, 100, { "mouse" }) };
    HandBody body(world);
    body.state_key = "idle";
    auto chase = make_behavior(R"({"type":"chase","params":{"targetTag":"mouse"}})");
    // The first update starts the waiting time, so the earliest chase begins 4000 ms later.
    body.update(*chase, 16);
    EXPECT_FALSE(body.exclusive.has_value());
    world.advance(4000);
    body.update(*chase, 16);
    EXPECT_EQ(body.exclusive, BehaviorType::Chase);
    EXPECT_EQ(body.states, (std::vector<std::string> { "walk" }));
    world.advance(6001);
    // The target is put 600 ahead again so that it cannot be caught, and the time limit is what
    // ends the chase.
    world.other_characters = { other("t", body.rect.x + 600, 100, { "mouse" }) };
    body.update(*chase, 16);
    EXPECT_FALSE(body.exclusive.has_value());
    // The rest is counted from giving up: 19999 ms is too short, and one more millisecond makes
    // the 20000 that allow a new chase.
    world.advance(19999);
    body.update(*chase, 16);
    EXPECT_FALSE(body.exclusive.has_value());
    world.advance(1);
    body.update(*chase, 16);
    EXPECT_EQ(body.exclusive, BehaviorType::Chase);
}

TEST(Behaviors, ChaseWithGravityCatchesOnlyAtAboutTheSameHeight)
{
    FakeWorld world;
    HandBody body(world, { 100, 500, 80, 20 });
    body.types = { BehaviorType::Gravity };
    // Overlaps sideways but ends at y 20, 480 above the body, so it is not caught. Moved to y 440
    // it ends at 460, a gap of 40, and that counts as caught and frees the movement.
    world.other_characters = { other("t", 105, 0, {}, 80, 20) };
    auto chase = make_behavior(R"({"type":"chase"})");
    body.update(*chase, 16);
    world.advance(4000);
    body.update(*chase, 16);
    EXPECT_TRUE(body.events.empty());
    world.other_characters = { other("t", 105, 440, {}, 80, 20) };
    body.update(*chase, 16);
    EXPECT_EQ(body.events, (std::vector<std::string> { "caught" }));
    EXPECT_FALSE(body.exclusive.has_value());
}

TEST(Behaviors, ChaseFromStatesSplitsOnCommas)
{
    FakeWorld world;
    world.other_characters = { other("t", 600) };
    HandBody body(world);
    body.state_key = "sit";
    // The empty part between the commas does no harm, and "sit" matches the current state. With
    // restMs at 0 the chase starts on the first update, without the usual wait.
    auto chase = make_behavior(R"({"type":"chase","params":{"fromStates":"sit,,run","state":"run","restMs":0}})");
    body.update(*chase, 16);
    EXPECT_EQ(body.states, (std::vector<std::string> { "run" }));
}

struct FleeEdgeCase {
    double x;
    double from_x;
};

class FleeAgainstAnEdge : public ::testing::TestWithParam<FleeEdgeCase> { };

TEST_P(FleeAgainstAnEdge, WithGravityStopsWithinAPixelOfItAndDoesNotMoveVertically)
{
    FakeWorld world;
    HandBody body(world, { GetParam().x, 100, 80, 80 });
    body.types = { BehaviorType::Gravity };
    world.other_characters = { other("t", GetParam().from_x) };
    auto flee = make_behavior(R"({"type":"flee"})");
    body.update(*flee, 100);
    // A body less than a pixel from the edge stays where it is and is not moved onto it: 0.5
    // remains 0.5. It still owns the movement while it stands there.
    EXPECT_EQ(body.rect, (Rect { GetParam().x, 100, 80, 80 }));
    EXPECT_EQ(body.exclusive, BehaviorType::Flee);
}

INSTANTIATE_TEST_SUITE_P(Characters, FleeAgainstAnEdge, ::testing::Values(
    FleeEdgeCase { 0, 30 }, FleeEdgeCase { 0.5, 30 }, FleeEdgeCase { 920, 890 }, FleeEdgeCase { 919.5, 890 }));

TEST(Behaviors, FleeReleasesTheMovementWhenNobodyIsNear)
{
    FakeWorld world;
    HandBody body(world);
    // Set by hand as if left over from an earlier flight; with no other characters in the world,
    // one update must clear it.
    body.exclusive = BehaviorType::Flee;
    auto flee = make_behavior(R"({"type":"flee"})");
    body.update(*flee, 100);
    EXPECT_FALSE(body.exclusive.has_value());
}

// ---- edge_sit and the rest

struct SitCase {
    double dropped_at;
    double sits_at;
};

class EdgeSit : public ::testing::TestWithParam<SitCase> { };

TEST_P(EdgeSit, SitsAtTheNearerEdgeOnceDropped)
{
    FakeWorld world;
    HandBody body(world, { 100, GetParam().dropped_at, 80, 80 });
    auto sit = make_behavior(R"({"type":"edge_sit"})");
    body.hear(*sit, "drag_end");
    // The drop event alone moves the body, without an update. With y running from 0 to 520 the
    // middle is 260, so 259 goes to the top.
    EXPECT_EQ(body.rect.y, GetParam().sits_at);
}

// Exactly halfway goes to the bottom.
INSTANTIATE_TEST_SUITE_P(Characters, EdgeSit, ::testing::Values(SitCase { 259, 0 }, SitCase { 260, 520 }, SitCase { 400, 520 }));

TEST(Behaviors, MouseFollowKeepsItsDistanceAndMovesAtLeast60PxASecond)
{
    FakeWorld world;
    world.pointer = Point { 640, 140 };
    HandBody slow(world);
    slow.speed = 0;
    auto follow = make_behavior(R"({"type":"mouse_follow"})");
    slow.update(*follow, 100);
    // A speed of 0 is raised to 60 px a second, and 100 ms of that is 6 px, from 100 to 106.
    EXPECT_NEAR(slow.rect.x, 106, 1e-9);
    world.pointer = Point { 200, 140 };
    HandBody near(world);
    near.update(*follow, 100);
    EXPECT_EQ(near.rect.x, 100);
}

TEST(Behaviors, WanderWalksToItsTargetAndStopsThere)
{
    FakeWorld world;
    // One draw for each axis; two zeros put the target near (30, 30).
    world.draws = { 0, 0 };
    HandBody body(world);
    // Fast enough for 100 px in one update, so a single step reaches the target without running
    // past it.
    body.speed = 1000;
    auto wander = make_behavior(R"({"type":"wander"})");
    body.update(*wander, 100);
    EXPECT_LT(std::abs(body.rect.x - 30), 4);
    EXPECT_LT(std::abs(body.rect.y - 30), 4);
    Rect arrived = body.rect;
    body.update(*wander, 100);
    EXPECT_EQ(body.rect, arrived);
}

} // namespace
} // namespace kobalune::characters
