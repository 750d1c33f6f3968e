// The commands that change, duplicate, replace and remove overlays, and the
// mode, hide and pause switches.

#include "commands/router.h"

namespace kobalune {

std::vector<Command> overlay_change_commands()
{
    return {};
}

} // namespace kobalune
