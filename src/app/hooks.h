#pragma once

// The hooks of App, set once at start-up: the layers below call them, the
// layers above fill them in.

#include "state/app.h"

namespace kobalune {

/// Fills in every hook of `app`. Runs before any thread starts or any page can call.
void install_app_hooks(App& app);

} // namespace kobalune
