/*
 * Drives a CharacterRuntime, built from JSON text, through a FakeWorld whose clock, random draws,
 * pointer, idle time, battery and other characters are set by hand. A test changes the world,
 * calls tick, emit or set_state, then reads the state or what a listener logged. Deadlines,
 * cooldowns and periods follow the world's clock, while the milliseconds given to tick are the
 * time the behaviours act over, so a test has to advance the two separately. The runtime keeps
 * reading the world it was given, so the world is declared first and outlives it.
 */
#include "characters/character_runtime.h"

#include "fake_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kobalune::characters {
namespace {

using testing::FakeWorld;
using testing::definition;
using testing::local_time;
using testing::other;

// Its centre is (140, 140) and its right edge is x 180. The meeting tests write positions as 100 +
// 80 + gap, so the last number is the distance from that edge.
constexpr Rect Box { 100, 100, 80, 80 };

std::unique_ptr<CharacterRuntime> runtime(const char* json, FakeWorld& world, bool pet_mode = true, double speed = 1)
{
    return std::make_unique<CharacterRuntime>(definition(json), world, RuntimeOptions { Box, pet_mode, speed });
}

/// The states a runtime enters from now on.
std::vector<std::string>& watch(CharacterRuntime& rt, std::vector<std::string>& seen)
{
    // The listener writes through a reference, so the vector must live as long as the runtime
    // still ticks. The starting state is not logged, because the runtime has entered it before the
    // listener is set.
    rt.set_on_change([&seen](const Snapshot& snapshot, const std::string&) { seen.push_back(snapshot.state); });
    return seen;
}

// ---- states and their timing

struct StartCase {
    const char* json;
    const char* state;
    int facing;
};

class StartingState : public ::testing::TestWithParam<StartCase> { };

// A defaultState that is missing, not a text or not among the states gives way to the first key.
// That is the order in the text, except for array indexes: of "walk", "10" and "9" the start is
// "9", but "09" has a leading zero and stays an ordinary key. Without usable states the name is
// empty, and only the exact text "left" turns the character.
TEST_P(StartingState, IsTheDefaultElseTheFirstInTheEnginesKeyOrder)
{
    FakeWorld world;
    auto rt = runtime(GetParam().json, world);
    EXPECT_EQ(rt->state(), GetParam().state);
    EXPECT_EQ(rt->facing(), GetParam().facing);
}

INSTANTIATE_TEST_SUITE_P(Characters, StartingState, ::testing::Values(
    StartCase { R"({"defaultState":"b","states":{"a":{},"b":{}}})", "b", 1 },
    StartCase { R"({"defaultState":"zzz","states":{"a":{},"b":{}}})", "a", 1 },
    StartCase { R"({"defaultState":7,"states":{"z":{},"a":{}},"facing":"left"})", "z", -1 },
    // Keys that are array indexes come first, in numeric order.
    StartCase { R"({"states":{"walk":{},"10":{},"9":{}}})", "9", 1 },
    StartCase { R"({"states":{"walk":{},"09":{}}})", "walk", 1 },
    // A states array owns its indexes and "length".
    StartCase { R"({"states":[{},{}],"defaultState":"length"})", "length", 1 },
    StartCase { R"({"states":[{},{}]})", "0", 1 },
    StartCase { R"({"states":"idle"})", "", 1 },
    StartCase { R"("a cat")", "", 1 },
    StartCase { R"({"facing":"LEFT","states":{}})", "", 1 }));

TEST(CharacterRuntime, SortedJsonListsTheStatesAsTheBackendSendsThem)
{
    FakeWorld world;
    const char* text = R"({"states":{"walk":{},"idle":{}}})";
    // Json::parse hands the keys over sorted, so "idle" comes before "walk". The helper used on
    // the next lines keeps the order of the text, and the same definition starts in "walk".
    CharacterRuntime sorted(std::make_shared<const CharacterDef>(parse_character_def(Json::parse(text))), world, { Box, true, 1 });
    EXPECT_EQ(sorted.state(), "idle");
    EXPECT_EQ(runtime(text, world)->state(), "walk");
}

// The draw picks a point between the two ends and the speed divides it: draw 1 in [4000,9000]
// gives 9000, which at speed 2 ends after 4500 ms. If one end is not a number, the other stands
// for both.
struct TimedCase {
    const char* duration;
    double speed;
    double draw;
    double ends_after_ms;
};

class TimedState : public ::testing::TestWithParam<TimedCase> { };

TEST_P(TimedState, EndsAfterItsDrawnDurationOverTheSpeed)
{
    const auto& c = GetParam();
    FakeWorld world;
    std::string json = std::string(R"({"defaultState":"idle","states":{"idle":{},"wave":{"loop":false,"next":"idle","durationMs":)") + c.duration + "}}}";
    auto rt = runtime(json.c_str(), world, true, c.speed);
    // The draw has to be in place before set_state, since the deadline is fixed when the state is
    // entered.
    world.draws = { c.draw };
    rt->set_state("wave");
    // One millisecond short of the deadline the state must hold, and exactly on it the state must
    // end. The same tick(16) in both places shows that the clock decides, not the tick's length.
    world.advance(c.ends_after_ms - 1);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "wave");
    world.advance(1);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "idle");
}

INSTANTIATE_TEST_SUITE_P(Characters, TimedState, ::testing::Values(
    TimedCase { "[4000,9000]", 2, 0, 2000 },
    TimedCase { "[4000,9000]", 2, 1, 4500 },
    // The speed divides by no less than 0.1.
    TimedCase { "1000", 0.01, 0.5, 10000 },
    TimedCase { "[300,\"x\"]", 1, 0.5, 300 },
    TimedCase { "[\"x\",250]", 1, 0.5, 250 }));

// State "a" has a duration of 10 ms, but looping overrides it. State "b" does not loop, yet has no
// duration to count down.
TEST(CharacterRuntime, ALoopingStateOrOneWithoutADurationNeverEndsByItself)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"a","states":{"a":{"loop":true,"durationMs":10},"b":{"loop":false}}})", world);
    world.advance(60000);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "a");
    rt->set_state("b");
    world.advance(60000);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "b");
}

class BrokenDuration : public ::testing::TestWithParam<const char*> { };

// A duration that is present but unusable differs from an absent one: it still sets a deadline,
// which is already due after 1 ms. The deadline must not be NaN, because every ordering comparison
// with NaN is false and the state would then never end.
TEST_P(BrokenDuration, EndsTheStateAtTheNextTick)
{
    FakeWorld world;
    std::string json = std::string(R"({"defaultState":"idle","states":{"idle":{},"wave":{"loop":false,"durationMs":)") + GetParam() + "}}}";
    auto rt = runtime(json.c_str(), world);
    rt->set_state("wave");
    ASSERT_TRUE(rt->state_deadline().has_value());
    EXPECT_FALSE(std::isnan(*rt->state_deadline()));
    world.advance(1);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "idle");
}

INSTANTIATE_TEST_SUITE_P(Characters, BrokenDuration, ::testing::Values("[\"x\",\"y\"]", "null", "\"soon\"", "[5]", "{}", "-50"));

// Only 3 and 1 count, so the total is 4. A draw of 0.74 lands at 2.96, still inside walk's 3, and
// 0.76 lands at 3.04, which is wave.
TEST(CharacterRuntime, WeightedNextPicksByWeightAndCountsBadWeightsAsZero)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"walk":{},"wave":{},"sit":{},"nap":{},
        "weighted":{"next":[{"state":"walk","weight":3},{"state":"wave","weight":1},{"state":"sit","weight":-5},{"state":"nap","weight":"x"}]},
        "zeros":{"next":[{"state":"a","weight":0},{"state":"b","weight":0}]},
        "empty":{"next":[]},
        "absent":{},
        "second":{"next":[{"state":"zero","weight":0},{"state":"one","weight":1}]},
        "odd":{"next":[{"state":7,"weight":1}]}}})",
        world);
    auto pick = [&](const char* state) {
        for (const auto& named : rt->def().states) {
            if (named.key == state)
                return std::string(rt->pick_next(&named.def));
        }
        ADD_FAILURE() << "no state " << state;
        return std::string();
    };
    std::vector<std::string> picks;
    for (double draw : { 0.0, 0.5, 0.74, 0.76, 0.99 }) {
        world.draws = { draw };
        picks.push_back(pick("weighted"));
    }
    EXPECT_EQ(picks, (std::vector<std::string> { "walk", "walk", "walk", "wave", "wave" }));
    // With no weight above zero the first entry is taken. Neither "a" nor "b" is a state here, so
    // pick_next returns names without checking that they exist.
    EXPECT_EQ(pick("zeros"), "a");
    EXPECT_EQ(pick("empty"), "idle");
    EXPECT_EQ(pick("absent"), "idle");
    world.draws = { 0 };
    // The lowest possible draw must still pass over an entry of weight 0 when another one has
    // weight.
    EXPECT_EQ(pick("second"), "one");
    world.draws = { 0 };
    EXPECT_EQ(pick("odd"), "idle");
}

// The check for a missing state happens when the timed state ends: "wave" runs out after 10 ms,
// "gone" is not found, and the default is entered instead.
TEST(CharacterRuntime, ANextThatNamesAMissingStateFallsBackToTheDefault)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"wave":{"loop":false,"durationMs":10,"next":"gone"}}})", world);
    rt->set_state("wave");
    world.advance(10);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "idle");
}

// Entering the current state again is a change like any other and reports itself as the previous
// state. Asking for an unknown state changes nothing and tells nobody.
TEST(CharacterRuntime, TellsTheChangeListenerTheSnapshotAndThePreviousState)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"happy":{}}})", world);
    std::vector<std::pair<std::string, std::string>> seen;
    rt->set_on_change([&](const Snapshot& snapshot, const std::string& previous) { seen.emplace_back(snapshot.state, previous); });
    rt->set_state("happy");
    rt->set_state("happy");
    rt->set_state("missing");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>> { { "happy", "idle" }, { "happy", "happy" } }));
}

// ---- triggers

constexpr const char* States = R"("defaultState":"idle","states":{"idle":{},"a":{},"b":{},"night":{},"low":{}})";

// Callers pass the result on with c_str(), so the text lives only until the end of the statement
// that builds the runtime.
std::string with_triggers(const char* triggers)
{
    return std::string("{") + States + R"(,"triggers":)" + triggers + "}";
}

struct ClickCase {
    const char* triggers;
    std::vector<std::string> after_clicks;
};

class Clicks : public ::testing::TestWithParam<ClickCase> { };

// One click is sent for each expected state, so a case can show how the state left by one click
// affects the next. In the fromStates case the first click finds "a" barred from idle and enters
// "b", and from there the second may enter "a".
TEST_P(Clicks, EnterTheFirstTriggerThatMayFire)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(GetParam().triggers).c_str(), world);
    std::vector<std::string> states;
    for (size_t i = 0; i < GetParam().after_clicks.size(); ++i) {
        rt->emit("click");
        states.push_back(rt->state());
    }
    EXPECT_EQ(states, GetParam().after_clicks);
}

INSTANTIATE_TEST_SUITE_P(Characters, Clicks, ::testing::Values(
    // The highest priority wins.
    ClickCase { R"([{"on":"click","state":"a","priority":1},{"on":"click","state":"b","priority":5}])", { "b" } },
    // Equal priorities keep the list's order; a priority that is not a number is 0.
    ClickCase { R"([{"on":"click","state":"a"},{"on":"click","state":"b","priority":0}])", { "a" } },
    ClickCase { R"([{"on":"click","state":"a","priority":"9"},{"on":"click","state":"b","priority":1}])", { "b" } },
    // A missing state and fromStates stop a trigger.
    ClickCase { R"([{"on":"click","state":"missing","priority":9},{"on":"click","state":"a","fromStates":["b"]},{"on":"click","state":"b"}])", { "b", "a" } },
    // Non-object entries and an event name that is not a text never fire.
    ClickCase { R"([null,5,"click",[],{"on":["click"],"state":"a"},{"on":"click","state":"b"}])", { "b" } },
    // A fromStates that is not an array lets the trigger fire anywhere.
    ClickCase { R"([{"on":"click","state":"a","fromStates":"b"}])", { "a" } }));

// The draw of 0.9 loses against 0.35, but the 20000 ms run from that moment. At 19999 ms even a
// draw of 0 is not enough. One millisecond later a draw equal to the chance wins, so only a higher
// draw loses.
TEST(CharacterRuntime, ALostChanceDrawStartsTheCooldown)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(R"([{"on":"click","state":"a","chance":0.35,"cooldownMs":20000}])").c_str(), world);
    world.draws = { 0.9 };
    rt->emit("click");
    EXPECT_EQ(rt->state(), "idle");
    world.draws = { 0 };
    world.advance(19999);
    rt->emit("click");
    EXPECT_EQ(rt->state(), "idle");
    world.advance(1);
    world.draws = { 0.35 };
    rt->emit("click");
    EXPECT_EQ(rt->state(), "a");
}

TEST(CharacterRuntime, ClicksStillFireOutOfPetModeContinuousTriggersDoNot)
{
    FakeWorld world;
    // The pointer sits on the character's centre, so only the missing pet mode can keep mouse_near
    // from firing.
    world.pointer = Point { 140, 140 };
    auto rt = runtime(with_triggers(R"([{"on":"click","state":"a"},{"on":"mouse_near","state":"b"}])").c_str(), world, false);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "idle");
    rt->emit("click");
    EXPECT_EQ(rt->state(), "a");
}

// The threshold of 5000 ms is inclusive and fires once, on the way up. The second 5000 is no
// crossing, and the drop to 0 is what fires "active".
TEST(CharacterRuntime, IdleAndActiveFireOnTheCrossingOnlyWithAnIdleTriggersAfterMs)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(R"([{"on":"idle","state":"a","params":{"afterMs":5000}},{"on":"active","state":"b"}])").c_str(), world);
    std::vector<std::string> seen;
    watch(*rt, seen);
    for (double idle : { 4999.0, 5000.0, 5000.0, 0.0 }) {
        world.idle_ms = idle;
        rt->tick(16);
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b" }));

    // No idle trigger gives an afterMs here, so there is no threshold to cross and neither trigger
    // fires, however long the idle time.
    auto without = runtime(with_triggers(R"([{"on":"active","state":"b"},{"on":"idle","state":"a"}])").c_str(), world);
    world.idle_ms = 1e9;
    without->tick(16);
    world.idle_ms = 0;
    without->tick(16);
    EXPECT_EQ(without->state(), "idle");
}

TEST(CharacterRuntime, ThePointerFiresNearOnceAndFarOnceByTheFirstNearTriggersRadius)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(R"([{"on":"mouse_near","state":"a","params":{"radiusPx":50}},
        {"on":"mouse_near","state":"a","params":{"radiusPx":500}},{"on":"mouse_far","state":"b"}])").c_str(),
        world);
    // The first pointer is 91 px away and fires nothing, not even far, since nothing was near
    // before. At 89 px near fires, at 10 px it does not repeat, and the last two pointers together
    // fire far once.
    std::vector<std::string> seen;
    watch(*rt, seen);
    // Centre (140, 140), half the longer side 40: near below 90 px from the centre.
    for (auto pointer : std::vector<std::optional<Point>> { Point { 231, 140 }, Point { 229, 140 }, Point { 150, 140 }, std::nullopt, Point { 900, 500 } }) {
        world.pointer = pointer;
        rt->tick(16);
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b" }));
}

struct ClockCase {
    int hours;
    int minutes;
    bool night;
};

class TimeOfDay : public ::testing::TestWithParam<ClockCase> { };

// When "from" is later than "to", the span wraps over midnight. The start belongs to it and the
// end does not: 22:00 and 6:29 match, 21:59 and 6:30 do not.
TEST_P(TimeOfDay, HoldsAcrossMidnightInLocalTime)
{
    FakeWorld world;
    world.t = local_time(GetParam().hours, GetParam().minutes);
    auto rt = runtime(with_triggers(R"([{"on":"time_of_day","state":"night","params":{"from":"22:00","to":"6:30"}}])").c_str(), world);
    rt->tick(16);
    EXPECT_EQ(rt->state() == "night", GetParam().night);
}

INSTANTIATE_TEST_SUITE_P(Characters, TimeOfDay, ::testing::Values(
    ClockCase { 23, 15, true }, ClockCase { 1, 0, true }, ClockCase { 6, 29, true }, ClockCase { 6, 30, false }, ClockCase { 12, 0, false }, ClockCase { 22, 0, true }, ClockCase { 21, 59, false }));

// Both ticks fall inside the night span, but a trigger whose target is already the current state
// does not enter it again. Otherwise each tick would restart the state and tell the listener.
TEST(CharacterRuntime, TimeOfDayDoesNotReEnterItsOwnStateAndABadClockTimeNeverMatches)
{
    FakeWorld world;
    world.t = local_time(23, 0);
    auto rt = runtime(with_triggers(R"([{"on":"time_of_day","state":"night","params":{"from":"22:00","to":"06:30"}},
        {"on":"time_of_day","state":"a","params":{"from":"7pm","to":"06:30"}}])").c_str(),
        world);
    std::vector<std::string> seen;
    watch(*rt, seen);
    rt->tick(16);
    rt->tick(16);
    EXPECT_EQ(rt->state(), "night");
    EXPECT_EQ(seen.size(), 1u);
}

struct ClockTextCase {
    const char* text;
    std::optional<int> minutes;
};

class ClockTimes : public ::testing::TestWithParam<ClockTextCase> { };

// The form is strict but the range is not: one or two digits, a colon, exactly two digits and
// nothing after them. "7:05" gives 7 * 60 + 5 = 425, and "25:99" still gives 1599.
TEST_P(ClockTimes, ParseAsMinutesOfTheDay)
{
    EXPECT_EQ(parse_clock_time(GetParam().text), GetParam().minutes);
}

INSTANTIATE_TEST_SUITE_P(Characters, ClockTimes, ::testing::Values(
    ClockTextCase { "7:05", 425 }, ClockTextCase { "07:05", 425 }, ClockTextCase { "25:99", 25 * 60 + 99 }, ClockTextCase { "0:00", 0 },
    ClockTextCase { "7:5", std::nullopt }, ClockTextCase { "123:00", std::nullopt }, ClockTextCase { ":30", std::nullopt },
    ClockTextCase { "7pm", std::nullopt }, ClockTextCase { "7:05\n", std::nullopt }, ClockTextCase { "7:0a", std::nullopt }, ClockTextCase { "", std::nullopt }));

TEST(CharacterRuntime, TimeOfDayFollowsTheClockTickByTickAndWhenItIsSetBack)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(R"([{"on":"time_of_day","state":"a","params":{"from":"21:00","to":"22:00"}},
        {"on":"time_of_day","state":"b","params":{"from":"22:00","to":"23:00"}}])").c_str(),
        world);
    double ten = local_time(22, 0);
    std::vector<std::pair<double, std::string>> seen;
    // Times are logged relative to 22:00, so the expected list can use the same offsets as the
    // loop below. At -1 ms "a" still holds and at 32 ms "b" takes over. At exactly one hour
    // neither span matches, so the state stays "b" and nothing is logged.
    rt->set_on_change([&](const Snapshot& snapshot, const std::string&) { seen.emplace_back(world.t - ten, snapshot.state); });
    // 33 ms ticks across 22:00:00, then the clock set back half an hour,
    // then on to the span's last millisecond and past its end.
    for (double t : { -100.0, -67.0, -34.0, -1.0, 32.0, 65.0, -1'800'000.0, -1'799'967.0, 3'599'999.0, 3'600'000.0 }) {
        world.t = ten + t;
        rt->tick(33);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<double, std::string>> { { -100, "a" }, { 32, "b" }, { -1'800'000, "a" }, { 3'599'999, "b" } }));
}

// The trigger gives no limit of its own, so the default applies: 20 does not fire and 19 does. The
// first tick runs before the battery is set.
TEST(CharacterRuntime, BatteryLowFiresBelowTheLimitOnlyWithAReading)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(R"([{"on":"battery_low","state":"low"}])").c_str(), world);
    rt->tick(16);
    world.battery = 20;
    rt->tick(16);
    EXPECT_EQ(rt->state(), "idle");
    world.battery = 19;
    rt->tick(16);
    EXPECT_EQ(rt->state(), "low");
}

// The first tick only starts the periods. Entry "a" is due 10000 ms later, not at 9999, and "b" at
// 15000, when "a" is not due again before 20000.
TEST(CharacterRuntime, RandomFiresFirstOnePeriodAfterTheFirstEvaluationEachEntryOnItsOwn)
{
    FakeWorld world;
    auto rt = runtime(with_triggers(R"([{"on":"random","state":"a","params":{"everyMs":10000}},{"on":"random","state":"b","params":{"everyMs":15000}}])").c_str(), world);
    std::vector<std::string> seen;
    watch(*rt, seen);
    rt->tick(16);
    world.advance(9999);
    rt->tick(16);
    EXPECT_TRUE(seen.empty());
    world.advance(1);
    rt->tick(16);
    world.advance(5000);
    rt->tick(16);
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b" }));
}

// ---- meetings

std::vector<std::string> meetings(CharacterRuntime& rt, std::vector<std::string>& log)
{
    // Events can come without another character, in which case the id part stays empty. The last
    // part tells whether a trigger fired, so a meeting that nothing reacts to is logged too.
    rt.set_on_event([&log](std::string_view name, const OtherCharacter* met, bool fired) {
        log.push_back(std::string(name) + ":" + (met ? met->id : "") + ":" + (fired ? "true" : "false"));
    });
    return log;
}

// Without a radiusPx the meeting radius is 80 px from edge to edge. A gap of 81 ends the meeting
// and a gap of 80 starts a new one, which fires even though "hi" is already the state.
TEST(CharacterRuntime, AnOverlappingCharacterIsMetOnceUntilItLeavesTheRadius)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"hi":{}},"triggers":[{"on":"meet","state":"hi"}]})", world);
    std::vector<std::string> log;
    meetings(*rt, log);
    for (double x : { 120.0, 120.0, 100.0 + 80 + 81, 100.0 + 80 + 80 }) {
        world.other_characters = { other("o", x) };
        rt->tick(16);
    }
    EXPECT_EQ(log, (std::vector<std::string> { "meet:o:true", "meet:o:true" }));
}

TEST(CharacterRuntime, MeetingsKeepTrackBySlotWhereTheWorldGivesOne)
{
    // Two characters by the same id in different slots are two characters.
    FakeWorld world;
    auto rt = runtime(R"({"states":{"idle":{}}})", world);
    std::vector<std::string> log;
    meetings(*rt, log);
    OtherCharacter first = other("same", 120);
    first.slot = 0;
    OtherCharacter second = other("same", 130);
    second.slot = 4000000;
    world.other_characters = { first };
    rt->tick(16);
    world.other_characters = { first, second };
    // Only the newcomer in the other slot is reported here, and the tick after it adds nothing.
    // Tracking by id alone would have taken it for the first one and logged a single meeting.
    rt->tick(16);
    rt->tick(16);
    EXPECT_EQ(log, (std::vector<std::string> { "meet:same:false", "meet:same:false" }));
}

// Meetings are noticed at the widest radius of the triggers, here 200. At a gap of 150 "near" has
// the higher priority, but its own 80 px do not reach, so "far" fires.
TEST(CharacterRuntime, TheWidestRadiusNoticesOnlyTriggersWhoseOwnRadiusHoldsFire)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"near":{},"far":{}},"triggers":[
        {"on":"meet","state":"near","params":{"radiusPx":80},"priority":1},{"on":"meet","state":"far","params":{"radiusPx":200}}]})",
        world);
    world.other_characters = { other("o", 100 + 80 + 150) };
    rt->tick(16);
    EXPECT_EQ(rt->state(), "far");
    rt->set_state("idle");
    // The gap of 50 is inside the radius of "near", but the character never left the 200 px, so
    // this is no new meeting and nothing fires.
    world.other_characters = { other("o", 100 + 80 + 50) };
    rt->tick(16);
    EXPECT_EQ(rt->state(), "idle");
}

TEST(CharacterRuntime, ATagRestrictsTheTriggerAndTheEventReachesListenersAnyway)
{
    FakeWorld world;
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"hi":{}},"triggers":[{"on":"meet","state":"hi","params":{"tag":"cat"}}]})", world);
    std::vector<std::string> log;
    meetings(*rt, log);
    world.other_characters = { other("dog", 150, 100, { "dog" }) };
    rt->tick(16);
    // The dog stays in reach and is not reported twice. The cat is new and has the tag, so it
    // alone fires the trigger.
    world.other_characters = { other("dog", 150, 100, { "dog" }), other("cat", 150, 100, { "cat" }) };
    rt->tick(16);
    EXPECT_EQ(log, (std::vector<std::string> { "meet:dog:false", "meet:cat:true" }));
}

// The other character overlaps and would be met at once, so the empty log is due to sees_others
// alone.
TEST(CharacterRuntime, AWorldWithoutOthersLooksForNoMeeting)
{
    FakeWorld world;
    world.sees_others = false;
    world.other_characters = { other("o", 120) };
    auto rt = runtime(R"({"states":{"idle":{}},"triggers":[{"on":"meet","state":"idle"}]})", world);
    std::vector<std::string> log;
    meetings(*rt, log);
    rt->tick(16);
    EXPECT_TRUE(log.empty());
}

// ---- behaviours inside the runtime

TEST(CharacterRuntime, UnknownAndDisabledBehavioursAreSkipped)
{
    FakeWorld world;
    auto rt = runtime(R"({"states":{"idle":{}},"behaviors":[{"type":"teleport"},{"type":"gravity","enabled":false},
        {"type":"flee","enabled":"no"},null,{"type":5},{"type":"random_walk"}]})",
        world);
    // Only a literal false disables a behaviour, so the text "no" leaves flee in place. Entries
    // that are not objects, or whose type is not a known text, drop out, and the rest keep their
    // order.
    EXPECT_EQ(std::vector<BehaviorType>(rt->behavior_types().begin(), rt->behavior_types().end()),
        (std::vector<BehaviorType> { BehaviorType::Flee, BehaviorType::RandomWalk }));
    // One behaviour is enough to count as animated, and so is a second state to change to. A
    // single state with no behaviour is not.
    EXPECT_TRUE(rt->is_animated());
    EXPECT_FALSE(runtime(R"({"states":{"idle":{}}})", world)->is_animated());
    EXPECT_TRUE(runtime(R"({"states":{"idle":{},"b":{}}})", world)->is_animated());
}

TEST(CharacterRuntime, BehavioursSeeAtMost100MsAndNoneRunWhileDraggedOrOutOfPetMode)
{
    FakeWorld world;
    world.draws = { 0.9 }; // no turn on entering
    auto rt = runtime(R"({"states":{"walk":{"moves":true,"speedPxPerSec":100}},"behaviors":[{"type":"random_walk"}]})", world);
    double x0 = rt->rect().x;
    EXPECT_TRUE(rt->tick(1000));
    // The 1000 ms are cut to 100, and 100 px per second over 0.1 s is 10 px. The direction of the
    // walk does not matter here, so the distance is compared without its sign.
    EXPECT_NEAR(std::abs(rt->rect().x - x0), 10, 1e-9);
    rt->emit("drag_start");
    EXPECT_FALSE(rt->tick(100));
    // The drag has to end first, so that the next false can come only from pet mode being off.
    rt->emit("drag_end");
    rt->set_pet_mode(false);
    EXPECT_FALSE(rt->tick(100));
}

TEST(CharacterRuntime, WhileChaseOwnsTheMovementTheWalkerStandsStillButGravityActs)
{
    FakeWorld world;
    // The target stands far to the right, so facing 1 at the end means the character looks towards
    // it.
    world.other_characters = { other("t", 600, 520) };
    auto rt = runtime(R"({"defaultState":"idle","states":{"idle":{},"walk":{"moves":true}},
        "behaviors":[{"type":"gravity"},{"type":"random_walk"},{"type":"chase"}]})",
        world);
    rt->tick(16);
    world.advance(4000);
    rt->tick(16);
    EXPECT_EQ(rt->exclusive_movement(), BehaviorType::Chase);
    EXPECT_EQ(rt->state(), "walk");
    // Chase holds the movement by now. A growing y is downwards, so the next tick shows gravity
    // still pulling although another behaviour owns the walk.
    double y = rt->rect().y;
    rt->tick(50);
    EXPECT_GT(rt->rect().y, y);
    EXPECT_EQ(rt->facing(), 1);
}

} // namespace
} // namespace kobalune::characters
