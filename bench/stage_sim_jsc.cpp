// The stage's simulation (the characters' runtimes, behaviours and crowd, the
// page's own TypeScript built into bench/stage_sim/stage_sim.js) run by
// JavaScriptCore inside this process, with no web view: what it costs to keep
// the simulation in script once the characters are drawn natively.
//
//   kobalune_stage_sim_jsc [BENCHMARK FLAGS]
//       one step for 1, 7 and 50 walking pets, reading the boxes back into
//       C++ value by value (jsc_value_object_get_property_at_index) and from
//       one typed array (jsc_value_typed_array_get_data), and a call of a
//       function that does nothing
//   kobalune_stage_sim_jsc --run SECONDS [--pets N] [--floor]
//       N pets (7 unless told) stepped 30 times a second on a GLib main loop
//       for SECONDS, then the process's CPU (% of one core, every thread) and
//       memory (RSS, PSS and private pages from /proc/self/smaps_rollup);
//       --floor runs the same loop without JavaScriptCore
//   kobalune_stage_sim_jsc --check
//       runs the script for 20 simulated seconds and fails unless it runs
//       without a page, both ways of reading give the same boxes, every box
//       stays in the work area and the walkers walk (a test runs this)
// --bundle PATH takes another build of the script. JSC_useJIT=0 in the
// environment runs the script on the interpreter alone.

#include "platform/gtk/gobject_ptr.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <jsc/jsc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef KOBALUNE_STAGE_SIM_BUNDLE
#define KOBALUNE_STAGE_SIM_BUNDLE "stage_sim/stage_sim.js"
#endif

namespace {

using kobalune::platform::adopt_gobject;
using kobalune::platform::FreeWith;
using kobalune::platform::GCharPtr;
using kobalune::platform::GObjectPtr;
using Value = GObjectPtr<JSCValue>;

constexpr double WorkWidth = 1600;
constexpr double WorkHeight = 1000;
constexpr double StepsPerSecond = 30;
constexpr double StepMs = 1000.0 / StepsPerSecond;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "kobalune_stage_sim_jsc: %s\n", what.c_str());
    std::exit(1);
}

// The script, with its functions looked up once.
class Simulation {
public:
    explicit Simulation(const std::string& bundle_path)
    {
        std::ifstream in(bundle_path, std::ios::binary);
        if (!in)
            fail("cannot read the script " + bundle_path + " (build it with the bench, or give --bundle)");
        std::stringstream text;
        text << in.rdbuf();
        std::string source = text.str();

        context_ = adopt_gobject(jsc_context_new());
        adopt_gobject(jsc_context_evaluate_with_source_uri(context_.get(), source.data(), static_cast<gssize>(source.size()), bundle_path.c_str(), 1));
        check("evaluating " + bundle_path);
        Value sim = adopt_gobject(jsc_context_get_value(context_.get(), "StageSim"));
        if (!jsc_value_is_object(sim.get()))
            fail(bundle_path + " does not set StageSim");
        create_ = function(sim.get(), "create");
        step_ = function(sim.get(), "step");
        step_into_ = function(sim.get(), "stepInto");
    }

    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    void create(int pets)
    {
        adopt_gobject(jsc_value_function_call(create_.get(), G_TYPE_INT, pets, G_TYPE_INT, 1, G_TYPE_DOUBLE, 0.0, G_TYPE_NONE));
        check("create");
        boxes_.assign(static_cast<std::size_t>(pets) * 4, 0);
    }

    // A call into the context of a function that does nothing: what crossing
    // into the engine and back costs by itself.
    void call_nothing()
    {
        if (!nothing_)
            nothing_ = adopt_gobject(jsc_context_evaluate(context_.get(), "(function () { return 0; })", -1));
        adopt_gobject(jsc_value_function_call(nothing_.get(), G_TYPE_DOUBLE, 0.0, G_TYPE_NONE));
    }

    // One step through step(): a new array, read value by value.
    const std::vector<double>& step_reading_values(double now)
    {
        Value array = adopt_gobject(jsc_value_function_call(step_.get(), G_TYPE_DOUBLE, now, G_TYPE_NONE));
        check("step");
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            Value v = adopt_gobject(jsc_value_object_get_property_at_index(array.get(), static_cast<guint>(i)));
            boxes_[i] = jsc_value_to_double(v.get());
        }
        return boxes_;
    }

    // One step through stepInto(): one kept Float64Array, copied out whole.
    const std::vector<double>& step_reading_typed_array(double now)
    {
        Value array = adopt_gobject(jsc_value_function_call(step_into_.get(), G_TYPE_DOUBLE, now, G_TYPE_NONE));
        check("stepInto");
        gsize length = 0;
        const void* data = jsc_value_typed_array_get_data(array.get(), &length);
        if (!data || jsc_value_typed_array_get_type(array.get()) != JSC_TYPED_ARRAY_FLOAT64 || length != boxes_.size())
            fail("stepInto returned " + std::to_string(length) + " numbers, not " + std::to_string(boxes_.size()) + " doubles");
        std::memcpy(boxes_.data(), data, length * sizeof(double));
        return boxes_;
    }

private:
    Value function(JSCValue* object, const char* name)
    {
        Value f = adopt_gobject(jsc_value_object_get_property(object, name));
        if (!jsc_value_is_function(f.get()))
            fail(std::string("StageSim has no function ") + name);
        return f;
    }

    void check(const std::string& what)
    {
        // The context keeps its exception; the report is ours to free.
        JSCException* e = jsc_context_get_exception(context_.get());
        if (!e)
            return;
        GCharPtr report(jsc_exception_report(e));
        fail(what + " threw: " + (report ? report.get() : "?"));
    }

    GObjectPtr<JSCContext> context_;
    Value create_;
    Value step_;
    Value step_into_;
    Value nothing_;
    std::vector<double> boxes_;
};

std::string bundle_path = KOBALUNE_STAGE_SIM_BUNDLE;

// Every box lies inside the work area, with the size the pets are given.
void check_boxes(const std::vector<double>& boxes)
{
    for (std::size_t i = 0; i + 3 < boxes.size(); i += 4) {
        double x = boxes[i], y = boxes[i + 1], w = boxes[i + 2], h = boxes[i + 3];
        if (!(std::isfinite(x) && std::isfinite(y) && w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= WorkWidth + 1e-6 && y + h <= WorkHeight + 1e-6))
            fail("pet " + std::to_string(i / 4) + " is outside the work area: " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
}

Simulation& shared_simulation()
{
    static Simulation simulation(bundle_path);
    return simulation;
}

template<bool TypedArray>
void BM_Step(benchmark::State& state)
{
    Simulation& sim = shared_simulation();
    int pets = static_cast<int>(state.range(0));
    sim.create(pets);
    double now = 0;
    // A few seconds first, so that the pets are walking (and the engine has
    // compiled what it compiles) before the steps are timed.
    for (int i = 0; i < 300; ++i, now += StepMs)
        TypedArray ? sim.step_reading_typed_array(now) : sim.step_reading_values(now);
    for (auto _ : state) {
        const auto& boxes = TypedArray ? sim.step_reading_typed_array(now) : sim.step_reading_values(now);
        benchmark::DoNotOptimize(boxes.data());
        now += StepMs;
    }
    check_boxes(TypedArray ? sim.step_reading_typed_array(now) : sim.step_reading_values(now));
    state.counters["pets"] = pets;
}
BENCHMARK(BM_Step<false>)->Name("Step/values")->Arg(1)->Arg(7)->Arg(50);
BENCHMARK(BM_Step<true>)->Name("Step/typed_array")->Arg(1)->Arg(7)->Arg(50);

void BM_CallNothing(benchmark::State& state)
{
    Simulation& sim = shared_simulation();
    for (auto _ : state)
        sim.call_nothing();
}
BENCHMARK(BM_CallNothing)->Name("Call/nothing");

struct Memory {
    long rss_kib { 0 };
    long pss_kib { 0 };
    long private_kib { 0 };
};

Memory read_memory()
{
    Memory m;
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        // "Rss:   1234 kB"; the first line names the range and is skipped.
        char key[64];
        long value = 0;
        if (std::sscanf(line.c_str(), "%63s %ld kB", key, &value) != 2)
            continue;
        if (std::strcmp(key, "Rss:") == 0)
            m.rss_kib = value;
        else if (std::strcmp(key, "Pss:") == 0)
            m.pss_kib = value;
        else if (std::strcmp(key, "Private_Clean:") == 0 || std::strcmp(key, "Private_Dirty:") == 0)
            m.private_kib += value;
    }
    return m;
}

double cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ThreadTime {
    std::string id;
    std::string name;
    long ticks { 0 };
};

// Each thread's CPU time (utime + stime) in clock ticks; the engine gives
// several threads one name, so they are told apart by id.
std::vector<ThreadTime> thread_ticks()
{
    std::vector<ThreadTime> threads;
    std::unique_ptr<GDir, FreeWith<g_dir_close>> dir(g_dir_open("/proc/self/task", 0, nullptr));
    if (!dir)
        return threads;
    while (const char* task = g_dir_read_name(dir.get())) {
        std::ifstream in(std::string("/proc/self/task/") + task + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (name) state ..." with utime and stime the 14th and 15th
        // fields; the name may hold spaces, so count from its closing ')'.
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::atol(field.c_str());
            else if (i == 15)
                stime = std::atol(field.c_str());
        }
        threads.push_back({ task, stat.substr(open + 1, close - open - 1), utime + stime });
    }
    return threads;
}

void print_memory(const char* when, const Memory& m)
{
    std::printf("%-22s RSS %7.1f MiB  PSS %7.1f MiB  private %7.1f MiB\n", when, static_cast<double>(m.rss_kib) / 1024, static_cast<double>(m.pss_kib) / 1024, static_cast<double>(m.private_kib) / 1024);
}

// The calling thread's CPU time: a step's own cost, without the time the
// thread waited for a core on a busy machine.
double thread_cpu_us()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Loop {
    GMainLoop* loop { nullptr };
    Simulation* sim { nullptr };
    gint64 start_us { 0 };
    gint64 end_us { 0 };
    long steps { 0 };
    std::vector<double> step_us;
};

gboolean on_step(gpointer data)
{
    auto* run = static_cast<Loop*>(data);
    if (run->sim) {
        double before = thread_cpu_us();
        const auto& boxes = run->sim->step_reading_typed_array(static_cast<double>(run->steps) * StepMs);
        run->step_us.push_back(thread_cpu_us() - before);
        if (run->steps % 300 == 0)
            check_boxes(boxes);
    }
    ++run->steps;
    gint64 now = g_get_monotonic_time();
    if (now >= run->end_us) {
        g_main_loop_quit(run->loop);
        return G_SOURCE_REMOVE;
    }
    // The next step at its own time on the 30-a-second grid, so that late
    // wake-ups do not add up.
    gint64 due = run->start_us + static_cast<gint64>(static_cast<double>(run->steps) * 1e6 / StepsPerSecond);
    g_timeout_add(static_cast<guint>(std::max<gint64>(0, (due - now + 999) / 1000)), on_step, run);
    return G_SOURCE_REMOVE;
}

int run_loop(double seconds, int pets, bool floor)
{
    gboolean jit = TRUE;
    print_memory("start", read_memory());
    std::unique_ptr<Simulation> sim;
    if (!floor) {
        sim = std::make_unique<Simulation>(bundle_path);
        sim->create(pets);
        jsc_options_get_boolean("useJIT", &jit);
        print_memory("script loaded", read_memory());
    }
    Loop run;
    std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>> loop(g_main_loop_new(nullptr, FALSE));
    run.loop = loop.get();
    run.sim = sim.get();
    run.start_us = g_get_monotonic_time();
    run.end_us = run.start_us + static_cast<gint64>(seconds * 1e6);
    auto threads_before = thread_ticks();
    double cpu_before = cpu_seconds();
    g_timeout_add(0, on_step, &run);
    g_main_loop_run(run.loop);
    double cpu = cpu_seconds() - cpu_before;
    double wall = static_cast<double>(g_get_monotonic_time() - run.start_us) / 1e6;
    Memory end = read_memory();
    print_memory("after the run", end);
    std::printf("%s, %d pets, %ld steps in %.1f s (%.1f a second)\n",
        floor ? "floor (no JavaScriptCore)" : (jit ? "JavaScriptCore, JIT on" : "JavaScriptCore, JIT off"),
        floor ? 0 : pets, run.steps, wall, static_cast<double>(run.steps) / wall);
    std::printf("CPU %.2f %% of one core, %.3f ms a step\n", 100 * cpu / wall, 1000 * cpu / static_cast<double>(run.steps));
    if (!run.step_us.empty()) {
        std::vector<double> sorted = run.step_us;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double us : sorted)
            sum += us;
        auto at = [&](double q) { return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))]; };
        std::printf("a step's call (its thread's CPU): mean %.0f us, p50 %.0f us, p99 %.0f us, max %.0f us\n",
            sum / static_cast<double>(sorted.size()), at(0.5), at(0.99), sorted.back());
    }
    // Where it went, by thread (the engine's collector and compiler run
    // on threads of their own).
    double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& thread : thread_ticks()) {
        long before = 0;
        for (const auto& old : threads_before)
            if (old.id == thread.id)
                before = old.ticks;
        if (thread.ticks > before)
            std::printf("  thread %-6s %-16s %.2f %%\n", thread.id.c_str(), thread.name.c_str(), 100 * static_cast<double>(thread.ticks - before) / tick / wall);
    }
    return 0;
}

int run_check()
{
    Simulation sim(bundle_path);
    std::vector<double> first, values, typed;
    for (bool typed_array : { false, true }) {
        sim.create(7);
        double now = 0;
        for (int i = 0; i < 20 * 30; ++i, now += StepMs) {
            const auto& boxes = typed_array ? sim.step_reading_typed_array(now) : sim.step_reading_values(now);
            check_boxes(boxes);
            if (i == 0 && !typed_array)
                first = boxes;
            (typed_array ? typed : values) = boxes;
        }
    }
    if (values != typed)
        fail("the two ways of reading the boxes gave different boxes for the same seed");
    int moved = 0;
    for (std::size_t i = 0; i < first.size(); i += 4)
        if (std::abs(first[i] - values[i]) > 20)
            ++moved;
    if (moved < 3)
        fail("only " + std::to_string(moved) + " of 7 pets moved more than 20 px in 20 s");
    std::printf("7 pets, 600 steps: every box in the work area, %d of them moved\n", moved);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = -1;
    int pets = 7;
    bool floor = false;
    bool check = false;
    std::vector<char*> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--run" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--pets" && i + 1 < argc)
            pets = std::atoi(argv[++i]);
        else if (arg == "--check")
            check = true;
        else if (arg == "--floor")
            floor = true;
        else if (arg == "--bundle" && i + 1 < argc)
            bundle_path = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (check)
        return run_check();
    if (seconds >= 0) {
        if (!(seconds > 0) || pets < 1)
            fail("--run needs a number of seconds above 0, and --pets at least 1");
        return run_loop(seconds, pets, floor);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
