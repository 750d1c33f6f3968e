/*
 * Hands quitting over to the shell as an exit request.
 */
#include "state/quit.h"

namespace kobalune {

void quit_app(App& app)
{
    app.shell.request_exit(0);
}

} // namespace kobalune
