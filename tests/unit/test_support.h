#pragma once

// Shared pieces of the unit tests: a private temp folder, a log capture, and
// a running headless shell with the program's App around it.

#include "state/app.h"
#include "base/log.h"
#include "platform/headless/headless_shell.h"
#include "base/pools.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kobalune::testing {

/// Polls until the predicate holds or the time is up; returns its last answer.
template<typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

/// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// A whole file's bytes (empty when it cannot be read).
std::string read_text(const std::filesystem::path& path);

/// Writes a file, making its folder first.
void write_text(const std::filesystem::path& path, std::string_view text);

/// Captures log lines for its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

/// A headless shell running its loop on a thread of its own, with an App
/// whose Core lives in a temp folder. The handlers are the caller's.
/// The shell, the pools and the App are deliberately leaked (see below).
class RunningShell {
public:
    explicit RunningShell(platform::ShellHandlers handlers = {}, platform::ShellConfig config = default_config());
    ~RunningShell();

    static platform::ShellConfig default_config();

    platform::HeadlessShell& shell() { return *m_shell; }
    App& app() { return *m_app; }
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    /// Asks the loop to end and waits for it. Returns the loop's exit code.
    int stop(int code = 0);

private:
    TempDir m_temp;
    std::filesystem::path m_data_dir;
    // Like the program's own, these are never destroyed: timer threads and
    // queued jobs may still use them after the test is over.
    platform::HeadlessShell* m_shell;
    WorkPool* m_tasks;
    WorkPool* m_blocking;
    App* m_app;
    std::thread m_loop;
    int m_exit_code { -1 };
    bool m_stopped { false };
};

/// Handlers that route the pages' calls to the program's command router, for
/// the App that `app` points to once the shell runs.
platform::ShellHandlers router_handlers(App*& app);

/// Opens the two kinds of window a page call can come from: "library" and
/// "stage-0-top".
void open_test_windows(App& app);

} // namespace kobalune::testing
