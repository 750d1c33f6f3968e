// Kobalune's entry point: build the real desktop shell and run.

#include "state/app.h"
#include "app/context.h"
#include "app/lifecycle.h"
#include "base/http.h"
#include "base/log.h"
#include "updates/update.h"
#include "links/deep_links.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "base/pools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace kobalune;

namespace {

// Builds the compiled-in context on a thread with an 8 MiB stack.
std::optional<Result<platform::ShellConfig>> build_context_on_big_stack()
{
    std::optional<Result<platform::ShellConfig>> result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    auto body = [](void* out) -> void* {
        *static_cast<std::optional<Result<platform::ShellConfig>>*>(out) = build_generated_context();
        return nullptr;
    };
    int failed = pthread_create(&thread, &attributes, body, &result);
    pthread_attr_destroy(&attributes);
    if (failed)
        return std::nullopt;
    pthread_join(thread, nullptr);
    return result;
}

// The frame cache's pixels come and go in blocks of 60-200 KiB (a frame, while
// a strip is read or baked) between the small packed frames that stay. Left to
// itself glibc serves blocks that size from a heap per thread (up to 8 per
// core) once it has freed a few, and keeps much of what was freed there: the
// backend held 85-150 MiB of heap for about 70 MiB in use, a figure that moved
// by tens of MiB from run to run. Two heaps, and blocks from 64 KiB mapped on
// their own and given back when freed, hold it at 74-85 MiB. Each such
// block is a mapping of its own, so their number is capped well below the
// kernel's limit on a process's mappings; past it they come from the heaps.
//
// Only this process: the web engine's take their tuning from the environment,
// and with this threshold there the stage's web process held 40-50 MiB less
// but crashed in two of the four runs that tried it.
void tune_allocator()
{
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_MMAP_MAX, 16384);
}

} // namespace

int main(int argc, char** argv)
{
    tune_allocator();
    std::vector<std::string> args(argv, argv + argc);
    // libcurl's global set-up is not thread-safe, so it runs before any thread.
    http_global_init();

    auto context = build_context_on_big_stack();
    if (!context) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::_Exit(101);
    }
    if (context->is_error()) {
        log("building the application context failed: {}", context->error().message);
        std::fflush(stderr);
        std::_Exit(101);
    }

    // One running copy per user: a second start hands its arguments over and
    // ends. Without a place for the socket the program runs on its own.
    std::unique_ptr<platform::SingleInstance> instance;
    if (auto dir = platform::single_instance_dir(); dir.is_error()) {
        log("single instance: {}", dir.error().message);
    } else {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        auto acquired = platform::SingleInstance::acquire(*dir, { args, ec ? std::string() : cwd.string() });
        if (acquired.is_error()) {
            log("single instance: {}", acquired.error().message);
        } else if (acquired->forwarded) {
            log("handed over to the running copy");
            std::fflush(stderr);
            std::_Exit(0);
        } else {
            instance = std::move(acquired->primary);
        }
    }

    // The pools, the shell and the App live until the process ends: worker
    // threads may still use them while the process exits around them.
    auto* tasks = new WorkPool("kobalune-task", 2, std::max(4u, std::thread::hardware_concurrency()), 30);
    auto* blocking = new WorkPool("kobalune-block", 0, 64, 10);
    auto* shell = platform::make_gtk_shell().release();
    auto* app = new App { *shell, *tasks, *blocking, nullptr };

    if (instance) {
        // Second starts are taken on the main thread once the loop runs
        // (setup is over by then).
        instance.release()->serve([app](platform::SecondStart start) {
            app->shell.post([app, start = std::move(start)] { on_second_instance(*app, start.args, start.cwd); });
        });
    }

    auto code = shell->run(std::move(context->value()), make_shell_handlers(*app, args));
    if (code.is_error()) {
        log("error while building Kobalune: {}", code.error().message);
        std::fflush(stderr);
        std::_Exit(1);
    }
    // An installed update: the exit sequence has run; the new version takes
    // over this process.
    if (auto launcher = take_restart_launcher())
        exec_launcher(*launcher, args);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*code);
}
