// The characters run by the backend, on the headless shell and surface:
// which stages it takes, the places handed over both ways, the position
// reports' pace, what the native drawing is fed, and the greetings.

#include "stage/stage_cast.h"

#include "overlays/broadcast.h"
#include "platform/headless/headless_frame_baker.h"
#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_sprite_surface.h"
#include "stage/stage_windows.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace kobalune {
namespace {

using platform::HeadlessFrameBaker;
using platform::HeadlessSpriteSurface;
using testing::router_handlers;
using testing::RunningShell;

// The file reader below returns this same markup for the two seed paths it knows, so a picture
// fails to load only because of its name, never because of its content.
constexpr char Walker[] = "<svg xmlns='http://www.w3.org/2000/svg'><g id='walker'/></svg>";
constexpr double T0 = 1'700'000'000'000.0;
constexpr char Label[] = "stage-0-normal";

// The extra state is given as JSON text and stored as "other" beside "walk"; an empty text leaves
// the character with "walk" alone. Tests use it to put one unsuitable picture next to a suitable
// one.
Json walker_character(std::string extra_state = "")
{
    Json character = Json::parse(R"({
        "baseSize": { "width": 100, "height": 50 },
        "defaultState": "walk",
        "states": { "walk": { "animation": { "type": "svg", "src": "walker.svg" }, "moves": true, "speedPxPerSec": 100 } },
        "behaviors": [ { "type": "random_walk" } ],
        "lines": { "tr": { "greet": ["Merhaba"] }, "en": { "greet": ["Hello there"] } }
    })");
    if (!extra_state.empty())
        character["states"]["other"] = Json::parse(extra_state);
    return character;
}

// The display id has to match the one set up by the fixture, or the character lands on no stage
// the tests look at. With a base height of 50, a y of 550 puts the lower edge at 600, the bottom
// of that display's work area.
OverlayInstance walker(std::string id, double x, double y, Json character = walker_character())
{
    OverlayInstance o;
    o.id = std::move(id);
    o.source.asset_id = "asset";
    o.source.slug = "walker";
    o.source.asset_type = "svg";
    o.source.origin = "builtin";
    o.source.character = std::move(character);
    o.display_id = "d1";
    o.x = x;
    o.y = y;
    o.size = 100;
    o.pet_mode = true;
    return o;
}

// Runs the cast by hand on a fake clock. The sprites and the cast read the same m_now, and nothing
// moves until a test calls run_once, so a place read twice without a pass in between is the same
// place.
class StageCastTest : public ::testing::Test {
protected:
    explicit StageCastTest(platform::SpriteSurfaceMode mode = platform::SpriteSurfaceMode::Composited)
        : m_mode(mode)
    {
    }

    void SetUp() override
    {
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        ASSERT_FALSE(shell().create_window({ "library", "/index.html", "Kobalune", 800, 600, 0, 0 }).is_error());

        frames::FrameCacheOptions cache;
        cache.folder = m_running->data_dir() / "frames";
        m_cache = std::make_shared<frames::FrameCache>(cache, m_baker);
        StageSprites::Options options;
        // Ownership leaves with the returned pointer. m_surface is only borrowed to inspect what
        // was drawn: it holds good while the sprites keep that surface, and making another surface
        // replaces it.
        options.make_surface = [this](const platform::SpriteSurfaceSpec& spec) -> Result<std::unique_ptr<platform::SpriteSurface>> {
            auto surface = std::make_unique<HeadlessSpriteSurface>(spec.rect, m_mode);
            m_surface = surface.get();
            return std::unique_ptr<platform::SpriteSurface>(std::move(surface));
        };
        // Any other path gives nullopt, which is how "missing.svg" becomes a picture the cache
        // cannot read although its type and name are fine.
        options.files.read_app_file = [](std::string_view path) -> std::optional<std::string> {
            if (path == "/seed/walker.svg" || path == "/seed/other.svg")
                return std::string(Walker);
            return std::nullopt;
        };
        options.cache = m_cache;
        options.now_ms = [this] { return m_now; };
        options.title = "Kobalune Stage";
        options.mode = m_mode;
        m_sprites = std::make_shared<StageSprites>(std::move(options));

        StageCast::Options cast;
        cast.sprites = m_sprites;
        cast.now_ms = [this] { return m_now; };
        // Draws from the fixture's own generator with its fixed seed, so a walk takes the same
        // course on each run with the same standard library.
        cast.random = [this] { return std::uniform_real_distribution<double>(0, 1)(m_random); };
        m_cast = std::make_shared<StageCast>(app(), std::move(cast));
        app().sprites = m_sprites;
        app().cast = m_cast;

        // The stage's display starts at 0,0 and is 1000 by 600, so record positions and display
        // positions are the same numbers. Play mode is the starting point; tests that need edit
        // mode switch to it themselves.
        core().state.with_locked([&](CoreState& state) {
            DisplayInfo d;
            d.id = "d1";
            d.name = "Display";
            d.work_rect = { 0, 0, 1000, 600 };
            d.monitor_rect = d.work_rect;
            d.work_area = { 0, 0, 1000, 600 };
            state.displays = { d };
            state.mode = Mode::Play;
            state.settings.locale = "en";
        });
    }

    // Drops the app's references, the cast's first because the cast was given the sprites. The
    // fixture's own pointers then go before m_running, since members are destroyed in reverse
    // order, and the callbacks that capture this fixture do not outlive it.
    void TearDown() override
    {
        app().cast.reset();
        app().sprites.reset();
    }

    App& app() { return *m_app; }
    Core& core() { return m_app->state(); }
    platform::HeadlessShell& shell() { return m_running->shell(); }

    // Changes the records only. Nothing is told to the stages until the test publishes.
    void set_overlays(std::vector<OverlayInstance> overlays)
    {
        core().state.with_locked([&](CoreState& state) { state.overlays = std::move(overlays); });
    }
    // Publishes at once but runs no pass of the cast. Leaving play mode must be complete after the
    // broadcast alone; entering it takes a run_once afterwards, which the tests call themselves.
    void set_mode(Mode mode)
    {
        core().state.with_locked([&](CoreState& state) { state.mode = mode; });
        broadcast(app(), false);
    }

    /// A change published, and the pictures checked: the stages are where they settle.
    void publish()
    {
        broadcast(app(), false);
        m_cast->run_once(m_now);
    }

    /// Runs the cast thread's passes for `ms` of fake time, each when it is due.
    void run_for(double ms)
    {
        // Time jumps to the next due pass, but by at least 1 ms so the loop ends even when a pass
        // is due now, and never past the end. With nothing due it jumps straight to the end. The
        // last pass after the loop brings the characters up to the full time asked for.
        double end = m_now + ms;
        while (m_now < end) {
            auto due = m_cast->run_once(m_now);
            m_now = std::min(end, std::max(m_now + 1, due.value_or(end)));
        }
        m_cast->run_once(m_now);
    }

    // Reads the registry, not the cast, so that tests can compare what the two say. A stage
    // missing from the registry counts as not run by the backend.
    bool flag()
    {
        return core().stage_registry.with_locked([](auto& registry) {
            auto it = registry.find(Label);
            return it != registry.end() && it->second.cast_in_backend;
        });
    }

    std::pair<double, double> record(const std::string& id)
    {
        // A missing overlay gives NaN, which equals nothing, so a check for equality against it
        // fails instead of matching some plausible place such as 0,0.
        return core().state.with_locked([&](CoreState& state) {
            const OverlayInstance* overlay = find_overlay(state, id);
            return overlay ? std::pair { overlay->x, overlay->y } : std::pair { double(NAN), double(NAN) };
        });
    }

    characters::Rect place(const std::string& id)
    {
        // Reads the cast's live place, which may lie between pixels and runs ahead of the record
        // until the next report.
        for (auto& [found, rect] : m_cast->places(Label)) {
            if (found == id)
                return rect;
        }
        ADD_FAILURE() << "no character " << id;
        return {};
    }

    /// The stage updates sent to the page, their castInBackend in order.
    std::vector<bool> updates_cast_in_backend()
    {
        // Events are delivered on the shell's loop, so it must be idle before they are read. The
        // list is not cleared here and grows over a test; callers therefore look at its last
        // entry. An update without the field counts as false.
        shell().wait_idle();
        std::vector<bool> out;
        for (auto& event : shell().events(Label)) {
            if (event.event != "kobalune://stage-update")
                continue;
            out.push_back(Json::parse(event.payload).value("castInBackend", false));
        }
        return out;
    }

    size_t tips_to_page()
    {
        // Counts the tips since the start of the test, not since the last call, so the greeting
        // test expects running totals.
        shell().wait_idle();
        size_t count = 0;
        for (auto& event : shell().events(Label))
            count += event.event == "kobalune://tip";
        return count;
    }

    platform::SpriteSurfaceMode m_mode;
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
    HeadlessFrameBaker m_baker;
    std::shared_ptr<frames::FrameCache> m_cache;
    std::shared_ptr<StageSprites> m_sprites;
    std::shared_ptr<StageCast> m_cast;
    // Null until the first surface is made.
    HeadlessSpriteSurface* m_surface { nullptr };
    std::mt19937_64 m_random { 7 };
    double m_now { T0 };
};

TEST(CastEligibility, WhatKeepsAStageWithItsPage)
{
    struct Case {
        const char* name;
        std::string state;
        const char* motion_preset;
        const char* behaviors;
        double size;
        bool taken;
    };
    const char* svg = R"({ "animation": { "type": "svg", "src": "walker.svg" } })";
    // The bounce rows show the defaults: a screen_bounce without params shifts the hue and is
    // refused, one with hueShift false is taken, and one with enabled false does not count at all.
    // Motion is refused from either place it can be set, the animation or the overlay's source.
    std::vector<Case> cases {
        { "an svg picture", svg, nullptr, "[]", 100, true },
        { "an image without a type", R"({ "animation": { "src": "pet.gif" } })", nullptr, "[]", 100, true },
        { "a video", R"({ "animation": { "type": "video", "src": "clip.mp4" } })", nullptr, "[]", 100, false },
        { "frame files", R"({ "animation": { "type": "frames", "frames": ["a.png"] } })", nullptr, "[]", 100, false },
        { "a state without a picture", R"({ "animation": { "type": "svg" } })", nullptr, "[]", 100, false },
        { "an empty picture name", R"({ "animation": { "type": "svg", "src": "" } })", nullptr, "[]", 100, false },
        { "an animation's motion", R"({ "animation": { "type": "svg", "src": "a.svg", "motion": "float" } })", nullptr, "[]", 100, false },
        { "the source's motion preset", svg, "bounce", "[]", 100, false },
        { "a bounce that shifts the hue", svg, nullptr, R"([{ "type": "screen_bounce" }])", 100, false },
        { "a bounce that keeps its hue", svg, nullptr, R"([{ "type": "screen_bounce", "params": { "hueShift": false } }])", 100, true },
        { "a hue bounce switched off", svg, nullptr, R"([{ "type": "screen_bounce", "enabled": false }])", 100, true },
        { "no size", svg, nullptr, "[]", 0, false },
    };
    for (auto& c : cases) {
        Json character = walker_character();
        // Replaces the whole "walk" state and the behaviors, so nothing of the standard character
        // but its sizes, default state and lines can affect the outcome.
        character["states"]["walk"] = Json::parse(c.state);
        character["behaviors"] = Json::parse(c.behaviors);
        OverlayInstance overlay = walker("o", 0, 0, character);
        overlay.size = c.size;
        if (c.motion_preset)
            overlay.source.motion_preset = c.motion_preset;
        CastPictures pictures = cast_pictures(overlay);
        EXPECT_EQ(!pictures.refusal, c.taken) << c.name << ": " << pictures.refusal.value_or("");
        // A refusal and a list of pictures exclude each other: a refused character hands over no
        // pictures, not even those that would have been fine.
        EXPECT_EQ(pictures.pictures.empty(), !c.taken) << c.name;
    }
    // Every state counts: one video among pictures keeps the whole character with the page.
    OverlayInstance mixed = walker("o", 0, 0, walker_character(R"({ "animation": { "type": "video", "src": "clip.mp4" } })"));
    EXPECT_TRUE(cast_pictures(mixed).refusal);
}

TEST_F(StageCastTest, PlayModeWithDrawablePicturesOnlyRunsInTheBackend)
{
    struct Case {
        const char* name;
        Mode mode;
        std::vector<OverlayInstance> overlays;
        bool runs;
    };
    // The last two cases fail at different points. The missing file passes the check of type and
    // name and fails when it is read; the video is refused from its description. In both, the
    // first character alone could run, yet the whole stage stays with its page.
    std::vector<Case> cases {
        { "play mode, pictures the cache takes", Mode::Play, { walker("a", 100, 500), walker("b", 400, 500) }, true },
        { "edit mode", Mode::Edit, { walker("a", 100, 500) }, false },
        { "a picture the cache cannot read", Mode::Play, { walker("a", 100, 500), walker("b", 0, 0, walker_character(R"({ "animation": { "type": "svg", "src": "missing.svg" } })")) }, false },
        { "a video among them", Mode::Play, { walker("a", 100, 500), walker("b", 0, 0, walker_character(R"({ "animation": { "type": "video", "src": "clip.mp4" } })")) }, false },
    };
    for (auto& c : cases) {
        set_overlays(c.overlays);
        core().state.with_locked([&](CoreState& state) { state.mode = c.mode; });
        publish();
        // The same answer must show in three places: the cast, the registry and the update sent to
        // the page. If they disagreed, both sides or neither would move the characters.
        EXPECT_EQ(m_cast->runs(Label), c.runs) << c.name;
        EXPECT_EQ(flag(), c.runs) << c.name;
        EXPECT_EQ(updates_cast_in_backend().back(), c.runs) << c.name << ": the page hears of it in its update";
        // Back to a stage of nothing between cases.
        set_overlays({});
        publish();
    }
}

TEST_F(StageCastTest, PlacesGoOverBothWays)
{
    set_overlays({ walker("a", 100, 550), walker("b", 600, 550) });
    core().state.with_locked([&](CoreState& state) { state.mode = Mode::Edit; });
    publish();
    ASSERT_FALSE(m_cast->runs(Label));

    set_mode(Mode::Play);
    // The clock has not moved since the mode changed, so this pass starts the characters without a
    // step of walking and their places can be compared exactly.
    m_cast->run_once(m_now);
    ASSERT_TRUE(m_cast->runs(Label));
    // Each starts where its record has it.
    EXPECT_EQ(place("a").x, 100);
    EXPECT_EQ(place("a").y, 550);
    EXPECT_EQ(place("b").x, 600);

    run_for(3000);
    // Taken before the mode changes. No pass runs and no time goes by until the records are read,
    // so these are the very places the records should receive.
    characters::Rect a = place("a");
    characters::Rect b = place("b");
    EXPECT_NE(a.x, 100) << "the character walked";

    // Leaving play mode: the records hold where the characters are before the page hears of it.
    set_mode(Mode::Edit);
    EXPECT_FALSE(m_cast->runs(Label));
    EXPECT_FALSE(flag());
    // Records take whole pixels, rounded to the nearest with halves going up: 123.4 becomes 123
    // and 123.5 becomes 124.
    EXPECT_EQ(record("a"), (std::pair { std::floor(a.x + 0.5), std::floor(a.y + 0.5) }));
    EXPECT_EQ(record("b"), (std::pair { std::floor(b.x + 0.5), std::floor(b.y + 0.5) }));
    auto updates = updates_cast_in_backend();
    ASSERT_GE(updates.size(), 2u);
    EXPECT_FALSE(updates.back());

    // Back in play mode the backend starts again from the records, moved meanwhile in edit mode.
    core().state.with_locked([&](CoreState& state) { find_overlay(state, "a")->x = 20; });
    set_mode(Mode::Play);
    m_cast->run_once(m_now);
    ASSERT_TRUE(m_cast->runs(Label));
    EXPECT_EQ(place("a").x, 20);
}

TEST(PositionThrottleRules, AtMostOnceASecondWhileMovingAnd400msAfterStopping)
{
    PositionThrottle throttle;
    throttle.reset(0, 0);
    characters::Rect rect { 0, 0, 10, 10 };
    struct Step {
        double at;
        double x;
        bool moved;
        std::optional<double> told;
    };
    // Moving every 100 ms from t=0 to t=2500, then standing.
    std::vector<Step> steps;
    // Step i is at i times 100 ms with x a tenth of the time, so step 10 is t=1000 at x=100 and
    // step 20 is t=2000 at x=200. The run ends with step 25, at x=250.
    for (double t = 0; t <= 2500; t += 100)
        steps.push_back({ t, t / 10, true, std::nullopt });
    steps[10].told = 100.0; // t=1000: a second after the start
    steps[20].told = 200.0; // t=2000
    // 300 ms after the last move at 2500 is too soon for the report after stopping. The one at
    // 2901 comes 901 ms after the report at 2000, so stopping does not have to wait for the full
    // second. At 3500 the place has been told already and there is nothing to add.
    steps.push_back({ 2800, 250, false, std::nullopt });
    steps.push_back({ 2901, 250, false, 250.0 }); // 401 ms after the last move
    steps.push_back({ 3500, 250, false, std::nullopt });
    bool first = true;
    for (auto& step : steps) {
        rect.x = step.x;
        // The move is noted before asking what is due, so a report at this step carries the place
        // just reached.
        if (step.moved)
            throttle.moved(step.at);
        auto told = throttle.due(step.at, rect);
        if (first) {
            // The very first move is told at once (no report before it): here still at 0.
            first = false;
            EXPECT_FALSE(told);
            continue;
        }
        EXPECT_EQ(told ? std::optional(told->first) : std::nullopt, step.told) << "at " << step.at;
    }
    // A move not yet told goes out when the stage stops.
    rect.x = 260;
    // Flushing 1 ms after the move ignores both waits, as no later step would send this place. It
    // also settles the move, so a second flush has nothing to tell.
    throttle.moved(3600);
    auto flushed = throttle.flush(3601, rect);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->first, 260);
    EXPECT_FALSE(throttle.flush(3700, rect));
}

TEST_F(StageCastTest, ReportsReachTheRecordsAtThePagesPace)
{
    set_overlays({ walker("a", 100, 550) });
    publish();
    ASSERT_TRUE(m_cast->runs(Label));
    // Ticks come at the frame cap while the character walks.
    int passes = 0;
    double start = m_now;
    std::vector<double> record_changes;
    auto last = record("a");
    // Steps by hand instead of through run_for, because the due time and the record are checked
    // after each pass.
    while (m_now < start + 3000) {
        auto due = m_cast->run_once(m_now);
        ++passes;
        ASSERT_TRUE(due);
        // The cap of 30 frames a second allows 33.3 ms between passes; the extra 1 ms is slack.
        EXPECT_LE(*due - m_now, 1000.0 / 30 + 1);
        if (record("a") != last) {
            record_changes.push_back(m_now - start);
            last = record("a");
        }
        m_now = std::max(m_now + 1, *due);
    }
    // 3000 ms at 33.3 ms a pass makes about 90 passes. Asking for 80 leaves room for rounding
    // while still catching a walk that ticks too slowly.
    EXPECT_GE(passes, 80);
    ASSERT_GE(record_changes.size(), 2u) << "the walk reaches the record while it goes on";
    for (size_t i = 1; i < record_changes.size(); ++i)
        EXPECT_GE(record_changes[i] - record_changes[i - 1], 999.0) << "at most once a second";
    // One second at 100 px/s is 100 px behind; the further pixel covers the rounding of the
    // record.
    EXPECT_NEAR(record("a").first, place("a").x, 101) << "the last report is a second old at most, at 100 px/s";
}

TEST_F(StageCastTest, TheDrawingFollowsAWalkingCharacter)
{
    set_overlays({ walker("a", 100, 550) });
    publish();
    ASSERT_TRUE(m_cast->runs(Label));
    run_for(100);
    ASSERT_EQ(m_sprites->sprite_count(Label), 1u);
    // Drawing is called by hand at the same fake time as the last pass, so the sprite and the
    // character's place belong to the same moment. The sprite's x is whole and the place is not,
    // hence the tolerance of 2.
    m_sprites->draw(m_now);
    ASSERT_NE(m_surface, nullptr);
    ASSERT_FALSE(m_surface->ticks().empty());
    int32_t x0 = m_surface->ticks().back().all.at(0).sprite.x;
    EXPECT_NEAR(x0, place("a").x, 2);
    run_for(1500);
    m_sprites->draw(m_now);
    int32_t x1 = m_surface->ticks().back().all.at(0).sprite.x;
    // The full walk would be 150 px. The difference is taken without its sign because the
    // character may go either way.
    EXPECT_GT(std::abs(x1 - x0), 100) << "a walk of 1.5 s at 100 px/s";
    EXPECT_NEAR(x1, place("a").x, 2) << "drawn where the backend has it";
    EXPECT_EQ(m_surface->ticks().back().all.at(0).sprite.y, 550);

    // Hidden: nothing is drawn and nothing ticks.
    core().state.with_locked([&](CoreState& state) { state.hidden = true; });
    publish();
    EXPECT_EQ(m_sprites->sprite_count(Label), 0u);
    // No due time means that the cast has nothing to wake up for while the stages are hidden.
    EXPECT_FALSE(m_cast->run_once(m_now));
}

TEST_F(StageCastTest, TheBreakReminderMakesACharacterTheBackendRunsReact)
{
    Json character = walker_character();
    // Copying "walk" gives the new state a picture the backend can draw; an unsuitable one would
    // send the whole stage back to its page.
    character["states"]["happy"] = character["states"]["walk"];
    set_overlays({ walker("a", 100, 550, character) });
    publish();
    ASSERT_TRUE(m_cast->runs(Label));
    run_for(100);
    ASSERT_EQ(m_cast->state_of(Label, "a"), "walk");

    // The keys are in order of preference, and the first one the character has is used.
    std::array<std::string_view, 2> keys { "stretch", "happy" };
    EXPECT_TRUE(m_cast->react(Label, "a", keys)) << "no stretch: the next one it has";
    EXPECT_EQ(m_cast->state_of(Label, "a"), "happy");
    EXPECT_FALSE(m_cast->react(Label, "nobody", keys));
    EXPECT_FALSE(m_cast->react("stage-9-top", "a", keys)) << "a stage its page runs reacts there";
}

/// Two characters that meet, as often as the test brings them together.
class StageCastGreetings : public StageCastTest {
protected:
    // The shaped surface stands for a desktop without a compositor, where greetings go to the page
    // as tips and can be counted there.
    StageCastGreetings()
        : StageCastTest(platform::SpriteSurfaceMode::Shaped)
    {
    }

    /// Puts b somewhere, as a move of its record does, and lets a few ticks pass.
    void put_b(double x)
    {
        // Only the record is changed; it is the publishing that makes the cast take over the new
        // x. The 600 ms count towards the time between greetings.
        core().state.with_locked([&](CoreState& state) { find_overlay(state, "b")->x = x; });
        publish();
        run_for(600);
    }
};

TEST_F(StageCastGreetings, APetGreetsAtMostEvery45Seconds)
{
    Json still = walker_character();
    // Both must stay where they are put, otherwise they could walk into each other or apart
    // between the checks.
    still["states"]["walk"]["moves"] = false;
    set_overlays({ walker("a", 100, 550, still), walker("b", 900, 550, still) });
    publish();
    ASSERT_TRUE(m_cast->runs(Label));
    run_for(200);
    EXPECT_EQ(tips_to_page(), 0u);

    // The first character covers 100 to 200, so the second at 220 leaves a gap of 20 px. At 900
    // the gap was 700 px, too far to meet.
    put_b(220);
    // Both meet; without a compositor the page shows each greeting.
    EXPECT_EQ(tips_to_page(), 2u);
    put_b(900);
    m_now += 10'000;
    put_b(220);
    EXPECT_EQ(tips_to_page(), 2u) << "10 s later: no greeting again";
    put_b(900);
    // The refused meeting was about 41 seconds before the next one, the first greeting about 52. A
    // greeting now shows that the 45 seconds run from the last greeting given and that a refused
    // meeting does not start them again.
    m_now += 40'000;
    put_b(220);
    EXPECT_EQ(tips_to_page(), 4u) << "50 s after the first: greeted again";
}

} // namespace
} // namespace kobalune
