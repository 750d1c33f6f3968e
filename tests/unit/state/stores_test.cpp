/*
 * Exercises how a Core puts its stores on disk: file modes, JSON layout, failed writes, unknown
 * names, parallel saves and delayed saves. Each test loads a Core over a fresh temporary folder
 * and reads the resulting files back instead of asking the Core. State is changed under
 * with_locked and then saved, either directly through save_all and save_store or through
 * request_save, which a running saver_loop has to pick up.
 */
#include "state/core.h"
#include "base/json.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::read_text;

unsigned mode_of(const std::filesystem::path& path)
{
    // Zeroed so that a failed stat gives mode 0, which matches neither 0700 nor 0600 and fails the
    // check.
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Stores, EveryStoreIsWrittenPrivatelyAndCompletely)
{
    TempDir temp;
    auto core = Core::load(temp.path() / "data", "0.1.0");
    EXPECT_EQ(mode_of(temp.path() / "data"), 0700u);
    core->save_all();

    for (auto& store : Stores) {
        auto path = temp.path() / "data" / store.file;
        ASSERT_TRUE(std::filesystem::exists(path)) << store.file;
        EXPECT_EQ(mode_of(path), 0600u) << store.file;
        auto parsed = JsonDocument::parse(read_text(path));
        EXPECT_FALSE(parsed.is_error()) << store.file;
    }
    for (auto& entry : std::filesystem::directory_iterator(temp.path() / "data"))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

    EXPECT_EQ(read_text(temp.path() / "data" / "library.json"), "[]");
    EXPECT_EQ(read_text(temp.path() / "data" / "analytics-queue.json"), "[]");
    auto settings = read_text(temp.path() / "data" / "settings.json");
    // The surrounding line breaks, indent and comma are part of the match, so 30.0 would not pass.
    EXPECT_NE(settings.find("\n  \"fpsCap\": 30,\n"), std::string::npos) << "an integer stays an integer";
    EXPECT_EQ(settings.back(), '}') << "no newline after the document";
    EXPECT_EQ(settings.find("{\n  \"theme\": \"system\",\n  \"launchAtStartup\": false,"), 0u) << "keys keep the record's order";
}

TEST(Stores, AFailedWriteKeepsTheOldFile)
{
    TempDir temp;
    LogCapture log;
    auto core = Core::load(temp.path() / "data", "0.1.0");
    core->save_store("settings");
    auto path = temp.path() / "data" / "settings.json";
    auto before = read_text(path);

    // A folder where the temp file would go makes the write fail, for root too.
    std::filesystem::create_directory(temp.path() / "data" / "settings.json.tmp");
    // The change matters: without it a successful write could produce the same bytes and the
    // comparison below would prove nothing.
    core->state.with_locked([](CoreState& state) { state.settings.theme = "dark"; });
    core->save_store("settings");

    EXPECT_EQ(read_text(path), before);
    EXPECT_TRUE(log.contains("save settings failed: ")) << "the failure is logged with the store's name";
}

TEST(Stores, UnknownNamesDoNothing)
{
    TempDir temp;
    auto core = Core::load(temp.path() / "data", "0.1.0");
    // Capturing starts after the load, so lines logged by the load itself cannot upset the empty
    // check.
    LogCapture log;
    core->save_store("overlay");
    core->save_store("analytics-queue");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "data" / "overlay.json"));
}

TEST(Stores, ConcurrentWritesOfOneStoreNeverCollide)
{
    TempDir temp;
    LogCapture log;
    auto core = Core::load(temp.path() / "data", "0.1.0");
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&core, i] {
            for (int round = 0; round < 25; ++round) {
                // Each write gets its own value, since round stays below 100: thread 3 in round 7
                // stores 307.
                core->state.with_locked([&](CoreState& state) { state.settings.fps_cap = static_cast<uint32_t>(i * 100 + round); });
                core->save_store("settings");
            }
        });
    }
    for (auto& writer : writers)
        writer.join();

    EXPECT_FALSE(log.contains("failed")) << "two writers shared the temp file";
    auto parsed = JsonDocument::parse(read_text(temp.path() / "data" / "settings.json"));
    ASSERT_FALSE(parsed.is_error());
    // The last write holds the state as it was when that write copied it.
    auto final_cap = core->state.with_locked([](CoreState& state) { return state.settings.fps_cap; });
    // Each thread saves after its own change, so the save that lands last must carry the final
    // value. A save that copied the state before waiting its turn could put an older one back.
    EXPECT_EQ(parsed->root().at("fpsCap"), final_cap);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "data" / "settings.json.tmp"));
}

TEST(Saver, ABurstOfRequestsIsWrittenOnceWithTheLatestState)
{
    TempDir temp;
    // The saver never returns, so this Core must outlive the test.
    auto* core = new std::shared_ptr<Core>(Core::load(temp.path() / "data", "0.1.0"));
    (*core)->save_channel().try_receive(); // the load's own "install" request
    std::thread([core] { (*core)->saver_loop(std::chrono::milliseconds(200)); }).detach();

    auto path = temp.path() / "data" / "overlays.json";
    // The last pass has i = 49, which is odd, so the burst ends on "play".
    for (int i = 0; i < 50; ++i) {
        (*core)->state.with_locked([&](CoreState& state) { state.mode = i % 2 ? "play" : "edit"; });
        (*core)->request_save("overlays");
    }
    // This holds only while the fifty requests take less than the 200 ms settle time.
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before the burst settles";
    // Polls for at most 100 times 20 ms, about two seconds, and stops as soon as the file appears.
    for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(path));
    auto written = std::filesystem::last_write_time(path);
    EXPECT_NE(read_text(path).find("\"mode\": \"play\""), std::string::npos) << "the write holds the last change";
    // Twice the settle time, so a second write still pending would show up as a newer time stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(std::filesystem::last_write_time(path), written) << "fifty requests make one write";
}

} // namespace
} // namespace kobalune
