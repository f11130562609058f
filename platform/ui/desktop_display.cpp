// Whether there is a desktop to draw on, asked by builds with and without
// the desktop front-end alike.
#include "platform/ui/desktop.h"

#include <cstdlib>

namespace desktop {

bool displayNamed()
{
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}
