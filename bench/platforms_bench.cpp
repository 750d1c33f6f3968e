// One cycle of the walkable-edges thread against real top-level windows: read
// the window list from the window manager, filter it, cut the edges and
// write each stage's list. Run on an X display with an EWMH window manager
// (bench/desktop_bench.sh starts one); the benchmark maps 20, 100 and 300
// windows of its own, in a cascade so that they overlap.

#include "platform/gtk/x11_readings.h"
#include "stage/platforms.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <set>
#include <thread>
#include <vector>

namespace kobalune {
namespace {

/// Maps `count` titled windows and waits until the window manager lists them.
class Windows {
public:
    explicit Windows(int count)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        for (int i = 0; i < count; ++i) {
            int x = (i * 37) % 1200;
            int y = 40 + (i * 23) % 700;
            Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y, 300, 200, 0, 0, 0xffffff);
            std::string title = fmt::format("bench window {}", i);
            XStoreName(m_display, window, title.c_str());
            XMapWindow(m_display, window);
            m_windows.push_back(window);
        }
        XSync(m_display, False);
    }

    ~Windows()
    {
        if (!m_display)
            return;
        for (Window window : m_windows)
            XDestroyWindow(m_display, window);
        XCloseDisplay(m_display);
    }

    bool ok() const { return m_display != nullptr; }

private:
    Display* m_display { nullptr };
    std::vector<Window> m_windows;
};

void PlatformsCycle(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    Windows windows(count);
    if (!windows.ok()) {
        state.SkipWithError("no X display");
        return;
    }
    platform::X11Readings readings("");
    // Let the window manager take them all in.
    for (int i = 0; i < 200 && readings.desktop_windows().size() < size_t(count); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t listed = readings.desktop_windows().size();
    const PhysRect stage { 0, 0, 1600, 1000 };
    size_t platforms = 0;
    for (auto _ : state) {
        std::vector<PlatformCandidate> candidates;
        for (auto& window : readings.desktop_windows()) {
            if (auto candidate = collect_platform_window(window, {}))
                candidates.push_back(*candidate);
        }
        auto list = stage_platforms(edge_pieces(candidates), stage, 1);
        std::string text = platforms_json(list);
        benchmark::DoNotOptimize(text);
        platforms = list.size();
    }
    state.counters["windows"] = double(listed);
    state.counters["platforms"] = double(platforms);
}
BENCHMARK(PlatformsCycle)->Arg(20)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kobalune

BENCHMARK_MAIN();
