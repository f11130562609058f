// A desktop module as another build of the programs would have it: its entry
// point refuses the interface of this build.
#include "platform/ui/desktop_module.h"

extern "C" const DesktopModule* rowcaster_desktop_module(const char*)
{
    return nullptr;
}
