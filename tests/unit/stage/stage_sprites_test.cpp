#include "stage/stage_sprites.h"

#include "base/fs.h"
#include "platform/headless/headless_frame_baker.h"
#include "platform/headless/headless_sprite_surface.h"
#include "test_support.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace kobalune {
namespace {

namespace fs = std::filesystem;
using platform::HeadlessFrameBaker;
using platform::HeadlessSpriteSurface;
using platform::PhysRect;

constexpr char Walker[] = "<svg xmlns='http://www.w3.org/2000/svg'><g id='walker'/></svg>";
constexpr char Other[] = "<svg xmlns='http://www.w3.org/2000/svg'><g id='other'/></svg>";
constexpr platform::NativeWindow StageWindow = 77;
constexpr double T0 = 1'700'000'000'000.0;

class StageSpritesTest : public ::testing::Test {
protected:
    explicit StageSpritesTest(HeadlessFrameBaker::Options baker = {})
        : m_baker(baker)
    {
    }

    void SetUp() override
    {
        frames::FrameCacheOptions cache;
        cache.folder = m_dir.path() / "frames";
        cache.pack_pixels = true; // as the program's
        m_cache = std::make_shared<frames::FrameCache>(cache, m_baker);
        StageSprites::Options options;
        options.make_surface = [this](const platform::SpriteSurfaceSpec& spec) -> Result<std::unique_ptr<platform::SpriteSurface>> {
            auto surface = std::make_unique<HeadlessSpriteSurface>(spec.rect);
            m_surfaces.push_back(surface.get());
            return std::unique_ptr<platform::SpriteSurface>(std::move(surface));
        };
        options.files.read_app_file = [this](std::string_view path) -> std::optional<std::string> {
            ++m_reads;
            if (path == "/seed/walker.svg")
                return std::string(Walker);
            if (path == "/seed/other.svg")
                return std::string(Other);
            if (path == "/seed/dancer.gif")
                return std::string("GIF89a\x01\x00\x01\x00", 10);
            if (path == "/seed/clip.mp4")
                return std::string("\x00\x00\x00\x18" "ftypmp42", 12);
            return std::nullopt;
        };
        options.files.may_read = [this](const fs::path& path) { return path.string().starts_with(m_dir.path().string()); };
        options.cache = m_cache;
        options.now_ms = [] { return T0; };
        options.title = "Kobalune Stage";
        options.kept_frame_bytes = m_kept_frame_bytes;
        options.owned_frame_bytes = m_owned_frame_bytes;
        m_sprites = std::make_unique<StageSprites>(std::move(options));
    }

    static SpriteReport report(std::string id, std::string picture = "seed/walker.svg")
    {
        SpriteReport r;
        r.id = std::move(id);
        r.picture = std::move(picture);
        r.kind = "svg";
        r.state = "walk";
        r.x = 10;
        r.y = 20;
        r.width = 50;
        r.height = 40;
        r.at_ms = T0;
        return r;
    }

    std::vector<std::string> set(const std::vector<SpriteReport>& reports, double scale = 1)
    {
        auto native = m_sprites->set_sprites("stage-0-normal", { StageWindow, { 0, 0, 1600, 1000 }, scale }, reports);
        m_cache->wait_idle();
        return native;
    }

    HeadlessSpriteSurface& surface()
    {
        EXPECT_EQ(m_surfaces.size(), 1u);
        return *m_surfaces.back();
    }

    /// The value of every pixel of a placed sprite's frame.
    uint32_t pixel_of(const platform::PlacedSprite& placed)
    {
        auto& frame = surface().frames().at(placed.sprite.frame);
        uint32_t value = 0;
        std::memcpy(&value, frame.pixels.data(), 4);
        return value;
    }

    testing::TempDir m_dir;
    HeadlessFrameBaker m_baker;
    std::shared_ptr<frames::FrameCache> m_cache;
    std::vector<HeadlessSpriteSurface*> m_surfaces;
    std::unique_ptr<StageSprites> m_sprites;
    std::atomic<int> m_reads { 0 };
    size_t m_kept_frame_bytes { 48u << 20 };
    size_t m_owned_frame_bytes { 768u << 20 };
};

// The headless baker's frames change every 100 ms of a 1000 ms loop.
TEST_F(StageSpritesTest, EachCharacterIsDrawnWhereItStandsWithTheFrameItsClockShows)
{
    auto walking = report("a");
    auto held = report("b");
    held.x = 100;
    held.y = 5;
    held.mirrored = true;
    held.opacity = 0.5;
    held.time_ms = 250;
    held.paused = true;
    ASSERT_EQ(set({ walking, held }, 2), (std::vector<std::string> { "a", "b" }));

    auto due = m_sprites->draw(T0 + 150);
    ASSERT_EQ(surface().placed_below(), std::vector<platform::NativeWindow> { StageWindow });
    ASSERT_EQ(surface().ticks().size(), 1u);
    auto tick = surface().ticks().back();
    ASSERT_EQ(tick.all.size(), 2u);
    // At twice the scale, in device pixels; bottom first as reported.
    EXPECT_EQ(tick.all[0].rect, (PhysRect { 20, 40, 100, 80 }));
    EXPECT_EQ(tick.all[1].rect, (PhysRect { 200, 10, 100, 80 }));
    EXPECT_FALSE(tick.all[0].sprite.mirrored);
    EXPECT_TRUE(tick.all[1].sprite.mirrored);
    EXPECT_DOUBLE_EQ(tick.all[1].sprite.opacity, 0.5);
    EXPECT_EQ(pixel_of(tick.all[0]), m_baker.pixel_at(Walker, 150));
    EXPECT_EQ(pixel_of(tick.all[1]), m_baker.pixel_at(Walker, 250));
    // Something animates: the next draw is due at the first tick that shows
    // another frame, at 200 ms of its clock (the frame of 133 ms is the
    // one of 150 ms): the second tick from now.
    ASSERT_TRUE(due);
    EXPECT_NEAR(*due, T0 + 150 + 2 * 1000.0 / 30, 0.01);

    // 400 ms later the running clock shows another frame, the paused one the same.
    m_sprites->draw(T0 + 550);
    tick = surface().ticks().back();
    EXPECT_EQ(pixel_of(tick.all[0]), m_baker.pixel_at(Walker, 550));
    EXPECT_EQ(pixel_of(tick.all[1]), m_baker.pixel_at(Walker, 250));
    // The loop repeats, at the character's speed.
    walking.speed = 2;
    walking.at_ms = T0 + 600;
    walking.time_ms = 0;
    set({ walking, held }, 2);
    m_sprites->draw(T0 + 600 + 1075);
    EXPECT_EQ(pixel_of(surface().ticks().back().all[0]), m_baker.pixel_at(Walker, 150));
    // Each distinct frame was uploaded once, and the strip's frames are shared.
    EXPECT_LE(surface().frames().size(), 10u);
}

TEST_F(StageSpritesTest, NothingIsDrawnAndNoFrameIsDueWhileNothingChanges)
{
    auto held = report("a");
    held.paused = true;
    set({ held });
    EXPECT_FALSE(m_sprites->draw(T0 + 10));
    EXPECT_FALSE(m_sprites->draw(T0 + 500));
    set({ held });
    EXPECT_FALSE(m_sprites->draw(T0 + 900));
    EXPECT_EQ(surface().ticks().size(), 1u);

    // A move is drawn once.
    held.x = 30;
    set({ held });
    m_sprites->draw(T0 + 1000);
    m_sprites->draw(T0 + 1100);
    ASSERT_EQ(surface().ticks().size(), 2u);
    EXPECT_EQ(surface().ticks().back().all[0].rect.x, 30);
}

// A character walking on is drawn on from one report's motion, for a while.
TEST_F(StageSpritesTest, AMovingCharacterIsDrawnOnFromItsReportedMotionWithoutAReportPerStep)
{
    auto walking = report("a");
    walking.x = 100;
    walking.y = 20;
    walking.vx = 60; // logical pixels a second
    walking.vy = 30;
    set({ walking }, 2);
    struct Step {
        double after_ms;
        int x;
        int y;
    };
    // At twice the scale; it stands once the glide ends, until the next report.
    for (auto [after_ms, x, y] : { Step { 0, 200, 40 }, Step { 500, 260, 70 }, Step { 1000, 320, 100 }, Step { MaxGlideMs, 440, 160 }, Step { MaxGlideMs + 700, 440, 160 } }) {
        m_sprites->draw(T0 + after_ms);
        auto& placed = surface().ticks().back().all;
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].rect.x, x) << after_ms;
        EXPECT_EQ(placed[0].rect.y, y) << after_ms;
    }
    // Moving, it is drawn at the frame rate even when its picture holds still.
    walking.paused = true;
    walking.at_ms = T0 + 3000;
    set({ walking });
    auto due = m_sprites->draw(T0 + 3000);
    ASSERT_TRUE(due);
    EXPECT_NEAR(*due, T0 + 3000 + 1000.0 / 30, 0.01);
    EXPECT_EQ(surface().ticks().back().all[0].rect.x, 100);
    m_sprites->draw(T0 + 3100);
    EXPECT_EQ(surface().ticks().back().all[0].rect.x, 106);
    // Slower, it stands on the same pixel for a tick: the draw is due when
    // it reaches the next (half a pixel on, at 10 pixels a second).
    walking.vx = 10;
    walking.vy = 0;
    walking.x = 106;
    walking.at_ms = T0 + 3100;
    set({ walking });
    due = m_sprites->draw(T0 + 3100);
    ASSERT_TRUE(due);
    EXPECT_NEAR(*due, T0 + 3100 + 2 * 1000.0 / 30, 0.01);
    // Standing again, a held picture needs no timer.
    walking.vx = walking.vy = 0;
    walking.x = 106;
    walking.at_ms = T0 + 3100;
    set({ walking });
    EXPECT_FALSE(m_sprites->draw(T0 + 3150));
    EXPECT_EQ(surface().ticks().back().all[0].rect.x, 106);
}

class StillPicturesTest : public StageSpritesTest {
protected:
    StillPicturesTest()
        : StageSpritesTest(HeadlessFrameBaker::Options { {}, 0, 100, 8 })
    {
    }
};

TEST_F(StillPicturesTest, APictureThatDoesNotMoveNeedsNoFrameTimer)
{
    set({ report("a") });
    EXPECT_FALSE(m_sprites->draw(T0 + 10));
    EXPECT_FALSE(m_sprites->draw(T0 + 900));
    EXPECT_EQ(surface().ticks().size(), 1u);
}

class NoKeptFramesTest : public StageSpritesTest {
protected:
    NoKeptFramesTest() { m_kept_frame_bytes = 0; }
};

TEST_F(NoKeptFramesTest, ACharacterThatGoesTakesItsPictureAndFramesAlong)
{
    auto stays = report("a");
    auto goes = report("b", "seed/other.svg");
    goes.x = 300;
    goes.paused = stays.paused = true;
    set({ stays, goes });
    m_sprites->draw(T0);
    // Paused: one frame each.
    ASSERT_EQ(surface().frame_count(), 2u);

    set({ stays });
    m_sprites->draw(T0 + 50);
    auto& tick = surface().ticks().back();
    ASSERT_EQ(tick.all.size(), 1u);
    EXPECT_EQ(tick.all[0].rect.x, 10);
    // Where the other one stood is cleared.
    EXPECT_NE(std::find(tick.clears.begin(), tick.clears.end(), (PhysRect { 300, 20, 50, 40 })), tick.clears.end());
    EXPECT_EQ(surface().frame_count(), 1u);
    EXPECT_EQ(surface().frames().size(), 1u);

    // The page starts again: everything goes until it reports.
    m_sprites->clear_stage("stage-0-normal");
    m_sprites->draw(T0 + 100);
    EXPECT_TRUE(surface().ticks().back().all.empty());

    // The window goes: so does the surface; a new page on a new window gets a new one.
    m_sprites->remove_stage("stage-0-normal");
    m_sprites->draw(T0 + 150);
    EXPECT_EQ(m_sprites->sprite_count("stage-0-normal"), 0u);
    m_surfaces.clear();
    set({ stays });
    m_sprites->draw(T0 + 200);
    EXPECT_EQ(surface().ticks().size(), 1u);
}

// The surface keeps no strip of a character that left: a state is larger
// than what is kept of those. A character's own other states stay up while
// it is on the stage. Ticks 100 ms apart show frames 0, 1, 3, 4, 6... of a
// state's 15 a second, baked at 0, 67, 200, 267, 400... ms: five distinct
// frames of each state, as the headless frames change every 100 ms.
TEST_F(NoKeptFramesTest, ACharacterGoingBackAndForthBetweenStatesReadsAndUploadsEachOnce)
{
    auto walker = report("a");
    double t = 0;
    for (int round = 0; round < 10; ++round) {
        for (const char* state : { "walk", "idle" }) {
            walker.state = state;
            walker.at_ms = T0 + t;
            set({ walker });
            for (int tick = 0; tick < 12; ++tick, t += 100)
                m_sprites->draw(T0 + t);
        }
    }
    EXPECT_EQ(m_reads.load(), 2);
    EXPECT_EQ(m_baker.opened(), 2u);
    EXPECT_EQ(surface().uploads(), 10u);
    EXPECT_EQ(surface().frame_count(), 10u);
    // The program holds them packed.
    EXPECT_LT(m_cache->memory_bytes(), 20u * 50 * 40 * 4 / 8);
    // The clock stands at 1100 ms: frame 1 of the loop.
    EXPECT_EQ(pixel_of(surface().ticks().back().all.at(0)), m_baker.pixel_at(Walker, 1000.0 / 15));

    // Once it leaves, its states are anyone's, and over the budget.
    set({ report("b", "seed/other.svg") });
    m_sprites->draw(T0 + t);
    EXPECT_EQ(surface().frame_count(), 1u);
    EXPECT_EQ(surface().frames().size(), 1u);
}

class FewOwnedFramesTest : public StageSpritesTest {
protected:
    // One frame of the walker's, 50x40.
    FewOwnedFramesTest() { m_owned_frame_bytes = 50 * 40 * 4; }
};

TEST_F(FewOwnedFramesTest, ACharactersStatesShownLongestAgoLeaveTheSurfacePastItsBudget)
{
    auto walker = report("a");
    double t = 0;
    for (const char* state : { "walk", "idle", "sleep", "walk" }) {
        walker.state = state;
        set({ walker });
        m_sprites->draw(T0 + (t += 100));
    }
    // Walk went when sleep showed, idle when walk came back.
    EXPECT_EQ(surface().frame_count(), 2u);
    EXPECT_EQ(surface().uploads(), 4u);
}

TEST_F(StageSpritesTest, ACharacterGoingBackToAStateItShowedReadsNothingAgain)
{
    auto walker = report("a");
    for (const char* state : { "walk", "idle", "walk", "idle", "walk" }) {
        walker.state = state;
        set({ walker });
        m_sprites->draw(T0);
    }
    // One read per state; the frames each state shows are its own.
    EXPECT_EQ(m_reads.load(), 2);
    EXPECT_EQ(m_baker.opened(), 2u);
    // Both states' frames stayed on the surface, each uploaded once.
    EXPECT_EQ(surface().frame_count(), 2u);
    EXPECT_EQ(surface().uploads(), 2u);
}

// Once baked, a strip is held packed; the surfaces upload its frames from
// it, a surface that has not got them (a moved stage, another stage) too,
// and past the surface's budget a frame shown again goes up again, drawn the same.
TEST_F(StageSpritesTest, PackedStripsAreDrawnOnEverySurfaceWithinItsBudget)
{
    auto walker = report("a");
    set({ walker });
    for (double t = 0; t < 1000; t += 100)
        m_sprites->draw(T0 + t + 50);
    EXPECT_EQ(surface().frame_count(), 10u);
    EXPECT_LT(m_cache->memory_bytes(), 10u * 50 * 40 * 4 / 8);
    // It goes on showing the frame of its clock, and reports keep it so.
    walker.x = 15;
    set({ walker });
    m_sprites->draw(T0 + 1000 + 350);
    EXPECT_EQ(pixel_of(surface().ticks().back().all.at(0)), m_baker.pixel_at(Walker, 350));
    EXPECT_EQ(surface().uploads(), 10u);
    // Three frames' room: the second loop uploads each frame again.
    surface().set_upload_budget(3 * 50 * 40 * 4);
    for (double t = 0; t < 1000; t += 100) {
        m_sprites->draw(T0 + 2000 + t + 50);
        ASSERT_LE(surface().uploaded_bytes(), 3u * 50 * 40 * 4);
        EXPECT_EQ(pixel_of(surface().ticks().back().all.at(0)), m_baker.pixel_at(Walker, t + 50));
    }
    EXPECT_GE(surface().uploads(), 17u);
    EXPECT_EQ(surface().drawn_not_held(), 0u);

    struct Case {
        const char* name;
        std::string label;
        PhysRect rect;
    };
    for (const Case& c : {
             Case { "the stage moved", "stage-0-normal", { 0, 0, 1200, 900 } },
             Case { "another stage", "stage-1-normal", { 1600, 0, 1600, 1000 } },
         }) {
        SCOPED_TRACE(c.name);
        m_surfaces.clear();
        ASSERT_EQ(m_sprites->set_sprites(c.label, { StageWindow, c.rect, 1 }, { walker }), std::vector<std::string> { "a" });
        m_sprites->draw(T0 + 2000 + 750);
        ASSERT_EQ(m_surfaces.size(), 1u);
        ASSERT_EQ(surface().ticks().size(), 1u);
        ASSERT_EQ(surface().ticks().back().all.size(), 1u);
        EXPECT_EQ(pixel_of(surface().ticks().back().all[0]), m_baker.pixel_at(Walker, 750));
    }
    EXPECT_EQ(m_baker.opened(), 1u);
}

TEST_F(StageSpritesTest, ARaisedStageWindowGetsItsSurfaceBackBelowIt)
{
    set({ report("a") });
    m_sprites->draw(T0);
    m_sprites->restack("stage-0-normal");
    m_sprites->restack("stage-9-top"); // not a stage with sprites: nothing happens
    m_sprites->draw(T0 + 10);
    EXPECT_EQ(surface().placed_below(), (std::vector<platform::NativeWindow> { StageWindow, StageWindow }));
}

TEST_F(StageSpritesTest, PicturesWithoutFramesStayWithThePage)
{
    struct Case {
        const char* name;
        std::string picture;
        std::string kind;
    };
    const Case cases[] = {
        { "a video", "seed/walker.svg", "video" },
        { "a sequence of frame files", "seed/walker.svg", "frames" },
        { "a kind the cache does not bake", "seed/clip.mp4", "image" },
        { "a picture on the web", "https://example.com/walker.svg", "svg" },
        { "a compiled-in picture that is not there", "seed/missing.svg", "svg" },
        { "a file outside the data folder", "/etc/walker.svg", "svg" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = report("x", c.picture);
        refused.kind = c.kind;
        auto native = set({ refused, report("a") });
        EXPECT_EQ(native, std::vector<std::string> { "a" });
        // Asking again changes nothing (and reads nothing again).
        EXPECT_EQ(set({ refused, report("a") }), std::vector<std::string> { "a" });
    }
    m_sprites->draw(T0);
    EXPECT_EQ(surface().ticks().back().all.size(), 1u);
}

TEST_F(StageSpritesTest, PictureFilesWithFramesOfTheirOwnAreDrawnNatively)
{
    auto gif = report("g", "seed/dancer.gif");
    gif.kind = "image";
    EXPECT_EQ(set({ gif, report("a") }), (std::vector<std::string> { "g", "a" }));
}

TEST(FrameRequestFor, FindsThePictureAsThePageDoesAtTheDrawnSize)
{
    testing::TempDir dir;
    fs::path local = dir.path() / "library" / "mine.svg";
    fs::create_directories(local.parent_path());
    testing::write_text(local, Other);
    PictureFiles files;
    files.read_app_file = [](std::string_view path) -> std::optional<std::string> {
        if (path == "/seed/walker.svg")
            return std::string(Walker);
        return std::nullopt;
    };
    files.may_read = [&](const fs::path& path) { return path == local; };

    struct Case {
        std::string picture;
        const char* art; // null: no request
    };
    const Case cases[] = {
        { "seed/walker.svg", Walker },
        { "/seed/walker.svg", Walker },
        { "walker.svg", Walker },
        { local.string(), Other },
        { (dir.path() / "elsewhere.svg").string(), nullptr },
        { "data:image/svg+xml,<svg/>", nullptr },
        { "C:\\pictures\\walker.svg", nullptr },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.picture);
        SpriteReport r;
        r.picture = c.picture;
        r.kind = "svg";
        r.state = "idle";
        r.width = 120;
        r.height = 80;
        auto request = frame_request_for(files, r, 1.5);
        if (!c.art) {
            EXPECT_TRUE(request.is_error());
            continue;
        }
        ASSERT_FALSE(request.is_error()) << request.error().message;
        EXPECT_EQ(request->art, c.art);
        EXPECT_EQ(request->media_type, "image/svg+xml");
        EXPECT_EQ(request->state, "idle");
        EXPECT_EQ(request->width, 120);
        EXPECT_EQ(request->height, 80);
        EXPECT_EQ(request->scale, 1.5);
    }
}

} // namespace
} // namespace kobalune
