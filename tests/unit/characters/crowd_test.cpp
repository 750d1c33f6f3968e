// The stage's crowd: the neighbour search along the strip sorted by x must
// find exactly the characters the search over every pair finds, in the same
// order, or meetings, chases and flights would change.
#include "characters/crowd.h"

#include "characters/character_runtime.h"
#include "fake_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kobalune::characters {
namespace {

// A character as the test writes it down. Its position in the vector becomes its slot when fill()
// hands it to the crowd.
struct Member {
    std::string id;
    Rect rect;
};

// The default 80 by 80 size keeps the gaps easy to work out: boxes at x 100 and x 260 are 260 -
// 180 = 80 px apart.
Member box(std::string id, double x, double y, double width = 80, double height = 80)
{
    return { std::move(id), { x, y, width, height } };
}

/// A repeatable crowd of n characters of mixed sizes on a stage of the given width.
std::vector<Member> scattered(int n, double width, int64_t seed)
{
    // A small multiplicative generator, so a seed gives the same crowd on any platform, which the
    // standard distributions don't promise. The product stays below 2^46 and fits int64_t. The
    // seed must not be 0 or a multiple of 2147483647, or each draw would be 0.
    int64_t s = seed;
    auto next = [&] {
        s = (s * 16807) % 2147483647;
        return static_cast<double>(s) / 2147483647;
    };
    std::vector<Member> members;
    for (int i = 0; i < n; ++i) {
        // Draws lie strictly between 0 and 1, so widths run from 20 to 199.
        double w = 20 + std::floor(next() * 180);
        // Every fifth character stands on a shared x: equal keys in the sort.
        double x = i % 5 == 0 ? 300 : std::floor(next() * width);
        double y = std::floor(next() * 600);
        // The height is the one draw inside the argument list. Width, x and y were drawn in
        // statements of their own, because the order in which arguments are evaluated is not fixed
        // and the crowd would stop being repeatable.
        members.push_back(box("c" + std::to_string(i), x, y, w, 20 + std::floor(next() * 120)));
    }
    return members;
}

// Replaces the crowd's content in one begin, add, end round. Calling it again on the same Crowd is
// how a test plays the next tick.
void fill(Crowd& crowd, const std::vector<Member>& members)
{
    static const std::vector<std::string> no_tags;
    crowd.begin();
    for (size_t i = 0; i < members.size(); ++i)
        crowd.add(members[i].id, static_cast<int64_t>(i), members[i].rect, no_tags);
    crowd.end();
}

// Copies the ids out, so a result can still be compared after the crowd has been asked something
// else.
std::vector<std::string> ids(OtherList list)
{
    std::vector<std::string> out;
    for (const auto* other : list)
        out.push_back(other->id);
    return out;
}

// The exact test that the crowd's answer is measured against. A distance equal to the radius
// counts as inside; a NaN distance compares false and leaves the character out.
std::vector<std::string> within(OtherList list, const Rect& rect, double radius)
{
    std::vector<std::string> out;
    for (const auto* other : list) {
        if (rect_distance(rect, other->rect) <= radius)
            out.push_back(other->id);
    }
    return out;
}

// Checks two promises of near(): no character within the radius is missing, and what it returns
// keeps the order of others(). It may return characters beyond the radius, since both sides pass
// through within() before they are compared.
void expect_same_as_full_search(Crowd& crowd, const std::vector<Member>& members, double radius)
{
    for (const Member& m : members) {
        std::vector<std::string> all = ids(crowd.others(m.id));
        std::vector<std::string> full = within(crowd.others(m.id), m.rect, radius);
        // The last question put to the crowd in this round, so the list can be read twice below
        // without another call in between.
        OtherList near = crowd.near(m.id, m.rect, radius);
        EXPECT_EQ(within(near, m.rect, radius), full) << m.id << " at radius " << radius;
        // A part of others(), in its order.
        std::vector<std::string> near_ids = ids(near);
        // Rebuilds the near list by walking others(). With others a, b, c and a near list of c, a
        // this gives a, c, and the comparison fails; an id given twice or unknown to others()
        // fails too.
        std::vector<std::string> in_order;
        for (const auto& id : all) {
            if (std::find(near_ids.begin(), near_ids.end(), id) != near_ids.end())
                in_order.push_back(id);
        }
        EXPECT_EQ(in_order, near_ids) << m.id << " at radius " << radius;
    }
}

// One parameterised crowd. It needs at least one member, because the test reads members[0].
struct CrowdCase {
    const char* name;
    std::vector<Member> members;
};

class NeighbourSearch : public ::testing::TestWithParam<CrowdCase> { };

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST_P(NeighbourSearch, FindsWhatTheFullSearchFinds)
{
    const auto& members = GetParam().members;
    Crowd crowd;
    fill(crowd, members);
    // 80.0 meets the boxes placed exactly at the radius, while 80.5 still has to leave out the one
    // 81 px away. Infinity takes in everybody whose distance compares at all.
    for (double radius : { 0.0, 1.0, 80.0, 80.5, 250.0, Inf })
        expect_same_as_full_search(crowd, members, radius);
    // For NaN and negative radii near() itself must return nothing; here no exact filter stands
    // between its answer and the check.
    EXPECT_TRUE(crowd.near(members[0].id, members[0].rect, NaN).empty());
    EXPECT_TRUE(crowd.near(members[0].id, members[0].rect, -1).empty());
}

std::vector<Member> dense_floor()
{
    std::vector<Member> members;
    // 97 and 920 share no factor, so the fifty x values differ, and they wrap around the stage
    // instead of arriving sorted: i = 9 gives 873, i = 10 gives 50.
    for (int i = 0; i < 50; ++i)
        members.push_back(box("f" + std::to_string(i), (i * 97) % 920, 620));
    return members;
}

// In the wide case, the wide box starts 950 px left of a but ends only 50 px from it, so a search
// that went by left edges alone would stop too early.
INSTANTIATE_TEST_SUITE_P(Characters, NeighbourSearch, ::testing::Values(
    CrowdCase { "nobody else", { box("a", 10, 10) } },
    // Edges exactly 80 px apart across, down, and on the diagonal (48, 64).
    CrowdCase { "exactly at the radius", { box("a", 100, 100), box("b", 260, 100), box("c", 100, 260), box("d", 228, 244), box("e", 261, 100) } },
    CrowdCase { "on equal x", { box("a", 200, 0), box("b", 200, 90), box("c", 200, 170), box("d", 200, 400), box("e", 200, 161) } },
    CrowdCase { "a wide character reaching from far left", { box("wide", 0, 100, 900, 40), box("a", 950, 100), box("b", 1061, 100, 10) } },
    CrowdCase { "overlapping and empty boxes", { box("a", 50, 50), box("b", 60, 60), box("dot", 100, 100, 0, 0), box("c", 181, 50, 0, 0) } },
    CrowdCase { "non-finite places", { box("a", 0, 0), box("nan", NaN, 0), box("inf", 40, 0, Inf), box("b", 100, 0), box("up", 0, -Inf) } },
    CrowdCase { "fractional coordinates", { box("a", 0.1, 0.2, 79.7, 80.3), box("b", 160.0000001, 0.2), box("c", 159.8, 0.2), box("d", 0.1, 160.5 - 1e-9) } },
    CrowdCase { "a dense floor", dense_floor() },
    CrowdCase { "scattered", scattered(60, 1200, 7) }),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "on equal x" becomes
        // "on_equal_x". Two case names must not end up the same after this.
        std::string name;
        for (char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(Crowd, StaysRightAsTheCharactersMoveComeAndGo)
{
    // One Crowd lives through the thirty ticks, so whatever order it keeps from one round is
    // carried into the next.
    Crowd crowd;
    std::vector<Member> members = scattered(40, 1000, 3);
    for (int tick = 0; tick < 30; ++tick) {
        // Some walk a little, some jump across the stage (the kept order is then far off).
        for (size_t i = 0; i < members.size(); ++i) {
            Rect& r = members[i].rect;
            // A seventh of the characters jump on a given tick, for example from x 300 to (3900 +
            // 400) mod 1100 = 1000. The rest move by -9, 0 or 9 px, depending on their index.
            r.x = static_cast<int>(i % 7) == tick % 7 ? std::fmod(r.x * 13 + 400, 1100) : r.x + (static_cast<int>(i % 3) - 1) * 9;
        }
        if (tick == 10)
            members.resize(25);
        if (tick == 20) {
            // scattered() numbers from c0 again, so the newcomers get an "n" in front to keep
            // their ids apart from the 25 that stayed.
            for (auto& m : scattered(30, 1000, 11))
                members.push_back(box("n" + m.id, m.rect.x, m.rect.y, m.rect.width, m.rect.height));
        }
        fill(crowd, members);
        expect_same_as_full_search(crowd, members, 80);
    }
}

TEST(Crowd, HandsOutTheOthersWithTheirSlotsAndTags)
{
    Crowd crowd;
    crowd.begin();
    // Slots 3 and 9 are neither positions nor consecutive, which shows that the crowd passes on
    // the caller's number.
    crowd.add("a", 3, { 0, 0, 10, 10 }, { "cat" });
    crowd.add("b", 9, { 20, 0, 10, 10 }, { "dog", "pet" });
    crowd.end();
    OtherList others = crowd.others("a");
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0]->slot, 9);
    EXPECT_EQ(others[0]->tags, (std::vector<std::string> { "dog", "pet" }));
    // Forgetting an id must not spoil a later question for it: b is still the answer.
    crowd.forget("a");
    EXPECT_EQ(ids(crowd.others("a")), (std::vector<std::string> { "b" }));
}


/// A world whose others come from a crowd, by its neighbour search and slots.
class CrowdWorld final : public testing::FakeWorld {
public:
    explicit CrowdWorld(Crowd& crowd)
        : m_crowd(crowd)
    {
    }
    // Asks as "me", the id under which the test adds the character itself, so the crowd leaves it
    // out of its own neighbours.
    OtherList others() override { return m_crowd.others("me"); }
    OtherList near(const Rect& rect, double radius) override { return m_crowd.near("me", rect, radius); }

private:
    Crowd& m_crowd;
};

TEST(Crowd, MeetingsThroughItAreTheSameEventsAsWithEveryOtherSearchedById)
{
    // Two runtimes walk through the same scripted crowd: one sees the
    // crowd's neighbour search and slots, the other a plain list.
    auto def = testing::definition(R"({"defaultState":"idle",
        "states":{"idle":{},"hi":{"loop":false,"durationMs":50,"next":"idle"},"cat":{}},
        "triggers":[{"on":"meet","state":"hi","params":{"radiusPx":40},"cooldownMs":100},
            {"on":"meet","state":"cat","priority":1,"params":{"tag":"cat","radiusPx":120}}]})");
    Rect rect { 500, 300, 80, 80 };
    Crowd crowd;
    CrowdWorld crowd_world(crowd);
    testing::FakeWorld list_world;
    CharacterRuntime with_crowd(def, crowd_world, { rect, true, 1 });
    CharacterRuntime with_list(def, list_world, { rect, true, 1 });
    auto log = [](CharacterRuntime& rt, std::vector<std::string>& seen) {
        // An entry reads like "meet:dog:1:hi": event, id of the one met, whether a trigger fired,
        // and the state at that moment.
        rt.set_on_event([&rt, &seen](std::string_view name, const OtherCharacter* met, bool fired) {
            seen.push_back(std::string(name) + ":" + (met ? met->id : "") + ":" + (fired ? "1" : "0") + ":" + rt.state());
        });
    };
    std::vector<std::string> seen_with_crowd;
    std::vector<std::string> seen_with_list;
    log(with_crowd, seen_with_crowd);
    log(with_list, seen_with_list);
    // At tick 40 the dog's right edge is at 460, 40 px from the body, and the cat's left edge is
    // at 700, 120 px from it. Both thus reach their trigger's radius on the same tick, and the
    // priorities have to decide.
    for (int tick = 0; tick < 120; ++tick) {
        // Characters walk past at different speeds, one steps exactly onto the widest radius (120 px) and off.
        std::vector<OtherCharacter> members = {
            { "dog", { 100.0 + tick * 7, 300, 80, 80 }, { "dog" }, std::nullopt },
            { "cat", { 900.0 - tick * 5, 320, 60, 60 }, { "cat" }, std::nullopt },
            { "edge", { tick % 4 < 2 ? 700.0 : 701.0, 300, 80, 80 }, {}, std::nullopt },
            { "me", rect, {}, std::nullopt },
        };
        crowd.begin();
        for (size_t i = 0; i < members.size(); ++i)
            crowd.add(members[i].id, static_cast<int64_t>(i), members[i].rect, members[i].tags);
        crowd.end();
        // "me" stands last and is cut off here, because FakeWorld returns its list unfiltered
        // while the crowd leaves out the one who asks.
        list_world.other_characters.assign(members.begin(), members.end() - 1);
        if (tick == 60) {
            with_crowd.emit("drag_start");
            with_list.emit("drag_start");
        }
        if (tick == 70) {
            with_crowd.emit("drag_end");
            with_list.emit("drag_end");
        }
        // Both clocks move by the same step before either runtime ticks, so cooldowns and
        // durations run out together.
        crowd_world.advance(33);
        list_world.advance(33);
        with_crowd.tick(33);
        with_list.tick(33);
        ASSERT_EQ(with_crowd.state(), with_list.state()) << "tick " << tick;
    }
    // Makes sure enough meetings happened; two empty logs would be equal as well.
    EXPECT_GT(std::count_if(seen_with_crowd.begin(), seen_with_crowd.end(), [](const std::string& e) { return e.starts_with("meet"); }), 10);
    EXPECT_EQ(seen_with_crowd, seen_with_list);
}

} // namespace
} // namespace kobalune::characters
