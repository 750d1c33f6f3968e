// The commands that put new overlays on screen.

#include "commands/router.h"

namespace kobalune {

std::vector<Command> overlay_add_commands()
{
    return {};
}

} // namespace kobalune
