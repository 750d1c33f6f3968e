#pragma once

// The application handle that every handler, task and thread holds: the
// shell, the two work pools and the shared Core. It is made once in main and
// lives until the process ends.

#include "state/core.h"
#include "platform/platform.h"
#include "base/pools.h"

#include <memory>

namespace kobalune {

struct App {
    platform::Shell& shell;
    WorkPool& tasks;    ///< command tasks and network work
    WorkPool& blocking; ///< the blocking bodies
    /// Set by setup before any thread starts or any page can call.
    std::shared_ptr<Core> core;

    Core& state() const { return *core; }
};

} // namespace kobalune
