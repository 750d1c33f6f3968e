// The settings record: how settings.json is read and repaired at load, and
// how set_settings validates, clamps and snaps a patch and what it sets off.

#include "commands/router.h"
#include "commands/settings.h"
#include "model/settings.h"
#include "library_window/library_window.h"
#include "platform/autostart.h"
#include "test_support.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace kobalune {
namespace {

using testing::ScopedEnv;
using testing::LogCapture;
using testing::RunningShell;
using testing::router_handlers;
using testing::TempDir;

// Turns the record into a plain JSON value, so tests can pick entries by pointer and compare whole
// records at once.
Json settings_as_json(const AppSettings& settings)
{
    return to_free_form(to_json(settings));
}

// Reads without repairing, so out-of-range values stay visible. Broken JSON and a record that
// doesn't fit come back as the same kind of error.
Result<AppSettings> read_settings(std::string_view text)
{
    auto document = JsonDocument::parse(text);
    if (document.is_error())
        return document.release_error();
    return read_app_settings(*document, document->root());
}

// One entry of the record, by JSON pointer ("/breakBuddy/intervalMin").
struct EntryCase {
    // Depending on the test, this is the text of a settings file or a patch for set_settings.
    std::string input;
    const char* pointer;
    Json expected;
};

TEST(ReadAppSettings, MissingKeysTakeTheirDefaults)
{
    const AppSettings defaults;
    // Defaults are filled in key by key at each depth: a kinds object that names water alone still
    // gets stretch and eyes, and a shortcuts object with one entry keeps the default of the
    // others. The empty pointer in the first case selects the whole record.
    const EntryCase cases[] = {
        { "{}", "", settings_as_json(defaults) },
        { R"({"locale":"en"})", "/locale", "en" },
        { R"({"locale":"en"})", "/theme", "system" },
        { R"({"breakBuddy":{"enabled":true}})", "/breakBuddy",
            Json::parse(R"({"enabled":true,"intervalMin":50,"kinds":{"stretch":true,"water":true,"eyes":true},"quietWhenBusy":true})") },
        { R"({"breakBuddy":{"kinds":{"water":false}}})", "/breakBuddy/kinds", Json::parse(R"({"stretch":true,"water":false,"eyes":true})") },
        { R"({"shortcuts":{"toggleMode":"Alt+M"}})", "/shortcuts/openLibrary", "CommandOrControl+Alt+O" },
        { R"({"shortcuts":{"toggleMode":"Alt+M"}})", "/shortcuts/toggleMode", "Alt+M" },
        // Taken as read; only the repair brings it into range.
        { R"({"fpsCap":7})", "/fpsCap", 7 },
        { R"({"fpsCap":0,"breakBuddy":{"intervalMin":4294967295}})", "/breakBuddy/intervalMin", 4294967295u },
        // A later version's keys are skipped, whatever they hold.
        { R"({"sparkles":{"a":[1,null]},"autoUpdate":false})", "/autoUpdate", false },
    };
    for (auto& c : cases) {
        auto read = read_settings(c.input);
        ASSERT_FALSE(read.is_error()) << c.input << ": " << read.error().message;
        // at() throws when the path doesn't exist, so an entry written under another name fails
        // the test as well.
        EXPECT_EQ(settings_as_json(*read).at(Json::json_pointer(c.pointer)), c.expected) << c.input << " at " << c.pointer;
    }
}

TEST(ReadAppSettings, RefusesTheWholeRecord)
{
    // One bad entry costs the whole record; nothing is read in part. Null is not the same as a
    // missing key here, numbers must be written as integers (30.0 is refused), 4294967296 is one
    // more than 32 bits hold, and a repeated key is an error. A set_settings patch is more
    // lenient: it takes fractions and treats null as not given.
    const char* cases[] = {
        R"({"fpsCap":30.0})",
        R"({"fpsCap":null})",
        R"({"fpsCap":-1})",
        R"({"fpsCap":4294967296})",
        R"({"breakBuddy":{"intervalMin":20.5}})",
        R"({"theme":null})",
        R"({"launchAtStartup":0})",
        R"({"shortcuts":null})",
        R"({"shortcuts":{"openLibrary":null}})",
        R"({"breakBuddy":[]})",
        R"({"breakBuddy":{"kinds":true}})",
        R"({"theme":"dark","theme":"light"})",
        R"({"shortcuts":{"toggleMode":"a","toggleMode":"b"}})",
        R"("settings")",
    };
    for (auto text : cases)
        EXPECT_TRUE(read_settings(text).is_error()) << text;
}

TEST(RepairSettings, BringsEveryEntryIntoItsAllowedValues)
{
    const std::string api = default_api_base_url();
    const std::string web = default_web_base_url();
    const EntryCase cases[] = {
        { R"({"fpsCap":22})", "/fpsCap", 15 },
        { R"({"fpsCap":23})", "/fpsCap", 30 },
        { R"({"fpsCap":45})", "/fpsCap", 30 },
        { R"({"fpsCap":46})", "/fpsCap", 60 },
        { R"({"fpsCap":0})", "/fpsCap", 15 },
        { R"({"fpsCap":15})", "/fpsCap", 15 },
        { R"({"fpsCap":60})", "/fpsCap", 60 },
        { R"({"fpsCap":1000})", "/fpsCap", 60 },
        { R"({"fpsCap":4294967295})", "/fpsCap", 60 },
        { R"({"breakBuddy":{"intervalMin":5}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":19}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":20}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":120}})", "/breakBuddy/intervalMin", 120 },
        { R"({"breakBuddy":{"intervalMin":500}})", "/breakBuddy/intervalMin", 120 },
        { R"({"theme":"Dark"})", "/theme", "system" },
        { R"({"theme":" dark"})", "/theme", "system" },
        { R"({"theme":"light"})", "/theme", "light" },
        { R"({"theme":""})", "/theme", "system" },
        { R"({"locale":"EN"})", "/locale", "tr" },
        { R"({"locale":"de"})", "/locale", "tr" },
        { R"({"locale":"en"})", "/locale", "en" },
        // A development build's own addresses go back to production, but only
        // when written exactly so.
        { R"({"apiBaseUrl":"http://localhost:4000"})", "/apiBaseUrl", api },
        { R"({"apiBaseUrl":"http://localhost:4000/"})", "/apiBaseUrl", "http://localhost:4000" },
        { R"({"apiBaseUrl":"http://127.0.0.1:4000"})", "/apiBaseUrl", "http://127.0.0.1:4000" },
        { R"({"apiBaseUrl":"http://localhost:5173"})", "/apiBaseUrl", "http://localhost:5173" },
        { R"({"webBaseUrl":"http://localhost:5173"})", "/webBaseUrl", web },
        { R"({"webBaseUrl":"http://localhost:4000"})", "/webBaseUrl", "http://localhost:4000" },
        { R"({"apiBaseUrl":"ftp://example.com"})", "/apiBaseUrl", api },
        { R"({"webBaseUrl":"ftp://example.com"})", "/webBaseUrl", web },
        { R"({"apiBaseUrl":"example.com"})", "/apiBaseUrl", api },
        { R"({"apiBaseUrl":""})", "/apiBaseUrl", api },
        { R"({"apiBaseUrl":"https://api.example.com///"})", "/apiBaseUrl", "https://api.example.com" },
        { R"({"webBaseUrl":"https://example.com/site//"})", "/webBaseUrl", "https://example.com/site" },
        { R"({"apiBaseUrl":"HTTPS://API.Example.com"})", "/apiBaseUrl", "HTTPS://API.Example.com" },
        // A blank accelerator gets its default back; one with text keeps its blanks.
        { R"({"shortcuts":{"toggleMode":"   "}})", "/shortcuts/toggleMode", "CommandOrControl+Alt+L" },
        { R"({"shortcuts":{"toggleHidden":""}})", "/shortcuts/toggleHidden", "CommandOrControl+Alt+H" },
        { R"({"shortcuts":{"openLibrary":"\t\n"}})", "/shortcuts/openLibrary", "CommandOrControl+Alt+O" },
        { R"({"shortcuts":{"openLibrary":"\u3000\u00a0"}})", "/shortcuts/openLibrary", "CommandOrControl+Alt+O" },
        { R"({"shortcuts":{"toggleMode":"  Alt+K  "}})", "/shortcuts/toggleMode", "  Alt+K  " },
        { R"({"shortcuts":{"toggleMode":"not an accelerator"}})", "/shortcuts/toggleMode", "not an accelerator" },
    };
    for (auto& c : cases) {
        auto read = read_settings(c.input);
        ASSERT_FALSE(read.is_error()) << c.input;
        // Works in place on the record just read, in the same order as at load: first read, then
        // repair.
        repair_settings(*read);
        EXPECT_EQ(settings_as_json(*read).at(Json::json_pointer(c.pointer)), c.expected) << c.input;
    }
}

TEST(RepairSettings, LeavesTheDefaultsAsTheyAre)
{
    // The defaults must themselves be allowed values; otherwise a fresh record would change as
    // soon as it was repaired.
    AppSettings settings;
    repair_settings(settings);
    EXPECT_EQ(settings_as_json(settings), settings_as_json(AppSettings {}));
}

TEST(RepairSettings, RunsOnEveryLoadButSavesNothing)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    std::filesystem::create_directories(dir);
    const std::string text = R"({"fpsCap":22,"theme":"Dark","breakBuddy":{"intervalMin":500}})";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the core loads it.
    std::ofstream(dir / "settings.json") << text;
    auto core = Core::load(dir, "0.1.0");
    // Copies the settings out under the lock, so the checks below work on a value of their own.
    auto settings = core->state.with_locked([](CoreState& s) { return s.settings; });
    EXPECT_EQ(settings.fps_cap, 15u);
    EXPECT_EQ(settings.theme, "system");
    EXPECT_EQ(settings.break_buddy.interval_min, 120u);
    std::ifstream in(dir / "settings.json");
    // Compares the file's raw text: the repaired values live in memory, and the file keeps what it
    // held before the load.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST(SettingsPatchNumbers, NonFiniteIntervalsGiveTheShortestInterval)
{
    // Infinity gives 20, not 120: a value that isn't finite is not clamped to the nearer end,
    // unlike a large finite one such as 500.
    EXPECT_EQ(clamp_interval_min(std::nan("")), 20u);
    EXPECT_EQ(clamp_interval_min(INFINITY), 20u);
    EXPECT_EQ(clamp_interval_min(-INFINITY), 20u);
}

// set_settings as the library page calls it, with a stage window beside it.
class SetSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are created before the app exists, so m_app is still null here and is set
        // on the next line, before windows open or calls are made.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        // Throws away the saves asked for during start-up, so a test counts just those of its own
        // calls.
        saves_requested();
    }

    platform::HeadlessShell::CallReply call(const std::string& command, const std::string& args)
    {
        auto reply = m_running->shell().page_call("library", command, args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto answer = reply.get();
        // Waits until the shell has finished what the command set off, so events published along
        // the way can be checked as soon as this returns.
        m_running->shell().wait_idle();
        return answer;
    }

    // Takes the patch object as JSON text and wraps it into the command's arguments; the text goes
    // in unescaped, so it must be valid JSON itself.
    platform::HeadlessShell::CallReply patch(const std::string& patch_json) { return call("set_settings", R"({"patch":)" + patch_json + "}"); }

    Json settings()
    {
        return settings_as_json(core().state.with_locked([](CoreState& s) { return s.settings; }));
    }

    /// The stores asked for since the last look (the saver does not run here).
    std::multiset<std::string> saves_requested()
    {
        // A multiset, so that a store asked for twice shows up twice.
        std::multiset<std::string> names;
        // Receiving empties the channel, so looking also resets the count: a second look straight
        // after the first finds nothing.
        while (auto name = core().save_channel().try_receive())
            names.emplace(*name);
        return names;
    }

    std::vector<Json> state_events()
    {
        std::vector<Json> out;
        // Other events to the library window are passed over, so a test can count how often the
        // state was published.
        for (auto& event : m_running->shell().events("library")) {
            if (event.event == "kobalune://state")
                out.push_back(Json::parse(event.payload));
        }
        return out;
    }

    Core& core() { return m_app->state(); }

    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
};

TEST_F(SetSettings, ClampsAndSnapsNumbers)
{
    // The cap is compared as a fraction, not rounded first: 44.9 would round to 45 and give 60,
    // but the answer is 30. Midpoints go up, so 22.5 gives 30 and 45 gives 60. Intervals are
    // rounded with halves going up and then held between 20 and 120, so 20.5 becomes 21 and 64.5
    // becomes 65.
    const EntryCase cases[] = {
        { R"({"fpsCap":22.4})", "/fpsCap", 15 },
        { R"({"fpsCap":22.5})", "/fpsCap", 30 },
        { R"({"fpsCap":44.9})", "/fpsCap", 30 },
        { R"({"fpsCap":44.99})", "/fpsCap", 30 },
        { R"({"fpsCap":45})", "/fpsCap", 60 },
        { R"({"fpsCap":1000})", "/fpsCap", 60 },
        { R"({"fpsCap":0})", "/fpsCap", 15 },
        { R"({"fpsCap":-3})", "/fpsCap", 15 },
        { R"({"fpsCap":30})", "/fpsCap", 30 },
        { R"({"breakBuddy":{"intervalMin":20.4}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":20.5}})", "/breakBuddy/intervalMin", 21 },
        { R"({"breakBuddy":{"intervalMin":20.49}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":119.5}})", "/breakBuddy/intervalMin", 120 },
        { R"({"breakBuddy":{"intervalMin":0}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":5}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":500}})", "/breakBuddy/intervalMin", 120 },
        { R"({"breakBuddy":{"intervalMin":-1e300}})", "/breakBuddy/intervalMin", 20 },
        { R"({"breakBuddy":{"intervalMin":64.5}})", "/breakBuddy/intervalMin", 65 },
    };
    for (auto& c : cases) {
        auto reply = patch(c.input);
        ASSERT_TRUE(reply.ok) << c.input << ": " << reply.payload;
        auto answer = Json::parse(reply.payload);
        EXPECT_EQ(answer.at(Json::json_pointer(c.pointer)), c.expected) << c.input;
        // Compares the whole record, so the answer can't be an echo of the patch or leave out
        // entries that it didn't touch.
        EXPECT_EQ(answer, settings()) << "the answer is the settings as they are now";
    }
}

TEST_F(SetSettings, NonFiniteIntervalGivesTwenty)
{
    // JSON has no way to write NaN, so the patch is built by hand and applied directly, without
    // the router.
    SettingsPatch p;
    p.break_buddy = BreakBuddyPatch {};
    p.break_buddy->interval_min = std::nan("");
    auto result = apply_settings_patch(*m_app, p);
    ASSERT_FALSE(result.is_error());
    EXPECT_EQ(result->break_buddy.interval_min, 20u);
}

TEST_F(SetSettings, StoresOnlyAllowedTexts)
{
    // The cases build on each other. "Dark" leaves the "dark" stored by the case before it, and
    // "de" leaves "en": an unknown text in a patch is ignored and the current value stays, whereas
    // the repair at load would put the default back. The call succeeds either way. Addresses lose
    // the blanks around them and their trailing slashes.
    const EntryCase cases[] = {
        { R"({"theme":"dark"})", "/theme", "dark" },
        { R"({"theme":"Dark"})", "/theme", "dark" },
        { R"({"theme":"light "})", "/theme", "dark" },
        { R"({"theme":"system"})", "/theme", "system" },
        { R"({"locale":"en"})", "/locale", "en" },
        { R"({"locale":"de"})", "/locale", "en" },
        { R"({"locale":"TR"})", "/locale", "en" },
        { R"({"locale":"tr"})", "/locale", "tr" },
        { R"({"apiBaseUrl":"  https://api.example.com/  "})", "/apiBaseUrl", "https://api.example.com" },
        { R"({"apiBaseUrl":"https://api.example.com//"})", "/apiBaseUrl", "https://api.example.com" },
        { R"({"apiBaseUrl":"\thttp://10.0.0.2:8080/v1/\n"})", "/apiBaseUrl", "http://10.0.0.2:8080/v1" },
        // Capitals are accepted and kept as the user wrote them.
        { R"({"apiBaseUrl":"HTTPS://API.EXAMPLE.COM/V1"})", "/apiBaseUrl", "HTTPS://API.EXAMPLE.COM/V1" },
        { R"({"webBaseUrl":"Http://Example.com/"})", "/webBaseUrl", "Http://Example.com" },
        // A value stays alone: other entries are untouched.
        { R"({"windowWalking":false,"characterInteractions":false,"autoUpdate":false})", "/autoUpdate", false },
        { R"({"batterySaver":false,"hideInFullscreen":false,"onboardingDone":true})", "/onboardingDone", true },
        { R"({"breakBuddy":{"enabled":true,"quietWhenBusy":false,"kinds":{"water":false}}})", "/breakBuddy",
            Json::parse(R"({"enabled":true,"intervalMin":50,"kinds":{"stretch":true,"water":false,"eyes":true},"quietWhenBusy":false})") },
    };
    for (auto& c : cases) {
        auto reply = patch(c.input);
        ASSERT_TRUE(reply.ok) << c.input << ": " << reply.payload;
        // Reads the stored settings instead of the reply, so the value must really have been kept.
        EXPECT_EQ(settings().at(Json::json_pointer(c.pointer)), c.expected) << c.input;
    }
}

TEST_F(SetSettings, ShortcutsAreTrimmedAndLimitedTo64Bytes)
{
    const std::string bytes64(64, 'K');
    std::string e_acute_32, e_acute_33;
    // This letter takes two bytes in UTF-8, so 32 of them make exactly 64 bytes and one more makes
    // 66. It tells a limit in bytes from one in characters.
    for (int i = 0; i < 32; ++i)
        e_acute_32 += "\xC3\xA9";
    e_acute_33 = e_acute_32 + "\xC3\xA9";
    const std::string before = "CommandOrControl+Alt+L";
    struct Case {
        std::string value;
        std::string stored;
    };
    // Blanks are cut before the length is measured: 64 bytes with two blanks on either side are 68
    // as sent, yet they are stored. The ideographic space U+3000 counts as a blank too. A text
    // that is too long or blank leaves the old shortcut in place instead of being cut short.
    const Case cases[] = {
        { "  Alt+K  ", "Alt+K" },
        { "\u3000Alt+J\t", "Alt+J" },
        { bytes64, bytes64 },
        { "  " + bytes64 + "  ", bytes64 },
        { bytes64 + "K", before },
        { e_acute_32, e_acute_32 },
        { e_acute_33, before }, // 33 characters, but 66 bytes
        { "   ", before },
        { "", before },
    };
    for (auto& c : cases) {
        // Puts the known shortcut back before the next case, directly under the lock, so that a
        // refused value shows as this text and not as what an earlier case stored.
        core().state.with_locked([&](CoreState& s) { s.settings.shortcuts.toggle_mode = before; });
        // Built as a JSON value and dumped, so the tab and the other characters in the values are
        // escaped properly.
        auto reply = patch(Json { { "shortcuts", { { "toggleMode", c.value } } } }.dump());
        ASSERT_TRUE(reply.ok) << reply.payload;
        EXPECT_EQ(settings().at(Json::json_pointer("/shortcuts/toggleMode")), c.stored) << "[" << c.value << "]";
        EXPECT_EQ(settings().at(Json::json_pointer("/shortcuts/openLibrary")), "CommandOrControl+Alt+O");
    }
}

TEST_F(SetSettings, ABadAddressRefusesThePatchAndChangesNothing)
{
    struct Case {
        std::string patch;
        const char* rejection;
    };
    // The bad address comes with entries that would be fine alone, such as a theme, a shortcut or
    // the analytics switch. They must stay unstored, so both addresses have to be checked before
    // the first entry is written.
    const Case cases[] = {
        { R"({"theme":"light","fpsCap":60,"apiBaseUrl":"ftp://example.com"})", "apiBaseUrl must be an http(s) URL" },
        { R"({"apiBaseUrl":"example.com"})", "apiBaseUrl must be an http(s) URL" },
        { R"({"apiBaseUrl":"   "})", "apiBaseUrl must be an http(s) URL" },
        { R"({"apiBaseUrl":"https://"})", "apiBaseUrl must be an http(s) URL" },
        { R"({"apiBaseUrl":"mailto:a@example.com"})", "apiBaseUrl must be an http(s) URL" },
        { R"({"webBaseUrl":"file:///etc/passwd","locale":"en"})", "webBaseUrl must be an http(s) URL" },
        // The first address is checked first; a good first address is not
        // stored when the second one is bad.
        { R"({"apiBaseUrl":"nope","webBaseUrl":"nope"})", "apiBaseUrl must be an http(s) URL" },
        { R"({"apiBaseUrl":"https://new.example.com","webBaseUrl":"ftp://x","shortcuts":{"toggleMode":"Alt+Q"},"analyticsEnabled":false})",
            "webBaseUrl must be an http(s) URL" },
    };
    // Puts one event in the queue. The last case also switches analytics off, which would empty
    // the queue if any part of a refused patch took effect.
    core().analytics_state.with_locked([](AnalyticsState& a) { a.events = { Json { { "name", "x" } } }; });
    auto before = settings();
    for (auto& c : cases) {
        auto reply = patch(c.patch);
        EXPECT_FALSE(reply.ok) << c.patch;
        EXPECT_EQ(reply.payload, c.rejection) << c.patch;
        EXPECT_EQ(settings(), before) << c.patch;
    }
    // Looked at once after the loop: a save or a state event from any of the refused patches would
    // still be waiting here.
    EXPECT_TRUE(saves_requested().empty());
    EXPECT_TRUE(state_events().empty()) << "a refused patch is not published";
    EXPECT_EQ(core().analytics_state.with_locked([](AnalyticsState& a) { return a.events.size(); }), 1u);
}

TEST_F(SetSettings, AnUnreadablePatchIsRefusedBeforeAnythingRuns)
{
    struct Case {
        std::string args;
        const char* rejection;
    };
    // The patch is read as a whole before any of it is applied, so the valid "dark" beside a wrong
    // fpsCap or launchAtStartup doesn't get through. Where the rejection is null, the refusal is
    // checked but not its wording.
    const Case cases[] = {
        { R"({"patch":{"fpsCap":"30","theme":"dark"}})", "invalid args `patch` for command `set_settings`: invalid type: string \"30\", expected f64" },
        { R"({"patch":{"theme":"dark","launchAtStartup":1}})",
            "invalid args `patch` for command `set_settings`: invalid type: integer `1`, expected a boolean" },
        { R"({"patch":{"breakBuddy":5}})", "invalid args `patch` for command `set_settings`: invalid type: integer `5`, expected struct BreakBuddyPatch" },
        { R"({"patch":{"shortcuts":{"toggleMode":5}}})", "invalid args `patch` for command `set_settings`: invalid type: integer `5`, expected a string" },
        { R"({"patch":"dark"})", nullptr },
        { R"({})", "invalid args `patch` for command `set_settings`: command set_settings missing required key patch" },
    };
    auto before = settings();
    for (auto& c : cases) {
        auto reply = call("set_settings", c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        if (c.rejection) {
            EXPECT_EQ(reply.payload, c.rejection);
        }
        EXPECT_EQ(settings(), before) << c.args;
    }
    EXPECT_TRUE(saves_requested().empty());
    EXPECT_TRUE(state_events().empty());
}

TEST_F(SetSettings, AnEmptyPatchStillSavesAndPublishes)
{
    auto before = settings();
    // Null entries, a null inside breakBuddy and an unknown key all count as not given, so both
    // patches change nothing. Reading settings.json is stricter: there a null theme refuses the
    // record.
    for (auto args : { "{}", R"({"theme":null,"fpsCap":null,"shortcuts":null,"breakBuddy":{"intervalMin":null},"unknown":5})" }) {
        auto reply = patch(args);
        ASSERT_TRUE(reply.ok) << reply.payload;
        EXPECT_EQ(Json::parse(reply.payload), before);
        EXPECT_EQ(settings(), before);
        // Looking empties the channel, so the second round is counted by itself: one save per
        // call, even though nothing changed.
        EXPECT_EQ(saves_requested(), std::multiset<std::string> { "settings" });
    }
    auto events = state_events();
    ASSERT_EQ(events.size(), 2u) << "each call publishes the state once";
    EXPECT_EQ(events.back().at("settings"), before);
}

TEST_F(SetSettings, TheLibraryWindowSeesTheNewSettings)
{
    auto reply = patch(R"({"locale":"en","fpsCap":60})");
    ASSERT_TRUE(reply.ok);
    auto events = state_events();
    ASSERT_EQ(events.size(), 1u);
    // The published settings and the reply must agree; otherwise the page would show one thing
    // after its own call and another after the event.
    EXPECT_EQ(events[0].at("settings"), Json::parse(reply.payload));
    EXPECT_EQ(events[0].at("settings").at("locale"), "en");
    for (auto& event : m_running->shell().events("stage-0-top"))
        EXPECT_NE(event.event, "kobalune://state") << "the state event is the library window's alone";
}

TEST_F(SetSettings, SwitchingAnalyticsOffClearsTheQueueOnce)
{
    // Both helpers go straight to the queue under its lock, so filling it asks for no save and
    // publishes nothing.
    auto queue_size = [&] { return core().analytics_state.with_locked([](AnalyticsState& a) { return a.events.size(); }); };
    auto fill = [&] { core().analytics_state.with_locked([](AnalyticsState& a) { a.events = { Json(1), Json(2), Json(3) }; }); };

    fill();
    // Analytics stays on, so the three events remain and the settings are the one store to save.
    ASSERT_TRUE(patch(R"({"analyticsEnabled":true})").ok);
    EXPECT_EQ(queue_size(), 3u);
    EXPECT_EQ(saves_requested(), std::multiset<std::string> { "settings" });

    ASSERT_TRUE(patch(R"({"analyticsEnabled":false})").ok);
    EXPECT_EQ(queue_size(), 0u);
    EXPECT_EQ(saves_requested(), (std::multiset<std::string> { "analytics", "settings" }));

    // Already off: nothing to clear and nothing more to save.
    fill();
    // The queue is cleared on the change from on to off, not whenever the patch says off. The
    // events put in after the switch therefore stay.
    ASSERT_TRUE(patch(R"({"analyticsEnabled":false})").ok);
    EXPECT_EQ(queue_size(), 3u);
    EXPECT_EQ(saves_requested(), std::multiset<std::string> { "settings" });

    // An empty queue is cleared (and saved) all the same when switched off.
    ASSERT_TRUE(patch(R"({"analyticsEnabled":true})").ok);
    core().analytics_state.with_locked([](AnalyticsState& a) { a.events.clear(); });
    // Drops the save asked for by switching analytics back on, so the next look shows what
    // switching it off does alone.
    saves_requested();
    ASSERT_TRUE(patch(R"({"analyticsEnabled":false})").ok);
    EXPECT_EQ(saves_requested(), (std::multiset<std::string> { "analytics", "settings" }));
}

TEST_F(SetSettings, LaunchAtStartupFollowsTheAutostartEntry)
{
    TempDir config;
    // Sends the autostart entry into the temporary folder, so the test leaves the user's own
    // autostart folder alone. Declared after the folder, so it ends before the folder does.
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    auto entry = config.path() / "autostart" / "app.kobalune.desktop.desktop";
    auto launch = [&] { return settings().at("launchAtStartup").get<bool>(); };

    ASSERT_TRUE(patch(R"({"launchAtStartup":true})").ok);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(launch());

    // The value it already has does not touch the registration.
    std::filesystem::remove(entry);
    ASSERT_TRUE(patch(R"({"launchAtStartup":true})").ok);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(launch());

    ASSERT_TRUE(patch(R"({"launchAtStartup":false})").ok);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(launch());

    // An entry that switches itself off reads back as off.
    ASSERT_TRUE(patch(R"({"launchAtStartup":true})").ok);
    ASSERT_TRUE(std::filesystem::exists(entry));
    // Adds a line to the entry the app wrote. The file still exists, so this shows that its
    // content is read and not just its presence.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(*platform::is_autostart_enabled());
    // With the entry gone, the last patch has nothing left to remove and must succeed all the
    // same.
    std::filesystem::remove(entry);
    ASSERT_TRUE(patch(R"({"launchAtStartup":false})").ok);
}

TEST_F(SetSettings, ASwitchThatDoesNotTakeIsReportedAsItIs)
{
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    // A file where the autostart folder should be: the entry cannot be written.
    std::ofstream(config.path() / "autostart") << "not a folder";
    // Has to exist before the call, since the failure is logged while the patch is being applied.
    LogCapture log;
    auto reply = patch(R"({"launchAtStartup":true})");
    ASSERT_TRUE(reply.ok) << "the call still succeeds";
    EXPECT_TRUE(log.contains("autostart: ")) << "the facility's failure is logged";
    EXPECT_FALSE(Json::parse(reply.payload).at("launchAtStartup").get<bool>()) << "the page sees that the switch did not take";
}

// The Exec line of a desktop entry, decoded as the desktop-entry rules say:
// first the string escapes of the value, then the quoting of arguments, then
// the doubled percent signs. Nothing when the line breaks a rule.
std::optional<std::vector<std::string>> decode_exec(std::string_view value)
{
    // First pass: the string escapes. A backslash in a path is doubled once by the quoting and
    // once more by this layer, so four in the file become two here and one after the second pass.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            unescaped += value[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the value is invalid.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's':
            unescaped += ' ';
            break;
        case 'n':
            unescaped += '\n';
            break;
        case 't':
            unescaped += '\t';
            break;
        case 'r':
            unescaped += '\r';
            break;
        case '\\':
            unescaped += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    std::vector<std::string> args;
    // Empty means that no argument has begun, which differs from an argument without text: two
    // blanks in a row add nothing, while a pair of quotes adds an empty argument.
    std::optional<std::string> current;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == ' ') {
            if (current)
                args.push_back(*current);
            current.reset();
            continue;
        }
        if (c != '"') {
            // Plain and quoted pieces that touch belong to one argument: a"b c" gives the single
            // argument ab c.
            current = current.value_or("") + c;
            continue;
        }
        std::string quoted;
        // Stops with i on the closing quote, and the outer loop's own step then moves past it.
        for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
            if (unescaped[i] == '\\') {
                // Inside quotes a backslash may stand only before a double quote, a backquote, a
                // dollar sign or another backslash. The length is checked first, so the lookup
                // doesn't read past the end.
                if (++i == unescaped.size() || std::string_view("\"`$\\").find(unescaped[i]) == std::string_view::npos)
                    return std::nullopt;
            } else if (std::string_view("`$").find(unescaped[i]) != std::string_view::npos) {
                return std::nullopt; // reserved characters must be escaped inside quotes
            }
            quoted += unescaped[i];
        }
        // The text ran out before a closing quote was found.
        if (i == unescaped.size())
            return std::nullopt;
        current = current.value_or("") + quoted;
    }
    if (current)
        args.push_back(*current);
    // Third pass: a doubled percent sign becomes one, so 100%% reads as 100%. It runs on the
    // finished arguments, and a lone percent sign is left as it is.
    for (auto& arg : args) {
        std::string out;
        for (size_t i = 0; i < arg.size(); ++i) {
            out += arg[i];
            if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%')
                ++i;
        }
        arg = out;
    }
    return args;
}

TEST(Autostart, TheEntryStartsThisProgramWithItsFlag)
{
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    // One plain path, one with a blank, one with a quote and a percent sign, and one with a dollar
    // sign, backquotes and a backslash, so that each layer of decode_exec() has something to undo.
    const char* launchers[] = {
        "/usr/bin/kobalune",
        "/opt/Ko balune/bin/kobalune",
        "/home/a\"b/100%/kobalune",
        "/home/$USER/`x`/back\\slash/kobalune",
    };
    for (auto launcher : launchers) {
        // The entry isn't removed between rounds, so enabling must also replace one that is
        // already there; otherwise the second launcher would read back as the first.
        ASSERT_FALSE(platform::enable_autostart(launcher).is_error());
        EXPECT_TRUE(*platform::is_autostart_enabled());
        std::ifstream in(*platform::autostart_entry_path());
        std::string line, exec;
        // Without an Exec line the text stays empty and decodes to no arguments, which the
        // comparison below reports.
        while (std::getline(in, line)) {
            if (line.starts_with("Exec="))
                exec = line.substr(5);
        }
        auto argv = decode_exec(exec);
        ASSERT_TRUE(argv) << "not a valid Exec value: " << exec;
        // The path must come back as exactly one argument, blank included, followed by the flag.
        EXPECT_EQ(*argv, (std::vector<std::string> { launcher, "--autostart" })) << exec;
    }
    ASSERT_FALSE(platform::disable_autostart().is_error());
    EXPECT_FALSE(*platform::is_autostart_enabled());
    EXPECT_FALSE(platform::disable_autostart().is_error()) << "removing a missing entry is no failure";
}

} // namespace
} // namespace kobalune
