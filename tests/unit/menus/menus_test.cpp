// The tray menu model, the accelerator translation, menu-id parsing and
// dispatch, the launch-at-login switch, the overlay context menu and the
// global shortcuts, on the headless shell.

#include "commands/router.h"
#include "base/json.h"
#include "menus/context_menu.h"
#include "menus/dispatch.h"
#include "menus/shortcuts.h"
#include "stage/stage_windows.h"
#include "menus/tray.h"
#include "overlays/broadcast.h"
#include "library_window/library_window.h"
#include "overlays/switches.h"
#include "platform/accelerator.h"
#include "platform/autostart.h"
#include "test_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace kobalune {
namespace {

using testing::eventually;
using platform::MenuEntry;
using testing::router_handlers;
using testing::RunningShell;
using Kind = menu_action::Overlay::Kind;

// Points XDG_CONFIG_HOME at a fresh temporary directory for the length of a scope, so the
// autostart tests leave the user's real login entries alone. The variable belongs to the whole
// process, so an instance must not overlap with code that expects the real value.
class ScopedConfigHome {
public:
    ScopedConfigHome()
    {
        // The text is copied before setenv runs, because the pointer from getenv may stop being
        // valid once the variable changes.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_old = old;
        setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    // The body runs before the members are destroyed, so the variable is back in place before the
    // directory it named is removed.
    ~ScopedConfigHome()
    {
        if (m_old)
            setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // The file whose presence the tests take as the state of the login switch. It need not exist,
    // and neither must its parent folder.
    std::filesystem::path entry() const { return m_dir.path() / "autostart" / "app.kobalune.desktop.desktop"; }

private:
    testing::TempDir m_dir;
    // Empty when the variable was not set at the start; the destructor then unsets it instead of
    // writing an empty value.
    std::optional<std::string> m_old;
};

// Reduces a menu to one text per top-level entry, with "---" for a separator, so that order and
// grouping are compared together. Submenus are not entered; callers pass their children
// separately.
std::vector<std::string> labels(const platform::Menu& menu)
{
    std::vector<std::string> out;
    for (auto& entry : menu)
        out.push_back(entry.kind == MenuEntry::Kind::Separator ? "---" : entry.label);
    return out;
}

// ---- Tray menu model ----

TEST(TrayMenuModel, LabelsIdsAndStatesInBothLanguages)
{
    // Fields not set here keep their defaults: no overlays, login start off and the built-in
    // shortcuts. The disabled remove item and the unchecked login item below follow from that.
    TrayMenuInputs in;
    in.mode = Mode::Edit;
    in.language = Language::English;
    auto menu = tray_menu_model(in);
    // Ends the test on a wrong size, because the checks below index the entries directly.
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(labels(menu), (std::vector<std::string> { "Open Kobalune", "---", "Edit Mode", "Play Mode", "Hide All", "Pause All", "Remove All Characters", "---", "Start at Login", "Quit Kobalune" }));
    std::vector<std::string> ids;
    for (auto& entry : menu)
        ids.push_back(entry.id);
    // Separators have an empty id, and they stay in the list so that its positions match those of
    // the labels.
    EXPECT_EQ(ids, (std::vector<std::string> { "tray|open", "", "tray|edit", "tray|play", "tray|hide", "tray|pause", "tray|removeall", "", "tray|autostart", "tray|quit" }));
    // The two modes and the login switch are check items; positions 2, 3 and 8 are used for them
    // throughout these tests.
    EXPECT_EQ(menu[2].kind, MenuEntry::Kind::Check);
    EXPECT_EQ(menu[3].kind, MenuEntry::Kind::Check);
    EXPECT_EQ(menu[8].kind, MenuEntry::Kind::Check);
    EXPECT_TRUE(menu[2].checked);
    EXPECT_FALSE(menu[3].checked);
    EXPECT_FALSE(menu[6].enabled) << "nothing to remove";
    EXPECT_FALSE(menu[8].checked);

    // Only exactly "en" is English.
    for (std::string locale : { "tr", "EN", "en-US", "" }) {
        // Any locale other than the exact text "en" gives Turkish, so "EN", "en-US" and an empty
        // locale all land on the labels below.
        in.language = language_of(locale);
        EXPECT_EQ(labels(tray_menu_model(in)), (std::vector<std::string> { "Kobalune'ı Aç", "---", "Düzenleme Modu", "Oyun Modu", "Tümünü Gizle", "Tümünü Duraklat", "Tüm Karakterleri Kaldır", "---", "Oturum Açılışında Başlat", "Kobalune'tan Çık" }))
            << "locale '" << locale << "'";
    }
}

TEST(TrayMenuModel, FollowsTheState)
{
    // The fields up to locale are the input, the ones after it the expected menu. The last row has
    // everything hidden and paused but no overlay, to show that removing depends on the count
    // alone.
    struct Case {
        std::string mode;
        bool hidden, paused;
        size_t overlays;
        bool login;
        std::string locale;
        bool edit_checked, play_checked;
        std::string hide_label, pause_label;
        bool remove_enabled;
    };
    const Case cases[] = {
        { "play", false, false, 1, true, "en", false, true, "Hide All", "Pause All", true },
        { "edit", true, true, 3, false, "en", true, false, "Show All", "Resume All", true },
        { "edit", true, true, 0, false, "tr", true, false, "Tümünü Göster", "Devam Ettir", false },
    };
    for (auto& c : cases) {
        TrayMenuInputs in;
        // Dereferenced without a check, so a row may only use a mode name that parse_mode accepts.
        in.mode = *parse_mode(c.mode);
        in.hidden = c.hidden;
        in.all_paused = c.paused;
        in.overlay_count = c.overlays;
        in.launch_at_login = c.login;
        in.language = language_of(c.locale);
        auto menu = tray_menu_model(in);
        SCOPED_TRACE(c.mode + " " + c.locale);
        EXPECT_EQ(menu[2].checked, c.edit_checked);
        EXPECT_EQ(menu[3].checked, c.play_checked);
        EXPECT_EQ(menu[4].label, c.hide_label);
        EXPECT_EQ(menu[5].label, c.pause_label);
        EXPECT_EQ(menu[6].enabled, c.remove_enabled);
        EXPECT_EQ(menu[8].checked, c.login);
        // Hiding or pausing must not grey out anything: "Remove All" is the one entry whose
        // enabled state varies, and separators are left out.
        for (auto& entry : menu) {
            if (entry.kind != MenuEntry::Kind::Separator && entry.id != "tray|removeall") {
                EXPECT_TRUE(entry.enabled) << entry.id;
            }
        }
    }
}

TEST(TrayMenuModel, AcceleratorsShownWhereTheyParse)
{
    TrayMenuInputs in;
    in.language = Language::English;
    auto menu = tray_menu_model(in);
    // The model takes the settings' form, such as "CommandOrControl+Alt+O", and shows it in the
    // form GTK parses.
    EXPECT_EQ(menu[0].accelerator, "<Control><Alt>O");
    EXPECT_EQ(menu[2].accelerator, "<Control><Alt>L");
    EXPECT_EQ(menu[3].accelerator, "<Control><Alt>L") << "both mode items show the mode shortcut";
    EXPECT_EQ(menu[4].accelerator, "<Control><Alt>H");
    // Pause, remove, login and quit have no shortcut setting, so their accelerator stays empty.
    for (size_t i : { 5, 6, 8, 9 })
        EXPECT_EQ(menu[i].accelerator, "") << menu[i].id;

    // One shortcut names an unknown key and the other is empty. Both lose the accelerator text and
    // nothing else, and the hide item, whose shortcut is untouched, still shows its own.
    in.shortcuts.open_library = "Ctrl+Nope+O";
    in.shortcuts.toggle_mode = "";
    menu = tray_menu_model(in);
    ASSERT_EQ(menu.size(), 10u) << "a bad accelerator still gives the full menu";
    EXPECT_EQ(menu[0].label, "Open Kobalune");
    EXPECT_EQ(menu[0].accelerator, "");
    EXPECT_EQ(menu[2].accelerator, "");
    EXPECT_EQ(menu[4].accelerator, "<Control><Alt>H");
}

// ---- Accelerator translation ----

TEST(Accelerator, Translation)
{
    struct Case {
        const char* text;
        const char* gtk; // null: an error
        const char* error;
    };
    // Modifier names ignore case and have aliases, so Option becomes Alt; a repeated modifier
    // counts once and spaces around a part are dropped. Keys are renamed to GTK's names, as in
    // Enter to Return. An empty part in the middle ("Ctrl++L") is a different error from a missing
    // key at the end ("Ctrl+"). With two keys the message names the first: "Ctrl+A+B" complains
    // about A.
    const Case cases[] = {
        { "CommandOrControl+Alt+L", "<Control><Alt>L", nullptr },
        { "CmdOrCtrl+Shift+h", "<Control><Shift>H", nullptr },
        { "ctrl+alt+o", "<Control><Alt>O", nullptr },
        { "Control+Option+Space", "<Control><Alt>space", nullptr },
        { "Super+F12", "<Super>F12", nullptr },
        { "Alt+F1", "<Alt>F1", nullptr },
        { "Shift+Alt+5", "<Shift><Alt>5", nullptr },
        { "Ctrl+KeyK", "<Control>K", nullptr },
        { "Ctrl+Digit3", "<Control>3", nullptr },
        { "Alt+PageDown", "<Alt>Page_Down", nullptr },
        { "Ctrl+Enter", "<Control>Return", nullptr },
        { "Ctrl+Ctrl+A", "<Control>A", nullptr },
        { " Ctrl + Alt + L ", "<Control><Alt>L", nullptr },
        { "F5", "F5", nullptr },
        // Punctuation as the library page's shortcut recorder writes it.
        { "CommandOrControl+Alt+-", "<Control><Alt>minus", nullptr },
        { "CommandOrControl+Alt+=", "<Control><Alt>equal", nullptr },
        { "CommandOrControl+[", "<Control>bracketleft", nullptr },
        { "CommandOrControl+]", "<Control>bracketright", nullptr },
        { "Alt+;", "<Alt>semicolon", nullptr },
        { "Alt+'", "<Alt>apostrophe", nullptr },
        { "Alt+`", "<Alt>grave", nullptr },
        { "CommandOrControl+Shift+,", "<Control><Shift>comma", nullptr },
        { "CommandOrControl+Shift+.", "<Control><Shift>period", nullptr },
        { "Alt+/", "<Alt>slash", nullptr },
        { "Alt+\\", "<Alt>backslash", nullptr },
        { "Ctrl+!", nullptr, "unknown key: !" },
        { "", nullptr, "empty accelerator" },
        { "Ctrl+", nullptr, "no key in accelerator" },
        { "Ctrl+Alt", nullptr, "no key in accelerator" },
        { "Ctrl++L", nullptr, "empty part in accelerator" },
        { "Hyper+L", nullptr, "unknown modifier: Hyper" },
        { "Ctrl+Nope", nullptr, "unknown key: Nope" },
        { "Ctrl+A+B", nullptr, "more than one key: A" },
        { "Ctrl+F0", nullptr, "unknown key: F0" },
        { "Ctrl+F25", nullptr, "unknown key: F25" },
        { "Ctrl+F01", nullptr, "unknown key: F01" },
    };
    for (auto& c : cases) {
        auto result = platform::translate_accelerator(c.text);
        if (c.gtk) {
            // Must be an ASSERT: the next line dereferences the result, which holds no value after
            // an error.
            ASSERT_FALSE(result.is_error()) << c.text << ": " << result.error().message;
            EXPECT_EQ(*result, c.gtk) << c.text;
        } else {
            ASSERT_TRUE(result.is_error()) << c.text << " gave " << *result;
            EXPECT_EQ(result.error().message, c.error) << c.text;
        }
    }
}

// ---- Menu ids ----

TEST(MenuIds, Parsing)
{
    // Parses an id that should be about an overlay. Another kind of action is recorded as a
    // failure and replaced by a default value, so the remaining checks can still run. The variant
    // is kept in a local because get_if points into it.
    auto overlay = [](std::string_view id) -> menu_action::Overlay {
        auto action = parse_menu_id(id);
        auto* o = std::get_if<menu_action::Overlay>(&action);
        EXPECT_TRUE(o) << id;
        return o ? *o : menu_action::Overlay {};
    };
    auto is_none = [](std::string_view id) { return std::holds_alternative<menu_action::None>(parse_menu_id(id)); };

    auto tray = parse_menu_id("tray|pause");
    ASSERT_TRUE(std::holds_alternative<menu_action::Tray>(tray));
    EXPECT_EQ(std::get<menu_action::Tray>(tray).action, "pause");
    EXPECT_TRUE(std::holds_alternative<menu_action::Tray>(parse_menu_id("tray|whatever"))) << "an unknown tray action does nothing later";
    // The tray form needs exactly two pieces and a lower-case prefix. "tray||" splits into three
    // pieces and "tray" into one, so both are no action at all.
    for (auto id : { "tray", "tray|open|x", "tray||", "TRAY|open", "menu|open", "", "ov", "x|ov|a|remove" })
        EXPECT_TRUE(is_none(id)) << id;

    EXPECT_EQ(overlay("ov|a").kind, Kind::Nothing) << "two pieces: an overlay id without an action";
    EXPECT_EQ(overlay("ov|a").overlay_id, "a");
    // The parser accepts an empty overlay id; whether such an overlay exists is decided when the
    // action is carried out.
    EXPECT_EQ(overlay("ov||remove").overlay_id, "");
    EXPECT_EQ(overlay("ov|a|duplicate").kind, Kind::Duplicate);
    EXPECT_EQ(overlay("ov|a|change").kind, Kind::Change);
    EXPECT_EQ(overlay("ov|a|remove").kind, Kind::Remove);
    EXPECT_EQ(overlay("ov|a|explode").kind, Kind::Nothing);
    // Without a fourth piece there is no size to fall back from, unlike "ov|a|size|" below, where
    // the piece is present but empty and gives 180.
    EXPECT_EQ(overlay("ov|a|size").kind, Kind::Nothing);
    EXPECT_EQ(overlay("ov|a|size|large|x").kind, Kind::Nothing) << "five pieces";
    // Remove takes no argument, so a surplus piece makes it do nothing rather than be ignored.
    EXPECT_EQ(overlay("ov|a|remove|now").kind, Kind::Nothing);

    struct SizeCase {
        const char* id;
        double size;
    };
    // A size name that is not known, also one in the wrong case, gives the medium size of 180 and
    // still counts as a patch.
    for (auto c : { SizeCase { "ov|a|size|small", 96 }, SizeCase { "ov|a|size|medium", 180 }, SizeCase { "ov|a|size|large", 320 }, SizeCase { "ov|a|size|huge", 180 }, SizeCase { "ov|a|size|", 180 }, SizeCase { "ov|a|size|Large", 180 } }) {
        auto o = overlay(c.id);
        EXPECT_EQ(o.kind, Kind::Patch) << c.id;
        EXPECT_EQ(o.patch.size, c.size) << c.id;
        // A patch carries just the field that was chosen, so the overlay's other values stay as
        // they are.
        EXPECT_FALSE(o.patch.opacity) << c.id;
    }
    // Custom has a kind of its own because the number is not known yet; the stage window is asked
    // for it.
    EXPECT_EQ(overlay("ov|a|size|custom").kind, Kind::CustomSize);

    struct NumberCase {
        const char* id;
        std::optional<double> opacity, speed;
    };
    // Opacity is a percentage divided by 100 (75 gives 0.75), while speed is taken as it stands.
    // The parser sets no limits: 5 gives 0.05 and a speed of -1 passes. Raising opacity to its
    // lower bound happens later, when the patch is applied.
    const NumberCase numbers[] = {
        { "ov|a|opacity|100", 1.0, {} },
        { "ov|a|opacity|75", 0.75, {} },
        { "ov|a|opacity|5", 0.05, {} },
        { "ov|a|opacity|+50", 0.5, {} },
        { "ov|a|opacity|1e2", 1.0, {} },
        { "ov|a|speed|0.5", {}, 0.5 },
        { "ov|a|speed|2", {}, 2.0 },
        { "ov|a|speed|-1", {}, -1.0 },
    };
    for (auto& c : numbers) {
        auto o = overlay(c.id);
        EXPECT_EQ(o.kind, Kind::Patch) << c.id;
        // Both fields are compared in each row, so an opacity id that also set a speed would fail.
        EXPECT_EQ(o.patch.opacity, c.opacity) << c.id;
        EXPECT_EQ(o.patch.speed, c.speed) << c.id;
    }
    // The whole text must be one finite decimal number. A trailing "%", a leading space, a decimal
    // comma, a double sign and hexadecimal are refused, and so is 1e999, which is too large for a
    // double.
    for (auto id : { "ov|a|opacity|nan", "ov|a|opacity|NaN", "ov|a|opacity|inf", "ov|a|speed|-inf", "ov|a|opacity|", "ov|a|opacity|50%", "ov|a|speed| 1", "ov|a|speed|1,5", "ov|a|speed|+-1", "ov|a|speed|0x10", "ov|a|opacity|1e999" })
        EXPECT_EQ(overlay(id).kind, Kind::Nothing) << id;

    // These are the switches a menu id may name. The match is exact, so "Mirror" and the unlisted
    // "visible" below do nothing.
    for (auto name : { "mirror", "paused", "clickThrough", "locked", "alwaysOnTop", "petMode" }) {
        auto o = overlay(std::string("ov|a|toggle|") + name);
        EXPECT_EQ(o.kind, Kind::Toggle) << name;
        EXPECT_EQ(o.toggle, name);
    }
    EXPECT_EQ(overlay("ov|a|toggle|visible").kind, Kind::Nothing);
    EXPECT_EQ(overlay("ov|a|toggle|Mirror").kind, Kind::Nothing);
    EXPECT_EQ(overlay("ov|a|spin|fast").kind, Kind::Nothing);
}

TEST(MenuIds, SizePreset)
{
    EXPECT_EQ(size_preset("small"), 96);
    EXPECT_EQ(size_preset("large"), 320);
    EXPECT_EQ(size_preset("medium"), 180);
    // The plain lookup has no special case for "custom": it falls back to 180 like an unknown
    // name, so the parser has to deal with custom before using it.
    EXPECT_EQ(size_preset("custom"), 180);
    EXPECT_EQ(size_preset(""), 180);
}

// ---- Dispatch on a running program ----

OverlayInstance make_overlay(std::string id, std::string display_id = "D1")
{
    // Builds an overlay that is complete enough for the state and the menus; size, opacity, speed
    // and the switches keep their defaults.
    OverlayInstance o;
    o.id = std::move(id);
    o.source.asset_id = "seed:test";
    o.source.slug = "test";
    o.source.name = "Test";
    o.source.asset_type = "svg";
    o.source.origin = "builtin";
    // There are no behaviours in it, and for that reason the context menu of such an overlay has
    // no Pet Mode entry until a test adds one.
    o.source.character = Json { { "states", Json::object() } };
    o.source.width = 200;
    o.source.height = 200;
    // Has to be the id of a display in the state if the overlay is to belong to one of its stage
    // windows.
    o.display_id = std::move(display_id);
    o.x = 100;
    o.y = 100;
    o.created_at = "2026-01-01T00:00:00.000Z";
    return o;
}

DisplayInfo make_display(std::string id)
{
    DisplayInfo d;
    d.id = std::move(id);
    d.name = "Display 1";
    d.primary = true;
    d.work_area = { 0, 0, 1600, 1000 };
    return d;
}

// Runs menu actions against a live headless shell with one display and two overlays. "a" is plain;
// "b" is mirrored and always on top, which places it in the top stage layer. Tests call
// on_menu_event directly for an immediate effect, or go through the shell and wait for the pool.
class MenuDispatch : public ::testing::Test {
protected:
    // The library window may still be opening on the pool; its lock is the
    // process's, so the test waits for it rather than leave it taken by a
    // shell that stops under it.
    void TearDown() override
    {
        // TearDown comes before the members are destroyed, so the shell is still running during
        // this pause and the call after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open_library(*m_app);
    }
    void SetUp() override
    {
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        // Set after the handlers were made with the pointer still null, so nothing may be sent to
        // the shell before this line.
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        // Replaces displays and overlays in one locked step, so no other thread sees overlays
        // whose display is missing.
        core().state.with_locked([](CoreState& s) {
            s.displays = { make_display("D1") };
            auto mirrored = make_overlay("b");
            mirrored.mirror = true;
            mirrored.always_on_top = true;
            s.overlays = { make_overlay("a"), mirrored };
        });
        shell().set_foreground_window(77);
    }

    Core& core() { return m_app->state(); }
    platform::HeadlessShell& shell() { return m_running->shell(); }
    // Returns a copy taken under the lock, so the caller can compare it later without holding the
    // lock. The id must exist, since the result of the lookup is dereferenced unchecked.
    OverlayInstance overlay(const std::string& id)
    {
        return core().state.with_locked([&](CoreState& s) { return *find_overlay(s, id); });
    }
    // Stands in for opening the context menu, which stores the window that had the focus before
    // the popup took it.
    void save_focus(platform::WindowHandle window)
    {
        core().state.with_locked([&](CoreState& s) { s.saved_foreground_window = window; });
    }
    // An empty result means an action has already taken the saved window; it serves one action and
    // is then gone.
    std::optional<platform::WindowHandle> saved_focus()
    {
        return core().state.with_locked([](CoreState& s) { return s.saved_foreground_window; });
    }

    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
    // Created with the fixture and so before SetUp starts the shell, which means messages from the
    // start are captured as well.
    testing::LogCapture m_log;
};

TEST_F(MenuDispatch, OverlayActionsChangeTheOverlayAndGiveTheFocusBack)
{
    struct Case {
        std::string id;
        std::function<bool(const OverlayInstance&)> check;
    };
    // The rows run one after another on the same overlays. The sizes go 320, 96, 180, so each of
    // them is a real change from the row before.
    const Case cases[] = {
        { "ov|a|size|large", [](auto& o) { return o.size == 320; } },
        { "ov|a|size|small", [](auto& o) { return o.size == 96; } },
        { "ov|a|size|whatever", [](auto& o) { return o.size == 180; } },
        { "ov|a|opacity|50", [](auto& o) { return o.opacity == 0.5; } },
        { "ov|a|opacity|5", [](auto& o) { return o.opacity == 0.1; } }, // raised to the lower bound
        { "ov|a|speed|1.5", [](auto& o) { return o.speed == 1.5; } },
        { "ov|b|toggle|mirror", [](auto& o) { return !o.mirror; } },
        { "ov|a|toggle|locked", [](auto& o) { return o.locked; } },
    };
    // Each row saves a new handle, 1001 for the first, so a match with the last activation cannot
    // come from an earlier row.
    platform::WindowHandle window = 1000;
    for (auto& c : cases) {
        save_focus(++window);
        on_menu_event(*m_app, c.id);
        // Takes the single character after "ov|", which works because the overlay ids here are one
        // letter long.
        std::string target = c.id.substr(3, 1);
        EXPECT_TRUE(c.check(overlay(target))) << c.id;
        // Ends the test when nothing was activated, because back() on an empty list is undefined.
        ASSERT_FALSE(shell().activated_windows().empty()) << c.id;
        EXPECT_EQ(shell().activated_windows().back(), window) << c.id;
        EXPECT_FALSE(saved_focus()) << "taken by " << c.id;
        EXPECT_TRUE(m_log.contains("menu action " + c.id));
    }
}

TEST_F(MenuDispatch, ActionsThatChangeNothingStillTakeAndReturnTheFocus)
{
    auto before = overlay("a");
    for (std::string id : { "ov|a|opacity|nan", "ov|a", "ov|a|explode", "ov|a|size|large|x", "ov|a|toggle|visible" }) {
        save_focus(500);
        // Counted before the action so that the check below asks for exactly one more activation,
        // neither none nor two.
        size_t activations = shell().activated_windows().size();
        on_menu_event(*m_app, id);
        EXPECT_FALSE(saved_focus()) << id;
        EXPECT_EQ(shell().activated_windows().size(), activations + 1) << id;
        auto after = overlay("a");
        EXPECT_EQ(after.opacity, before.opacity) << id;
        EXPECT_EQ(after.size, before.size) << id;
    }
}

TEST_F(MenuDispatch, UnknownOverlayAndChange)
{
    // A toggle for an overlay that is gone stops before the refocus.
    save_focus(9);
    on_menu_event(*m_app, "ov|gone|toggle|mirror");
    // The toggle has to read the overlay first to know its new value, and gives up when there is
    // none.
    EXPECT_TRUE(shell().activated_windows().empty());
    EXPECT_FALSE(saved_focus()) << "taken even so";

    // Other actions on it fail quietly and still refocus.
    save_focus(10);
    on_menu_event(*m_app, "ov|gone|size|large");
    // Compares the complete list, which also proves that the toggle above activated nothing.
    EXPECT_EQ(shell().activated_windows(), (std::vector<platform::WindowHandle> { 10 }));

    // "change" opens the library on the replace view and leaves the focus there.
    save_focus(11);
    on_menu_event(*m_app, "ov|a|change");
    // Still the single activation from the step before: handing the focus back would put the
    // library behind the old window.
    EXPECT_EQ(shell().activated_windows().size(), 1u);
    // The event is either waiting in the state, for a library page that is not ready, or already
    // sent to the window. Which one depends on timing, so both places are searched on each try.
    bool navigated = eventually([&] {
        auto pending = core().state.with_locked([](CoreState& s) { return s.pending_library_events; });
        for (auto& [event, payload] : pending) {
            if (event == "kobalune://navigate" && payload == Json { { "view", "replace:a" } })
                return true;
        }
        // Sent events hold their payload as JSON text, so this looks for a substring, while the
        // pending ones above are compared as JSON values.
        for (auto& event : shell().events("library")) {
            if (event.event == "kobalune://navigate" && event.payload.find("replace:a") != std::string::npos)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(navigated);
}

TEST_F(MenuDispatch, CustomSizeGoesToTheOverlaysStageWindow)
{
    // The labels are asked for rather than written out, because the number in them depends on how
    // the displays were numbered in this process.
    std::string top = core().state.with_locked([](CoreState& s) { return stage_label(s, "D1", StageLayer::Top); });
    std::string normal = core().state.with_locked([](CoreState& s) { return stage_label(s, "D1", StageLayer::Normal); });
    auto size_before = overlay("b").size;
    on_menu_event(*m_app, "ov|b|size|custom");
    on_menu_event(*m_app, "ov|gone|size|custom");
    // Skips the checks on events when the display got another number, since the window they look
    // at would have a different label.
    if (top != "stage-0-top")
        GTEST_SKIP() << "the display numbering of this process gave " << top;
    // Waits for a first event before reading them all; reading at once could find an empty list.
    ASSERT_TRUE(eventually([&] { return !shell().events(top).empty(); }));
    auto events = shell().events(top);
    int custom = 0;
    for (auto& event : events) {
        // The window receives other events too, so the requests are picked out by name and
        // counted.
        if (event.event == "kobalune://custom-size") {
            ++custom;
            EXPECT_EQ(event.payload, R"({"overlayId":"b"})");
        }
    }
    EXPECT_EQ(custom, 1) << "nothing is sent for an overlay that is gone";
    // The action merely asks the page for a number; the size changes when an answer comes, not
    // here.
    EXPECT_EQ(overlay("b").size, size_before);
    EXPECT_NE(normal, top);
    // With no overlay there is no target window, which is how the request for "gone" ends without
    // an event.
    std::optional<std::string> none = core().state.with_locked([](CoreState& s) { return stage_window_of(nullptr, s); });
    EXPECT_FALSE(none);
}

TEST_F(MenuDispatch, TrayActions)
{
    on_menu_event(*m_app, "tray|play");
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return mode_name(s.mode); }), "play");
    on_menu_event(*m_app, "tray|edit");
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return mode_name(s.mode); }), "edit");

    // The program-wide switch is read, not the overlays' own.
    core().state.with_locked([](CoreState& s) { s.overlays[0].paused = true; });
    // One overlay is paused while the program-wide switch is off. Had the overlays been consulted,
    // this first choice would have resumed instead of paused.
    on_menu_event(*m_app, "tray|pause");
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.all_paused; }));
    on_menu_event(*m_app, "tray|pause");
    EXPECT_FALSE(core().state.with_locked([](CoreState& s) { return s.all_paused; }));

    on_menu_event(*m_app, "tray|hide");
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.hidden; }));
    on_menu_event(*m_app, "tray|hide");
    EXPECT_FALSE(core().state.with_locked([](CoreState& s) { return s.hidden; }));

    // Ids of other shapes change nothing.
    on_menu_event(*m_app, "tray|removeall|now");
    on_menu_event(*m_app, "tray");
    // "tray|removeall|now" has three pieces and therefore does not parse as a tray action, so both
    // overlays survive.
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return s.overlays.size(); }), 2u);
    on_menu_event(*m_app, "tray|removeall");
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return s.overlays.size(); }), 0u);
    EXPECT_TRUE(shell().activated_windows().empty()) << "tray actions never refocus";
}

TEST_F(MenuDispatch, TheShellsMenuHandlerRunsOnThePool)
{
    // The hook passes the work on instead of doing it inside the shell's callback, so the result
    // has to be polled for.
    shell().set_menu_handler([this](const std::string& id) { menu_event_hook(*m_app, id); });
    shell().choose_menu_item("ov|a|size|large");
    EXPECT_TRUE(eventually([&] { return overlay("a").size == 320; }));
}

TEST_F(MenuDispatch, LaunchAtLoginSwitch)
{
    // Must come before the first switch, so that the entry is written below the temporary
    // directory.
    ScopedConfigHome config;
    on_menu_event(*m_app, "tray|autostart");
    EXPECT_TRUE(std::filesystem::exists(config.entry()));
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.settings.launch_at_startup; }));
    // The login entry starts the program with this argument, which tells such a start from one by
    // hand.
    EXPECT_NE(testing::read_text(config.entry()).find(" --autostart"), std::string::npos);

    // The same id works in both directions: the current state is queried first and then reversed.
    on_menu_event(*m_app, "tray|autostart");
    EXPECT_FALSE(std::filesystem::exists(config.entry()));
    EXPECT_FALSE(core().state.with_locked([](CoreState& s) { return s.settings.launch_at_startup; }));

    // Switched off outside the program: the query says off, so it goes on.
    testing::write_text(config.entry(), "[Desktop Entry]\nExec=kobalune --autostart\nHidden=true\n");
    on_menu_event(*m_app, "tray|autostart");
    // An entry with Hidden=true exists but counts as off. The choice therefore enables it, where a
    // test for the file alone would have removed it.
    EXPECT_TRUE(*platform::is_autostart_enabled());
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.settings.launch_at_startup; }));
    EXPECT_FALSE(m_log.contains("autostart toggle failed"));
}

TEST_F(MenuDispatch, LaunchAtLoginSwitchThatFailsKeepsTheSetting)
{
    ScopedConfigHome config;
    // A folder where the entry belongs: it can be neither read nor replaced.
    std::filesystem::create_directories(config.entry());
    // With a file inside, the folder cannot be taken away by a plain remove either.
    testing::write_text(config.entry() / "x", "x");
    // Confirms that the set-up really makes the query fail, because the rest would prove nothing
    // otherwise.
    ASSERT_TRUE(platform::is_autostart_enabled().is_error());
    // Tried with both values, since a failing switch that wrote a fixed value would pass for one
    // of them.
    for (bool before : { false, true }) {
        core().state.with_locked([&](CoreState& s) { s.settings.launch_at_startup = before; });
        on_menu_event(*m_app, "tray|autostart");
        EXPECT_EQ(core().state.with_locked([](CoreState& s) { return s.settings.launch_at_startup; }), before);
    }
    EXPECT_TRUE(m_log.contains("autostart toggle failed: "));
}

// ---- Tray icon ----

TEST_F(MenuDispatch, TrayIconFollowsEveryBroadcast)
{
    create_tray(*m_app);
    auto tray = shell().tray(std::string(TrayId));
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Kobalune");
    // A left click is left for opening the library, so the menu must not claim it.
    EXPECT_FALSE(tray->spec.menu_on_left_click);
    ASSERT_EQ(tray->menu.size(), 10u);
    EXPECT_TRUE(tray->menu[2].checked);

    // Changing the mode sends a broadcast, and the tray menu is rebuilt as part of it; the test
    // makes no refresh call of its own.
    ASSERT_FALSE(set_mode(*m_app, "play").is_error());
    tray = shell().tray(std::string(TrayId));
    EXPECT_FALSE(tray->menu[2].checked);
    EXPECT_TRUE(tray->menu[3].checked);
    set_hidden(*m_app, true);
    // The label is Turkish because this fixture leaves the locale at its default, which is not
    // "en".
    EXPECT_EQ(shell().tray(std::string(TrayId))->menu[4].label, "Tümünü Göster");

    // Setting the menu fails: ignored, the old one stays.
    shell().fail_next("set_tray_menu");
    set_hidden(*m_app, false);
    // The overlays are visible again, yet the old "show" label remains because the update that
    // would have changed it failed.
    EXPECT_EQ(shell().tray(std::string(TrayId))->menu[4].label, "Tümünü Göster");
    set_all_paused(*m_app, true);
    // Each update builds the whole menu from the state, so the next one, here caused by pausing,
    // also makes up for the one that was lost.
    EXPECT_EQ(shell().tray(std::string(TrayId))->menu[4].label, "Tümünü Gizle");
    EXPECT_FALSE(m_log.contains("tray menu: "));
}

TEST_F(MenuDispatch, TrayThatCouldNotBeCreated)
{
    // Makes the next call of that name fail, so a later attempt would succeed; that no tray
    // appears below shows that none is made.
    shell().fail_next("create_tray");
    create_tray(*m_app);
    EXPECT_TRUE(m_log.contains("tray: create_tray failed (requested by the test)"));
    EXPECT_FALSE(shell().tray(std::string(TrayId)));
    // Broadcasts go on without a tray. They must neither create one nor log a complaint each time,
    // as the loop over the log checks.
    ASSERT_FALSE(set_mode(*m_app, "play").is_error());
    refresh_tray(*m_app);
    EXPECT_FALSE(shell().tray(std::string(TrayId)));
    for (auto& line : m_log.lines())
        EXPECT_EQ(line.find("tray menu"), std::string::npos) << line;
}

TEST_F(MenuDispatch, OnlyALeftClickReleaseOpensTheLibrary)
{
    using platform::TrayEvent;
    // SetUp has opened this window, so it must be closed first for its presence to tell anything.
    ASSERT_FALSE(m_app->shell.close_window("library").is_error());
    create_tray(*m_app);
    // Each of these events differs in exactly one field from the accepted one, a left click on
    // release, so every part of the condition is tested by itself.
    for (auto event : { TrayEvent { TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Down },
             TrayEvent { TrayEvent::Kind::Click, TrayEvent::Button::Right, TrayEvent::ButtonState::Up },
             TrayEvent { TrayEvent::Kind::Click, TrayEvent::Button::Middle, TrayEvent::ButtonState::Up },
             TrayEvent { TrayEvent::Kind::DoubleClick, TrayEvent::Button::Left, TrayEvent::ButtonState::Up },
             TrayEvent { TrayEvent::Kind::Enter, TrayEvent::Button::Left, TrayEvent::ButtonState::Up },
             TrayEvent { TrayEvent::Kind::Leave, TrayEvent::Button::Left, TrayEvent::ButtonState::Up } })
        shell().send_tray_event(std::string(TrayId), event);
    shell().wait_idle();
    // That something does not happen cannot be waited for, so a wrongly started opening gets a
    // moment to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(shell().has_window("library"));

    shell().send_tray_event(std::string(TrayId), { TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up });
    EXPECT_TRUE(eventually([&] { return shell().has_window("library"); }));
}

// ---- Overlay context menu ----

std::vector<const MenuEntry*> flatten(const platform::Menu& menu)
{
    // Lists entries depth first, a parent before its children. The pointers lead into the menu
    // passed in, so it has to outlive the result and must not be a temporary.
    std::vector<const MenuEntry*> out;
    for (auto& entry : menu) {
        out.push_back(&entry);
        for (auto* inner : flatten(entry.children))
            out.push_back(inner);
    }
    return out;
}

TEST(OverlayMenu, EntriesIdsAndLabels)
{
    auto o = make_overlay("id1");
    // The last argument says whether Pet Mode is offered; it is true here and false for the
    // Turkish menu below, which is one entry shorter.
    auto menu = overlay_menu_model(o, Language::English, true);
    EXPECT_EQ(labels(menu), (std::vector<std::string> { "Size", "Opacity", "Animation Speed", "---", "Always on Top", "Click Through", "Lock Position", "Mirror", "Pause Animation", "Pet Mode", "---", "Duplicate", "Change Character…", "---", "Remove From Screen" }));
    EXPECT_EQ(labels(menu[0].children), (std::vector<std::string> { "Small", "Medium", "Large", "Custom…" }));
    EXPECT_EQ(labels(menu[1].children), (std::vector<std::string> { "100%", "75%", "50%", "25%" }));
    EXPECT_EQ(labels(menu[2].children), (std::vector<std::string> { "0.5x", "1x", "1.5x", "2x" }));
    std::vector<std::string> ids;
    for (auto* entry : flatten(menu)) {
        // Separators and the three submenu parents have no id, since choosing them does nothing.
        if (!entry->id.empty())
            ids.push_back(entry->id);
        EXPECT_TRUE(entry->enabled);
        EXPECT_EQ(entry->accelerator, "");
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "ov|id1|size|small", "ov|id1|size|medium", "ov|id1|size|large", "ov|id1|size|custom", "ov|id1|opacity|100", "ov|id1|opacity|75", "ov|id1|opacity|50", "ov|id1|opacity|25", "ov|id1|speed|0.5", "ov|id1|speed|1", "ov|id1|speed|1.5", "ov|id1|speed|2", "ov|id1|toggle|alwaysOnTop", "ov|id1|toggle|clickThrough", "ov|id1|toggle|locked", "ov|id1|toggle|mirror", "ov|id1|toggle|paused", "ov|id1|toggle|petMode", "ov|id1|duplicate", "ov|id1|change", "ov|id1|remove" }));
    // Every id the menu makes is one the dispatch acts on.
    for (auto& id : ids) {
        // Ties the builder to the parser: a renamed action on one side alone would produce a menu
        // entry that silently does nothing.
        auto action = parse_menu_id(id);
        ASSERT_TRUE(std::holds_alternative<menu_action::Overlay>(action)) << id;
        EXPECT_NE(std::get<menu_action::Overlay>(action).kind, Kind::Nothing) << id;
    }

    auto turkish = overlay_menu_model(o, Language::Turkish, false);
    EXPECT_EQ(labels(turkish), (std::vector<std::string> { "Boyut", "Opaklık", "Animasyon Hızı", "---", "Her Zaman Üstte", "Tıklama Geçirgen", "Konumu Kilitle", "Aynala", "Animasyonu Duraklat", "---", "Çoğalt", "Karakteri Değiştir…", "---", "Ekrandan Kaldır" }));
    EXPECT_EQ(labels(turkish[0].children), (std::vector<std::string> { "Küçük", "Orta", "Büyük", "Özel…" }));
}

TEST(OverlayMenu, CheckMarks)
{
    // Returns the ticked entries without the "ov|x|" part. The search starts at index 3, where the
    // overlay id begins, so it finds the second bar: "ov|x|size|small" becomes "size|small".
    auto checked = [](const OverlayInstance& o) {
        std::vector<std::string> out;
        // Kept in a local because flatten returns pointers into it.
        auto menu = overlay_menu_model(o, Language::English, true);
        for (auto* entry : flatten(menu)) {
            if (entry->checked)
                out.push_back(entry->id.substr(entry->id.find('|', 3) + 1));
        }
        return out;
    };
    struct Case {
        double size, opacity, speed;
        std::vector<std::string> expected;
    };
    // Size must match exactly, so 97 and 180.0001 tick nothing. Opacity is rounded to a whole
    // percent: 0.745 gives 75 and is ticked, 0.744 gives 74 and is not. Speed may be off by less
    // than 0.01, so 1.005 and 2.0099 match and 1.01 does not. NaN and 1e300 simply match no entry.
    const Case cases[] = {
        { 96, 1, 1, { "size|small", "opacity|100", "speed|1" } },
        { 97, 0.745, 1.005, { "opacity|75" /* round(74.5) */, "speed|1" } },
        { 320, 0.744, 1.01, { "size|large" } },
        { 180, 0.5, 0.5, { "size|medium", "opacity|50", "speed|0.5" } },
        { 180.0001, std::nan(""), 2.0099, { "speed|2" } },
        { 24, 1e300, 1.5, { "speed|1.5" } },
    };
    for (auto& c : cases) {
        auto o = make_overlay("x");
        o.size = c.size;
        o.opacity = c.opacity;
        o.speed = c.speed;
        EXPECT_EQ(checked(o), c.expected) << c.size << " " << c.opacity << " " << c.speed;
    }
    auto o = make_overlay("x");
    // None of these three values is a preset, so the switches alone remain in the result, in menu
    // order.
    o.size = 1;
    o.speed = 9;
    o.opacity = 0;
    o.mirror = o.paused = o.click_through = o.locked = o.always_on_top = o.pet_mode = true;
    EXPECT_EQ(checked(o), (std::vector<std::string> { "toggle|alwaysOnTop", "toggle|clickThrough", "toggle|locked", "toggle|mirror", "toggle|paused", "toggle|petMode" }));
}

TEST_F(MenuDispatch, StageContextMenuCommand)
{
    // The walk behaviour has no enabled flag and still counts as enabled, which brings the Pet
    // Mode entry into the menu of "a". English is set so that the menu can be compared with a
    // model in that language.
    core().state.with_locked([](CoreState& s) {
        s.settings.locale = "en";
        s.overlays[0].source.character.edit()["behaviors"] = Json::array({ Json { { "type", "walk" } } });
    });
    // Set as if a drag were going on; opening the menu must end it, which is checked after the
    // popup.
    core().drag_active = true;
    // The window expected to be saved when the menu opens and activated again after a choice.
    shell().set_foreground_window(4242);
    auto reply = shell().page_call("stage-0-top", "stage_context_menu", R"({"id":"a"})").get();
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(reply.payload, "null");
    auto popups = shell().popups();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].window_label, "stage-0-top");
    // Compares the popup with a freshly built model, so the entries themselves need no second list
    // here.
    EXPECT_EQ(popups[0].menu, overlay_menu_model(overlay("a"), Language::English, true));
    EXPECT_TRUE(platform::find_menu_entry(popups[0].menu, "ov|a|toggle|petMode"));
    EXPECT_EQ(saved_focus(), 4242u);
    EXPECT_FALSE(core().drag_active.load());

    // Without an enabled behaviour there is no Pet Mode entry.
    reply = shell().page_call("stage-0-top", "stage_context_menu", R"({"id":"b"})").get();
    ASSERT_TRUE(reply.ok);
    EXPECT_FALSE(platform::find_menu_entry(shell().popups().back().menu, "ov|b|toggle|petMode"));

    // Choosing from it works on the overlay and refocuses the saved window.
    shell().set_menu_handler([this](const std::string& id) { menu_event_hook(*m_app, id); });
    // The second popup saved the same foreground window, so choosing from it leads back to 4242.
    shell().choose_menu_item("ov|b|size|large");
    EXPECT_TRUE(eventually([&] { return overlay("b").size == 320; }));
    // The whole list is compared, which shows that one choice activates the window once.
    EXPECT_TRUE(eventually([&] { return shell().activated_windows() == std::vector<platform::WindowHandle> { 4242 }; }));
}

TEST_F(MenuDispatch, StageContextMenuFailures)
{
    // Saves a known value first, so that an overwrite by the failing call could be seen.
    save_focus(1);
    auto reply = shell().page_call("stage-0-top", "stage_context_menu", R"({"id":"nope"})").get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "Overlay not found");
    EXPECT_TRUE(shell().popups().empty());
    EXPECT_EQ(saved_focus(), 1u) << "nothing saved for an unknown overlay";

    // Here the overlay exists and the shell fails, and the shell's own message reaches the page
    // unchanged.
    shell().fail_next("popup_menu");
    reply = shell().page_call("stage-0-top", "stage_context_menu", R"({"id":"a"})").get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "popup_menu failed (requested by the test)");

    // A missing argument is refused with a message that names both the argument and the command,
    // unlike an id that matches no overlay.
    reply = shell().page_call("stage-0-top", "stage_context_menu", R"({})").get();
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.payload.find("invalid args `id` for command `stage_context_menu`"), std::string::npos) << reply.payload;
    EXPECT_TRUE(is_stage_command("stage_context_menu"));
}

// ---- Global shortcuts ----

TEST_F(MenuDispatch, ShortcutsRegisterInOrderAndAct)
{
    register_shortcuts(*m_app);
    // The order is mode, hide, library. The failure test relies on it to know which registration
    // is hit.
    EXPECT_EQ(shell().shortcuts(), (std::vector<std::string> { "<Control><Alt>L", "<Control><Alt>H", "<Control><Alt>O" }));
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.shortcut_errors.empty(); }));
    // Filters the log down to the successful registrations, so unrelated messages do not disturb
    // the comparison of their order.
    std::vector<std::string> registered;
    for (auto& line : m_log.lines()) {
        if (line.find(" registered") != std::string::npos)
            registered.push_back(line);
    }
    EXPECT_EQ(registered, (std::vector<std::string> { "shortcut toggleMode = CommandOrControl+Alt+L registered", "shortcut toggleHidden = CommandOrControl+Alt+H registered", "shortcut openLibrary = CommandOrControl+Alt+O registered" }));

    broadcast(*m_app, false); // the edit flag follows the mode
    ASSERT_TRUE(shell().press_shortcut("<Control><Alt>L"));
    // The action runs on the pool. Waiting for each result before the next press matters, because
    // a second press could otherwise read the mode before the first had changed it.
    EXPECT_TRUE(eventually([&] { return core().state.with_locked([](CoreState& s) { return mode_name(s.mode); }) == "play"; }));
    ASSERT_TRUE(shell().press_shortcut("<Control><Alt>L"));
    EXPECT_TRUE(eventually([&] { return core().state.with_locked([](CoreState& s) { return mode_name(s.mode); }) == "edit"; }));
    ASSERT_TRUE(shell().press_shortcut("<Control><Alt>H"));
    EXPECT_TRUE(eventually([&] { return core().state.with_locked([](CoreState& s) { return s.hidden; }); }));

    // The window is open from SetUp, so without closing it the last shortcut would seem to work
    // even if it did nothing.
    ASSERT_FALSE(m_app->shell.close_window("library").is_error());
    ASSERT_TRUE(shell().press_shortcut("<Control><Alt>O"));
    EXPECT_TRUE(eventually([&] { return shell().has_window("library"); }));
}

TEST_F(MenuDispatch, ShortcutFailuresAreListed)
{
    // This text does not translate, so the shell is not asked to register it. The failure
    // requested on the next line therefore hits toggleMode, the first registration made.
    core().state.with_locked([](CoreState& s) { s.settings.shortcuts.toggle_hidden = "Ctrl+Alt+Nope"; });
    shell().fail_next("register_shortcut"); // toggleMode's grab is refused
    register_shortcuts(*m_app);
    // Two failures do not stop the third shortcut from being registered.
    EXPECT_EQ(shell().shortcuts(), (std::vector<std::string> { "<Control><Alt>O" }));
    // Each entry has the setting's name, the accelerator as the user wrote it and the reason in
    // brackets, whether the text was bad or the shell refused.
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return s.shortcut_errors; }),
        (std::vector<std::string> { "toggleMode: CommandOrControl+Alt+L (register_shortcut failed (requested by the test))", "toggleHidden: Ctrl+Alt+Nope (unknown key: Nope)" }));
    EXPECT_TRUE(m_log.contains("shortcut toggleHidden = Ctrl+Alt+Nope failed: unknown key: Nope"));
    EXPECT_TRUE(m_log.contains("shortcut openLibrary = CommandOrControl+Alt+O registered"));

    // The next registration starts afresh and replaces the list.
    core().state.with_locked([](CoreState& s) { s.settings.shortcuts.toggle_hidden = "Ctrl+Shift+H"; });
    register_shortcuts(*m_app);
    // toggleMode succeeds this time because the requested failure was used up, and openLibrary is
    // not reported as taken because the old registrations were dropped first.
    EXPECT_EQ(shell().shortcuts(), (std::vector<std::string> { "<Control><Alt>L", "<Control><Shift>H", "<Control><Alt>O" }));
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.shortcut_errors.empty(); }));
}

TEST_F(MenuDispatch, SettingsChangeReregistersAndConcurrentRegistrationsDoNotInterleave)
{
    register_shortcuts(*m_app);
    // Each registration run drops the old shortcuts once, so this counter tells how many runs
    // there were.
    int before = shell().shortcut_unregistrations();
    // The patch names one shortcut; the other two keep their values and are registered again along
    // with it.
    auto reply = shell().page_call("library", "set_settings", R"({"patch":{"shortcuts":{"openLibrary":"Ctrl+Alt+K"}}})").get();
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(shell().shortcut_unregistrations(), before + 1);
    EXPECT_EQ(shell().shortcuts(), (std::vector<std::string> { "<Control><Alt>L", "<Control><Alt>H", "<Control><Alt>K" }));
    reply = shell().page_call("library", "set_settings", R"({"patch":{"theme":"dark"}})").get();
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(shell().shortcut_unregistrations(), before + 1) << "no accelerator changed";

    // Eight runs at once. Dropping and registering must form one unit, or one thread could drop
    // what another had just registered, or find an accelerator already taken.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this] { register_shortcuts(*m_app); });
    for (auto& thread : threads)
        thread.join();
    // Exactly three shortcuts in the usual order remain, whichever thread came last.
    EXPECT_EQ(shell().shortcuts(), (std::vector<std::string> { "<Control><Alt>L", "<Control><Alt>H", "<Control><Alt>K" }));
    EXPECT_TRUE(core().state.with_locked([](CoreState& s) { return s.shortcut_errors.empty(); })) << "an interleaved grab would find its accelerator taken";
}

} // namespace
} // namespace kobalune
