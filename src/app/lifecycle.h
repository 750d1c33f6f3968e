#pragma once

// Start-up and the end of the program, shared by the real entry point and the
// tests that drive the core on the headless shell.

#include "state/app.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace kobalune {

/// The handlers that connect the shell to the rest of the program.
platform::ShellHandlers make_shell_handlers(App& app, std::vector<std::string> argv);

/// The window-event hook: the library window's readiness, and a stage
/// whose page died.
void on_shell_window_event(App& app, const std::string& label, platform::WindowEvent event);

/// Turns a bare shell into the running program: loads the Core, starts the
/// worker threads, takes the launch's arguments, starts the start-up pass.
void setup(App& app, const std::vector<std::string>& argv);

/// The run-event handler: keeps the program alive when its last window
/// closes, and runs the exit sequence once when it really ends.
void on_run_event(App& app, platform::RunEvent& event);

/// The exit sequence itself. Runs once; later calls return at once.
void run_exit_sequence(App& app);

} // namespace kobalune
