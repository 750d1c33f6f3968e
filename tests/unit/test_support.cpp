/*
 * Gives the unit tests their surroundings: folders that vanish with their owner, a record of
 * logged lines, and a headless shell running on a thread of its own. The shell helper loads the
 * App's Core from a temp folder before the loop thread starts, and its constructor returns once
 * the setup handler has run. Stopping requests an exit and joins the thread, after which the exit
 * code can be read. The log sink and XDG_DATA_HOME belong to the whole process, not to one test
 * object.
 */
#include "test_support.h"

#include "app/hooks.h"
#include "commands/router.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace kobalune::testing {

TempDir::TempDir()
{
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    m_path = base / ("kobalune-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    // With an error_code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

LogCapture::LogCapture()
{
    set_log_sink_for_testing([this](std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    });
}

LogCapture::~LogCapture()
{
    // The sink holds a pointer to this object, so it is taken away before the members are
    // destroyed.
    set_log_sink_for_testing({});
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(std::string_view text) const
{
    for (auto& line : lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

platform::ShellConfig RunningShell::default_config()
{
    platform::ShellConfig config;
    config.identifier = "app.kobalune.desktop";
    config.product_name = "Kobalune";
    config.version = "0.1.0";
    config.capabilities = {
        { "library", { "dialog:open", "dialog:confirm", "dialog:message", "window:set-title", "app:version" } },
        { "stage-*", { "app:version" } },
    };
    return config;
}

RunningShell::RunningShell(platform::ShellHandlers handlers, platform::ShellConfig config)
{
    m_data_dir = m_temp.path() / "data" / "app.kobalune.desktop";
    setenv("XDG_DATA_HOME", (m_temp.path() / "data").c_str(), 1);
    m_shell = platform::make_headless_shell().release();
    m_tasks = new WorkPool("test-task", 2, 8, 5);
    m_blocking = new WorkPool("test-block", 0, 16, 5);
    m_app = new App { *m_shell, *m_tasks, *m_blocking, nullptr };
    install_app_hooks(*m_app);
    // Reads config.version, so it has to come before config is moved into the loop thread.
    m_app->core = Core::load(m_data_dir, config.version);
    // Nothing in a test may reach the production server: a loopback port where
    // nothing listens refuses every request at once.
    m_app->core->state.with_locked([](CoreState& state) { state.settings.api_base_url = "http://127.0.0.1:9"; });

    std::promise<void> started;
    auto user_setup = handlers.setup;
    // The caller's setup runs first, so the constructor returns only when that work is done too.
    handlers.setup = [&started, user_setup] {
        if (user_setup)
            user_setup();
        started.set_value();
    };
    m_loop = std::thread([this, handlers = std::move(handlers), config = std::move(config)]() mutable {
        auto code = m_shell->run(std::move(config), std::move(handlers));
        m_exit_code = code ? *code : -1;
    });
    started.get_future().wait();
}

int RunningShell::stop(int code)
{
    // A later call, such as the destructor's after a test's own stop(), ignores its code and
    // returns the first exit code.
    if (!m_stopped) {
        m_stopped = true;
        m_shell->request_exit(code);
        m_loop.join();
    }
    return m_exit_code;
}

RunningShell::~RunningShell()
{
    stop();
}

platform::ShellHandlers router_handlers(App*& app)
{
    platform::ShellHandlers handlers;
    // Holds the caller's pointer by reference: it may be null now, but must be set before the
    // first page call and outlive the handlers.
    handlers.invoke = [&app](platform::PageCall& call) { return invoke_handler(*app, call); };
    return handlers;
}

void open_test_windows(App& app)
{
    for (auto label : { "library", "stage-0-top" }) {
        platform::WindowSpec spec;
        spec.label = label;
        spec.page = "/index.html";
        ASSERT_FALSE(app.shell.create_window(spec).is_error()) << label;
    }
}

} // namespace kobalune::testing
