// The program as main.cpp builds it, on the real desktop shell, plus one
// probe: once a character is on screen it asks for that character's overlay
// menu, as a stage page does with stage_context_menu. The end-to-end test
// then chooses an entry with the keyboard. (The menu pops up on the root
// window: this probe has no stage window to show it on.)

#include "app/app.h"
#include "app/context.h"
#include "app/lifecycle.h"
#include "core/http.h"
#include "core/log.h"
#include "menus/context_menu.h"
#include "platform/platform.h"
#include "threads/pools.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace kobalune;

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    http_global_init();
    auto context = build_generated_context();
    if (context.is_error()) {
        log("probe: no context: {}", context.error().message);
        return 101;
    }
    auto* tasks = new WorkPool("kobalune-task", 2, 8, 30);
    auto* blocking = new WorkPool("kobalune-block", 0, 64, 10);
    auto* shell = platform::make_gtk_shell().release();
    auto* app = new App { *shell, *tasks, *blocking, nullptr };

    auto handlers = make_shell_handlers(*app, args);
    auto setup = handlers.setup;
    handlers.setup = [setup, app] {
        setup();
        auto started = start_named_thread("probe", [app] {
            for (int i = 0; i < 200; ++i) {
                auto id = app->state().state.with_locked([](CoreState& state) { return state.overlays.empty() ? std::string() : state.overlays.front().id; });
                if (!id.empty()) {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    auto shown = stage_context_menu(*app, "", id);
                    log("probe: context menu {}", shown.is_error() ? shown.error().message : "shown");
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            log("probe: no character came on screen");
        });
        if (started.is_error())
            log("probe: {}", started.error().message);
    };
    auto code = shell->run(std::move(context).value(), std::move(handlers));
    std::fflush(stderr);
    std::_Exit(code.is_error() ? 1 : *code);
}
