// Loading the seven stores: what a file on disk becomes in the Core, what a
// broken one leaves behind, and that writing what was read gives the same bytes.

#include "model/local_asset.h"
#include "state/core.h"
#include "base/json.h"
#include "base/uuid.h"
#include "test_support.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// In the 8-4-4-4-12 layout the version digit sits at index 14: eight digits, a dash, four digits
// and a dash come before it. is_uuid_text runs first, so the index is read only from text it has
// accepted. Capital hex digits are refused as well, so an id in upper case fails here even if it
// is a UUID.
bool is_uuid_v4(const std::string& text)
{
    return is_uuid_text(text) && text[14] == '4' && text.find_first_of("ABCDEF") == std::string::npos;
}

// Turns a file name such as "settings.json" into the name that store_text takes, by scanning
// Stores. An unlisted name records a test failure without stopping the test, and the caller goes
// on with an empty name.
std::string_view store_of(std::string_view file)
{
    for (auto& store : Stores) {
        if (store.file == file)
            return store.name;
    }
    ADD_FAILURE() << "no store writes " << file;
    return {};
}

// The stores as this program writes them, with something in every field that
// can go wrong on the way back: escapes, non-ASCII text, floats that look like
// integers, integers at their limit, nulls, free-form objects with sorted keys.
const std::string InstallText = R"({
  "installId": "0b6f7d2c-1e4a-4c3b-9d8e-2f1a0c9b8e7d",
  "firstRunAt": "2024-05-01T08:30:00.123Z",
  "tipsShown": true,
  "launches": 41
})";

const std::string OverlaysText = R"({
  "mode": "play",
  "allPaused": true,
  "overlays": [
    {
      "id": "3f1c2a9e-5b7d-4c8e-9f00-1a2b3c4d5e6f",
      "source": {
        "assetId": "seed:cat",
        "slug": "cat",
        "name": "Kedi \"Mırnav\" \\ 🐈",
        "assetType": "gif",
        "origin": "builtin",
        "character": {
          "baseSize": {
            "height": 180.5,
            "width": 200
          },
          "note": "tab\there\u0001",
          "states": {
            "idle": {
              "animation": {
                "loop": true,
                "scale": 1.0,
                "src": "seed/cat/idle.gif"
              }
            }
          }
        },
        "motionPreset": null,
        "thumbnailUrl": "https://cdn.example.com/cat.png",
        "width": 200.0,
        "height": 180.5
      },
      "displayId": "HDMI-1",
      "x": 12.25,
      "y": 0.0,
      "size": 180.0,
      "opacity": 0.85,
      "speed": 1.5,
      "mirror": true,
      "paused": false,
      "clickThrough": false,
      "locked": true,
      "alwaysOnTop": false,
      "petMode": true,
      "createdAt": "2024-05-01T08:31:00.000Z"
    },
    {
      "id": "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d",
      "source": {
        "assetId": "local:a1",
        "slug": "a1",
        "name": "Mine",
        "assetType": "png",
        "origin": "local",
        "character": null,
        "motionPreset": "bounce",
        "thumbnailUrl": null,
        "width": 0.0,
        "height": 0.0
      },
      "displayId": "gone",
      "x": -40.5,
      "y": 1e+300,
      "size": 5000.0,
      "opacity": 0.1,
      "speed": 4.0,
      "mirror": false,
      "paused": true,
      "clickThrough": true,
      "locked": false,
      "alwaysOnTop": true,
      "petMode": false,
      "createdAt": "2024-05-02T00:00:00.000Z"
    }
  ]
})";

// The blanks around Alt+Shift+M are part of the value: loading must not trim them, or the bytes
// would differ. The fpsCap of 60 is a value that loading leaves alone, unlike the 4294967295 in
// load_cases, which becomes 60.
const std::string SettingsText = R"({
  "theme": "dark",
  "launchAtStartup": true,
  "fpsCap": 60,
  "batterySaver": false,
  "hideInFullscreen": false,
  "analyticsEnabled": false,
  "apiBaseUrl": "https://api.example.test",
  "webBaseUrl": "http://web.example.test:8080/base",
  "onboardingDone": true,
  "shortcuts": {
    "toggleMode": "  Alt+Shift+M  ",
    "toggleHidden": "Super+H",
    "openLibrary": "CommandOrControl+Alt+O"
  },
  "locale": "en",
  "windowWalking": false,
  "characterInteractions": false,
  "breakBuddy": {
    "enabled": true,
    "intervalMin": 25,
    "kinds": {
      "stretch": false,
      "water": true,
      "eyes": false
    },
    "quietWhenBusy": false
  },
  "autoUpdate": false
})";

// An account field with no value is written as null, so token must stay in the output and not be
// dropped.
const std::string AccountText = R"({
  "token": null,
  "userId": "u-42",
  "email": "ayse@example.com",
  "username": "Ayşe",
  "isAnonymous": false
})";

// The second fileSize is the largest 64-bit unsigned value, 2^64 - 1. Passing it through a double
// would round it and change the digits. The first record shows that motionPreset, frames and fps
// are written as null when they have no value.
const std::string LibraryText = R"([
  {
    "id": "a1",
    "name": "Kedi",
    "path": "/data/library/a1.gif",
    "assetType": "gif",
    "fileSize": 12345,
    "width": 320.0,
    "height": 240.0,
    "motionPreset": null,
    "frames": null,
    "fps": null,
    "createdAt": "2025-03-01T09:15:02.123Z"
  },
  {
    "id": "b2",
    "name": "Dans",
    "path": "/data/library/b2/frame_001.png",
    "assetType": "frames",
    "fileSize": 18446744073709551615,
    "width": 64.5,
    "height": 64.0,
    "motionPreset": "bounce",
    "frames": [
      "/data/library/b2/frame_001.png",
      "/data/library/b2/frame_002.webp"
    ],
    "fps": 12.0,
    "createdAt": "2025-03-01T09:16:00.000Z"
  }
])";

// Flags are merged over the defaults when read, so a default flag absent from this text would turn
// up in the saved file and break the comparison. A new default flag therefore has to be added here
// too, at its sorted place. zz_server_only stands for a name the defaults do not have, which must
// survive.
const std::string FlagsText = R"({
  "ai_generation_enabled": true,
  "analytics_enabled": true,
  "creator_profiles_enabled": true,
  "pet_behaviors_enabled": true,
  "public_uploads_enabled": true,
  "scenes_enabled": false,
  "seasonal_events_enabled": true,
  "zz_server_only": false
})";

// Events are kept as free-form JSON, so entries that are no objects (7, "free", []) must survive
// too. Keys are in sorted order at both levels, and empty containers are written without a line
// break inside.
const std::string QueueText = R"([
  {
    "assetId": null,
    "installId": "0b6f7d2c-1e4a-4c3b-9d8e-2f1a0c9b8e7d",
    "name": "app_opened",
    "props": {
      "a": 1,
      "b": 2.5,
      "c": [
        true,
        null,
        "x"
      ],
      "d": {}
    },
    "sessionId": "s",
    "ts": "2024-05-01T08:30:00.123Z"
  },
  7,
  "free",
  []
])";

// Takes the text by value, so the shared constant keeps its 41 while the returned copy carries the
// expected count.
std::string with_launches(std::string text, int launches)
{
    return std::regex_replace(text, std::regex("\"launches\": [0-9]+"), "\"launches\": " + std::to_string(launches));
}

TEST(StoreLoad, WhatWasWrittenReadsBackToTheSameBytes)
{
    // All passes share one folder, because each has to read what the one before it saved.
    TempDir temp;
    auto dir = temp.path() / "data";
    // The texts are held by pointer, which spares a copy of each one and lets the loops below
    // dereference the same constants every time.
    const std::pair<const char*, const std::string*> files[] = {
        { "install.json", &InstallText },
        { "overlays.json", &OverlaysText },
        { "settings.json", &SettingsText },
        { "account.json", &AccountText },
        { "library.json", &LibraryText },
        { "flags.json", &FlagsText },
        { "analytics-queue.json", &QueueText },
    };
    for (auto& [file, text] : files)
        write_text(dir / file, *text);

    // The first pass reads the hand-written files, the second reads what the
    // first one wrote, the third the same with a byte-order mark in front
    // (which is not written back). Only the launch count moves.
    for (int launches : { 42, 43, 44 }) {
        // Only the third pass adds the mark. Its expected text has none, so a mark that was
        // written back would fail the comparison.
        if (launches == 44) {
            for (auto& [file, text] : files)
                write_text(dir / file, "\xEF\xBB\xBF" + read_text(dir / file));
        }
        // Loading counts a launch and save_all writes the count out, so the 41 in the file becomes
        // 42, then 43, then 44. These are the values the outer loop runs through.
        auto core = Core::load(dir, "0.1.0");
        core->save_all();
        for (auto& [file, text] : files) {
            // The file name is a plain char pointer. Without the string_view the == would compare
            // addresses instead of text.
            std::string expected = std::string_view(file) == "install.json" ? with_launches(*text, launches) : *text;
            EXPECT_EQ(read_text(dir / file), expected) << file << " after launch " << launches;
        }
    }
}

TEST(StoreLoad, AnEmptyDataFolderStartsAFirstRun)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    auto core = Core::load(dir, "0.1.0");

    // Copies the whole state under the lock, so the checks below can run without holding it.
    auto state = core->state.with_locked([](CoreState& s) { return s; });
    EXPECT_TRUE(state.first_run);
    EXPECT_EQ(state.launches, 1u);
    EXPECT_TRUE(is_uuid_v4(state.install_id)) << state.install_id;
    // regex_match has to cover the whole text, so the time must have exactly three digits of
    // milliseconds and end in Z, with nothing before or after.
    EXPECT_TRUE(std::regex_match(state.first_run_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << state.first_run_at;
    EXPECT_FALSE(state.tips_shown);
    EXPECT_EQ(state.mode, "edit");
    // The mode is kept twice, as text in the state and as the is_edit flag outside the lock, and
    // the two must agree after a load.
    EXPECT_TRUE(core->is_edit.load());
    EXPECT_TRUE(state.overlays.empty());
    EXPECT_EQ(state.flags, default_flags());
    EXPECT_TRUE(state.account.is_anonymous);
    EXPECT_FALSE(state.account.token);
    EXPECT_TRUE(state.local_assets.empty());
    // Settings are compared through their JSON form, which covers each field that gets written.
    EXPECT_EQ(to_json(state.settings), to_json(AppSettings {}));

    // The load makes these folders itself. The test never created the data folder.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "cache"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "library"));
    // Only install is asked for, and nothing is written before the saver runs.
    EXPECT_EQ(core->save_channel().try_receive(), std::optional<std::string_view>("install"));
    // The receive above took the one waiting request, so this one must find the channel empty. A
    // request for a second store would show up here.
    EXPECT_FALSE(core->save_channel().try_receive());
    for (auto& store : Stores)
        EXPECT_FALSE(std::filesystem::exists(dir / store.file)) << store.file;
}

// A copy of what a load produced, so that a case's check can look at it without taking the locks
// of the Core.
struct Loaded {
    CoreState state;
    // Events live behind a lock of their own, apart from CoreState, and are therefore copied
    // separately.
    std::vector<Json> events;
    bool is_edit;
};

// One store file's content and what loading it must give. A case marked
// broken must leave the store's default, a log line and a .broken copy.
struct LoadCase {
    // Name inside the data folder. For a broken case it must be one that Stores lists, or store_of
    // reports a failure.
    const char* file;
    std::string content;
    bool broken;
    // May be nullptr, which makes an empty function. The test then makes only the checks that go
    // with the broken mark.
    std::function<void(const Loaded&)> check;
};

// Builds a compact array of numbered events: a count of 2 gives [{"n":0},{"n":1}] and 0 gives [].
// The last number is count - 1, which is why the case with 5000 events looks for 4999 at the end.
std::string queue_of(size_t count)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + "}";
    return text + "]";
}

const std::string Bom = "\xEF\xBB\xBF";

std::vector<LoadCase> load_cases()
{
    // The lambda keeps only the pointer, so the argument must outlive the list of cases. String
    // literals do.
    auto locale_is = [](const char* locale) { return [locale](const Loaded& l) { EXPECT_EQ(l.state.settings.locale, locale); }; };
    // Checks the mode text and the is_edit flag together, so a load that set one without the other
    // fails.
    auto mode_is = [](const char* mode) {
        return [mode](const Loaded& l) {
            EXPECT_EQ(l.state.mode, mode);
            EXPECT_EQ(l.is_edit, std::string_view(mode) == "edit");
        };
    };
    // The raw string runs over three lines. Its breaks fall between JSON tokens, where white space
    // is allowed.
    const std::string overlay_without_pet_mode = R"({"overlays":[{"id":"o","source":{"assetId":"a","slug":"s","name":"n","assetType":"gif",
        "origin":"builtin","character":null},"displayId":"d","x":0,"y":0,"size":100,"opacity":1,"speed":1,"mirror":false,"paused":false,
        "clickThrough":false,"locked":false,"alwaysOnTop":false,"createdAt":"t"}]})";
    // Left without its closing brace on purpose: a case appends "}" for a plain record, or more
    // keys and then the brace, such as ,"fps":"12"}.
    const std::string asset = R"({"id":"a","name":"n","path":"/p","assetType":"gif","fileSize":1,"width":1,"height":2,"createdAt":"t")";
    const std::string asset_without_created_at = R"({"id":"a","name":"n","path":"/p","assetType":"gif","fileSize":1,"width":1,"height":2})";

    return {
        // The envelope every store shares.
        { "settings.json", Bom + R"({"locale":"en"})", false, locale_is("en") },
        { "settings.json", " \r\n\t{\"locale\":\"en\"}\n\n  ", false, locale_is("en") },
        { "settings.json", R"({"locale":"en"} {})", true, nullptr },
        { "settings.json", R"({"locale":"en"}x)", true, nullptr },
        { "settings.json", "", true, nullptr },
        { "settings.json", Bom, true, nullptr },
        { "settings.json", " \n\t ", true, nullptr },
        { "flags.json", "", true, nullptr },
        { "analytics-queue.json", Bom + "  ", true, nullptr },

        // Typed records refuse repeated keys, at any depth, and wrong types.
        { "settings.json", R"({"locale":"en","locale":"tr"})", true, nullptr },
        { "settings.json", R"({"breakBuddy":{"kinds":{"eyes":true,"eyes":false}}})", true, nullptr },
        { "settings.json", R"({"theme":5})", true, nullptr },
        { "settings.json", R"({"theme":null})", true, nullptr },
        { "settings.json", R"({"shortcuts":"Alt+K"})", true, nullptr },
        { "settings.json", R"([])", true, nullptr },
        { "settings.json", R"({"fpsCap":30.0})", true, nullptr },
        { "settings.json", R"({"fpsCap":30.5})", true, nullptr },
        { "settings.json", R"({"fpsCap":-1})", true, nullptr },
        { "settings.json", R"({"fpsCap":4294967296})", true, nullptr },
        { "settings.json", R"({"breakBuddy":{"intervalMin":50.0}})", true, nullptr },
        { "settings.json", R"({"fpsCap":4294967295})", false, [](const Loaded& l) { EXPECT_EQ(l.state.settings.fps_cap, 60u); } },
        { "settings.json", R"({"later":{"x":[1,{"x":1,"x":2}]},"locale":"en"})", false, locale_is("en") },

        { "install.json", "{}", false, [](const Loaded& l) {
             // The file exists and parses, so this is no first run, although the id and the time
             // are missing and have to be made up.
             EXPECT_FALSE(l.state.first_run);
             EXPECT_TRUE(is_uuid_v4(l.state.install_id));
             EXPECT_FALSE(l.state.first_run_at.empty());
             EXPECT_EQ(l.state.launches, 1u);
         } },
        { "install.json", R"({"installId":"","firstRunAt":"","launches":7})", false, [](const Loaded& l) {
             // Empty strings count as missing and are replaced, while the stored launches go on
             // from 7 to 8.
             EXPECT_FALSE(l.state.first_run);
             EXPECT_TRUE(is_uuid_v4(l.state.install_id));
             EXPECT_FALSE(l.state.first_run_at.empty());
             EXPECT_EQ(l.state.launches, 8u);
         } },
        { "install.json", R"({"installId":"not a uuid at all","firstRunAt":"yesterday","tipsShown":true})", false, [](const Loaded& l) {
             // Text that is not empty is kept as it is. Neither the id nor the time is checked for
             // its form.
             EXPECT_EQ(l.state.install_id, "not a uuid at all");
             EXPECT_EQ(l.state.first_run_at, "yesterday");
             EXPECT_TRUE(l.state.tips_shown);
         } },
        { "install.json", R"({"launches":18446744073709551614})", false, [](const Loaded& l) { EXPECT_EQ(l.state.launches, UINT64_MAX); } },
        { "install.json", R"({"launches":3.0})", true, [](const Loaded& l) { EXPECT_TRUE(l.state.first_run); } },
        { "install.json", R"({"launches":-1})", true, nullptr },
        { "install.json", R"({"installId":null})", true, nullptr },
        { "install.json", R"({"tipsShown":"yes"})", true, nullptr },
        { "install.json", R"({"installId":"a","installId":"b"})", true, nullptr },
        { "install.json", "install", true, [](const Loaded& l) {
             // An install file that cannot be parsed starts over like an empty folder: a new id,
             // and a count that begins at 1 again.
             EXPECT_TRUE(l.state.first_run);
             EXPECT_TRUE(is_uuid_v4(l.state.install_id));
             EXPECT_EQ(l.state.launches, 1u);
         } },

        // Only the exact text "play" keeps play mode.
        { "overlays.json", R"({"mode":"play"})", false, mode_is("play") },
        { "overlays.json", R"({"mode":"Play"})", false, mode_is("edit") },
        { "overlays.json", R"({"mode":""})", false, mode_is("edit") },
        { "overlays.json", R"({"mode":"play "})", false, mode_is("edit") },
        { "overlays.json", R"({"allPaused":true})", false, [](const Loaded& l) {
             EXPECT_TRUE(l.state.all_paused);
             EXPECT_EQ(l.state.mode, "edit");
         } },
        { "overlays.json", R"({"mode":null})", true, nullptr },
        { "overlays.json", R"({"mode":"play","mode":"edit"})", true, nullptr },
        { "overlays.json", R"({"allPaused":0})", true, nullptr },
        { "overlays.json", R"({"overlays":{}})", true, nullptr },
        { "overlays.json", overlay_without_pet_mode, true, nullptr },

        { "account.json", "{}", false, [](const Loaded& l) {
             EXPECT_TRUE(l.state.account.is_anonymous);
             // The || asks whether any of the four optionals holds a value, not what the value is.
             EXPECT_FALSE(l.state.account.token || l.state.account.user_id || l.state.account.email || l.state.account.username);
         } },
        { "account.json", R"({"userId":"u","isAnonymous":false,"extra":1})", false, [](const Loaded& l) {
             // The unknown key "extra" is passed over. It does not make the file broken.
             EXPECT_FALSE(l.state.account.is_anonymous);
             EXPECT_EQ(l.state.account.user_id, std::optional<std::string>("u"));
         } },
        { "account.json", R"({"token":5})", true, nullptr },
        { "account.json", R"({"isAnonymous":null})", true, nullptr },
        { "account.json", R"({"userId":"a","userId":"b"})", true, nullptr },

        { "library.json", "[" + asset + "}]", false, [](const Loaded& l) {
             // Must be an ASSERT: it leaves the lambda when the list is empty, before the lines
             // below index into it.
             ASSERT_EQ(l.state.local_assets.size(), 1u);
             // The record has no fps, frames or motionPreset key at all. Unlike createdAt, these
             // may be absent and then hold no value.
             EXPECT_FALSE(l.state.local_assets[0].fps);
             EXPECT_FALSE(l.state.local_assets[0].frames);
             EXPECT_FALSE(l.state.local_assets[0].motion_preset);
         } },
        // One record without createdAt drops the whole list for this run.
        { "library.json", "[" + asset + "}," + asset_without_created_at + "]", true, nullptr },
        { "library.json", "[" + asset + R"(,"fileSize":1.5})" + "]", true, nullptr },
        { "library.json", "[" + asset + R"(,"frames":[1]})" + "]", true, nullptr },
        { "library.json", "[" + asset + R"(,"fps":"12"})" + "]", true, nullptr },
        { "library.json", "{}", true, nullptr },
        { "library.json", "[" + asset + R"(,"id":"again"})" + "]", true, nullptr },
        { "library.json", R"([{"id":"a","name":null,"path":"/p","assetType":"gif","fileSize":1,"width":1,"height":2,"createdAt":"t"}])", true, nullptr },

        // Flags merge over the defaults; the map takes a repeated name's last value.
        { "flags.json", R"({"scenes_enabled":false,"brand_new":true})", false, [](const Loaded& l) {
             // Built from the defaults instead of a written-out list, so the case still holds when
             // a default flag is added.
             auto expected = default_flags();
             expected["scenes_enabled"] = false;
             expected["brand_new"] = true;
             EXPECT_EQ(l.state.flags, expected);
         } },
        { "flags.json", R"({"scenes_enabled":false,"scenes_enabled":true})", false, [](const Loaded& l) { EXPECT_EQ(l.state.flags, default_flags()); } },
        { "flags.json", R"({"scenes_enabled":"no"})", true, [](const Loaded& l) { EXPECT_EQ(l.state.flags, default_flags()); } },
        { "flags.json", R"({"scenes_enabled":1})", true, nullptr },
        { "flags.json", R"({"scenes_enabled":null})", true, nullptr },
        { "flags.json", "[]", true, nullptr },

        { "analytics-queue.json", queue_of(5000), false, [](const Loaded& l) {
             ASSERT_EQ(l.events.size(), 5000u);
             EXPECT_EQ(l.events.back(), Json({ { "n", 4999 } }));
         } },
        { "analytics-queue.json", R"([1,"x",null,{"k":1,"k":2}])", false, [](const Loaded& l) {
             // The whole array loads, scalars and null included. Within a free-form object a
             // repeated key takes its last value, here 2, where a typed record would refuse the
             // file.
             ASSERT_EQ(l.events.size(), 4u);
             EXPECT_EQ(l.events[3], Json({ { "k", 2 } }));
         } },
        { "analytics-queue.json", "{}", true, nullptr },
    };
}

TEST(StoreLoad, EachFileIsReadOrSetAside)
{
    // A clean load, to compare the defaults with.
    TempDir clean_dir;
    auto clean = Core::load(clean_dir.path() / "data", "0.1.0");

    for (auto& c : load_cases()) {
        // The content is cut to 120 characters because the queue with 5000 events would otherwise
        // flood the trace.
        SCOPED_TRACE(std::string(c.file) + ": " + c.content.substr(0, 120));
        TempDir temp;
        auto dir = temp.path() / "data";
        auto path = dir / c.file;
        write_text(path, c.content);
        // Has to exist before the load, since the message about a broken file is logged while
        // loading.
        LogCapture log;
        auto core = Core::load(dir, "0.1.0");

        auto broken = path;
        // += appends to the file name and gives settings.json.broken. The / operator would name an
        // entry below settings.json instead.
        broken += ".broken";
        if (c.broken) {
            EXPECT_TRUE(log.contains("could not parse " + path.string() + ": ")) << (log.lines().empty() ? "" : log.lines()[0]);
            EXPECT_EQ(read_text(broken), c.content) << "the copy holds the file as it was";
            EXPECT_EQ(read_text(path), c.content) << "the file stays until the next save";
            auto store = store_of(c.file);
            // Install is left out because its default holds a freshly made id and time, so two
            // loads never give the same text. Its cases check single fields instead.
            if (store != "install") {
                EXPECT_EQ(core->store_text(store), clean->store_text(store)) << "the store's default";
            }
        } else {
            // The message after << is evaluated only when the check fails, so lines()[0] is read
            // only when there is a line. The broken branch fails with a possibly empty log and
            // needs its own test for that.
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
            EXPECT_FALSE(std::filesystem::exists(broken));
        }
        if (c.check) {
            Loaded loaded { core->state.with_locked([](CoreState& s) { return s; }),
                core->analytics_state.with_locked([](AnalyticsState& a) { return a.events; }), core->is_edit.load() };
            c.check(loaded);
        }
    }
}

TEST(StoreLoad, MissingOrUnreadableFilesGiveDefaultsSilently)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    // A folder where a store file should be cannot be read; that is not a
    // broken file and nothing is copied aside.
    std::filesystem::create_directories(dir / "settings.json");
    // The unreadable install file counts as missing, so first_run is true below. A readable {}
    // would have made it false.
    std::filesystem::create_directories(dir / "install.json");
    LogCapture log;
    auto core = Core::load(dir, "0.1.0");
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.broken"));
    EXPECT_TRUE(core->state.with_locked([](CoreState& s) { return s.first_run; }));
}

TEST(StoreLoad, EarlierBrokenCopiesAreKept)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    auto path = dir / "analytics-queue.json";
    // None of these words is valid JSON, so each load sets its file aside.
    const char* versions[] = { "first", "second", "third" };
    for (auto version : versions) {
        write_text(path, version);
        // The returned Core is dropped at once. The copies must therefore be made by the load
        // itself, not by a later save.
        Core::load(dir, "0.1.0");
    }
    // The newest takes the plain name; the earlier ones keep their order.
    EXPECT_EQ(read_text(dir / "analytics-queue.json.broken"), "third");
    // Numbers rise from the oldest copy to the newer ones, so "first" stays at .1 and "second"
    // comes after it at .2.
    EXPECT_EQ(read_text(dir / "analytics-queue.json.broken.1"), "first");
    EXPECT_EQ(read_text(dir / "analytics-queue.json.broken.2"), "second");
    EXPECT_FALSE(std::filesystem::exists(dir / "analytics-queue.json.broken.3"));
}

TEST(StoreLoad, ParseFailuresNeverEchoTheFile)
{
    // The checks search only for the first three characters, Zq7, so a message that shows a
    // shortened piece of the token is caught too.
    const std::string secret = "Zq7secretToken";
    // Each of these fails for a different reason; none may show the secret.
    const std::pair<const char*, std::string> cases[] = {
        { "account.json", R"({"token":")" + secret + R"(","isAnonymous":")" + secret + R"("})" },
        { "account.json", R"({"token":")" + secret + R"(","userId":")" + secret + R"(","userId":"x"})" },
        { "account.json", R"({"token":")" + secret },
        { "account.json", R"({"token":")" + secret + R"("} ")" + secret + "\"" },
        { "settings.json", R"({"fpsCap":")" + secret + R"("})" },
        { "flags.json", R"({"x":")" + secret + R"("})" },
        { "library.json", R"([{"id":")" + secret + R"(","name":")" + secret + R"(","path":"p","assetType":"gif","fileSize":")" + secret + R"(","width":1,"height":1,"createdAt":"t"}])" },
    };
    for (auto& [file, content] : cases) {
        TempDir temp;
        write_text(temp.path() / "data" / file, content);
        LogCapture log;
        Core::load(temp.path() / "data", "0.1.0");
        // Without a logged line the loop below would have nothing to look at and the test would
        // pass for no reason.
        ASSERT_FALSE(log.lines().empty()) << content;
        for (auto& line : log.lines())
            EXPECT_EQ(line.find("Zq7"), std::string::npos) << line;
    }
}

TEST(StoreLoad, TheLogNamesTheMissingKey)
{
    TempDir temp;
    write_text(temp.path() / "data" / "library.json",
        R"([{"id":"a","name":"n","path":"/p","assetType":"gif","fileSize":1,"width":1,"height":2,"createdAt":"t"},)"
        R"({"id":"b","name":"n","path":"/p","assetType":"gif","fileSize":1,"width":1,"height":2}])");
    LogCapture log;
    auto core = Core::load(temp.path() / "data", "0.1.0");
    EXPECT_TRUE(log.contains("missing field `createdAt`")) << (log.lines().empty() ? "" : log.lines()[0]);
    // The first record is complete, yet it is dropped along with the second: the list is loaded
    // whole or not at all.
    EXPECT_TRUE(core->state.with_locked([](CoreState& s) { return s.local_assets.empty(); }));
    // The next save of the library overwrites the file.
    core->save_store("library");
    EXPECT_EQ(read_text(temp.path() / "data" / "library.json"), "[]");
}

TEST(LocalAssetName, TrimsThenDropsControlsThenKeepsSixtyCharacters)
{
    // Each ğ takes two bytes, so this text is 60 characters but 120 bytes. It shows that the limit
    // counts characters and never cuts one in half.
    std::string sixty_g;
    for (int i = 0; i < 60; ++i)
        sixty_g += "\xC4\x9F"; // ğ
    // The last case fixes the order of the steps. With the control dropped first, the cut leaves
    // all 60 b's; cutting first would spend a place on the control and leave 59. In the U+0085
    // case the literal is split, because the c and a of "cat" are hex digits and would be read as
    // part of \x85.
    const std::pair<std::string, std::string> cases[] = {
        { "  cat  ", "cat" },
        { "\u3000cat\u00a0", "cat" },
        { "\x01 cat", " cat" }, // the control is no white space, so the blank stays
        { "c\ta\x7Ft\xC2\x9F", "cat" },
        { "\xC2\x85"
          "cat"
          "\xC2\x85",
            "cat" }, // U+0085 is white space at the ends
        { "", "My character" },
        { "   ", "My character" },
        { "\x01\x02", "My character" },
        { std::string(61, 'a'), std::string(60, 'a') },
        { sixty_g + "x", sixty_g },
        { "\x01" + std::string(60, 'b') + "c", std::string(60, 'b') },
    };
    for (auto& [name, cleaned] : cases)
        EXPECT_EQ(clean_asset_name(name), cleaned) << name;
}

TEST(StoreLoad, EveryLoadedOverlayIsPlacedAtTheLoad)
{
    TempDir temp;
    write_text(temp.path() / "data" / "overlays.json", OverlaysText);
    // Taken before the load and from a steady clock, so a placement stamped during the load cannot
    // be earlier than this.
    auto before = std::chrono::steady_clock::now();
    auto core = Core::load(temp.path() / "data", "0.1.0");
    auto state = core->state.with_locked([](CoreState& s) { return s; });
    ASSERT_EQ(state.overlays.size(), 2u);
    EXPECT_EQ(state.placements.size(), 2u);
    for (auto& overlay : state.overlays) {
        // Looks with count first, because [] would insert an empty placement for a missing id and
        // hide that it was not there.
        ASSERT_TRUE(state.placements.count(overlay.id)) << overlay.id;
        EXPECT_FALSE(state.placements[overlay.id].reported);
        EXPECT_GE(state.placements[overlay.id].placed_at, before);
    }
    // Out-of-range values are loaded as they stand.
    EXPECT_EQ(state.overlays[1].size, 5000);
}

} // namespace
} // namespace kobalune
