// The desktop module's entry point: the host and the painter are the rest of
// the module, unchanged from a build that links them in.
#include "platform/ui/desktop.h"
#include "platform/ui/desktop_module.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) const DesktopModule* rowcaster_desktop_module(const char* interface)
{
    static const DesktopModule module{desktop::start, desktop::stop};
    return interface && strcmp(interface, DESKTOP_MODULE_INTERFACE) == 0 ? &module : nullptr;
}
