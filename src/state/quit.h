#pragma once

#include "state/app.h"

namespace kobalune {

/// Ends the program with exit code 0 through the normal exit sequence.
void quit_app(App& app);

} // namespace kobalune
