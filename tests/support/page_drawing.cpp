// Prints how the program's page views (the library window's) draw on this
// machine, read exactly as the program reads it: "direct" where GL runs on
// the CPU (they draw without compositing), "composited" where a GPU draws.
// The page tests start their browser with the same choice.

#include "platform/stage_drawing.h"

#include <cstdio>

int main()
{
    bool software = kobalune::platform::gl_is_software(kobalune::platform::drawing_inputs_here());
    std::puts(software ? "direct" : "composited");
    return 0;
}
