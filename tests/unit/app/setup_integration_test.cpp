// Setup wires the tray, the shortcuts, the menu handler and the launch's deep
// links in, in that order, on the real handlers.

#include "app/lifecycle.h"
#include "menus/tray.h"
#include "library_window/library_window.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace kobalune {
namespace {

using testing::ScopedEnv;
using testing::eventually;

TEST(SetupWiring, TrayShortcutsMenusAndLaunchLinks)
{
    testing::TempDir temp;
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (temp.path() / "config").string());
    auto data_dir = temp.path() / "data" / "app.kobalune.desktop";
    testing::write_text(data_dir / "settings.json", R"({"apiBaseUrl":"http://127.0.0.1:9","locale":"en"})");
    testing::LogCapture log;

    // Leaked like the program's own: pool threads may outlive the test.
    auto* shell = platform::make_headless_shell().release();
    auto* tasks = new WorkPool("setup-task", 1, 4, 5);
    auto* blocking = new WorkPool("setup-block", 0, 8, 5);
    auto* app = new App { *shell, *tasks, *blocking, nullptr };
    std::string link = "kobalune://add/setup-" + std::to_string(::getpid());
    auto handlers = make_shell_handlers(*app, { "/usr/bin/kobalune", link, "--autostart" });
    std::promise<void> set_up;
    auto inner = handlers.setup;
    handlers.setup = [&] {
        inner();
        set_up.set_value();
    };
    std::thread loop([&] { (void)shell->run(testing::RunningShell::default_config(), std::move(handlers)); });
    set_up.get_future().wait();

    auto tray = shell->tray(std::string(TrayId));
    ASSERT_TRUE(tray) << "setup creates the tray";
    EXPECT_EQ(tray->menu[0].label, "Open Kobalune");
    EXPECT_EQ(shell->shortcuts(), (std::vector<std::string> { "<Control><Alt>L", "<Control><Alt>H", "<Control><Alt>O" }));

    // The link came both as a launch URL and as an argument: handled once.
    ASSERT_TRUE(eventually([&] { return log.contains("library window created"); }));
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "deep link add/setup-" + std::to_string(::getpid())), 1);
    auto data_line = std::find_if(lines.begin(), lines.end(), [](auto& line) { return line.starts_with("data dir "); });
    auto shortcut_line = std::find_if(lines.begin(), lines.end(), [](auto& line) { return line.starts_with("shortcut toggleMode"); });
    EXPECT_LT(data_line - lines.begin(), shortcut_line - lines.begin());

    // The shell's menu handler reaches the dispatch.
    shell->choose_menu_item("tray|play");
    EXPECT_TRUE(eventually([&] { return app->state().state.with_locked([](CoreState& s) { return s.mode; }) == "play"; }));
    EXPECT_TRUE(eventually([&] { return shell->tray(std::string(TrayId))->menu[3].checked; })) << "the broadcast refreshed the tray";

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open_library(*app);
    shell->request_exit(0);
    loop.join();
}

} // namespace
} // namespace kobalune
