#pragma once

#include "app/app.h"

namespace kobalune {

/// Sends the library window the current application state, when it exists.
void emit_state(App& app);

/// Publishes a change: saves the overlays when `persist`, then brings every
/// window up to date. No lock may be held by the caller.
void broadcast(App& app, bool persist);

} // namespace kobalune
