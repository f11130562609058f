// The desktop module's entry point: the host and the painter are the rest of
// the module, unchanged from a build that links them in.
#include "platform/ui/desktop.h"
#include "platform/ui/desktop_module.h"

#include <cstdlib>
#include <cstring>

namespace {

// The painter draws with Cairo alone, but GDK would probe GLX as it opens an
// X display, to choose its visuals for OpenGL, and so load Mesa and LLVM with
// it: some 55 MB more resident (85 MB with, 32 MB without, measured with
// Xvfb). A GDK_GL the user set is kept. Set before the toolkit's thread
// reads it; glibc keeps every environment it replaced, so a getenv on another
// thread meanwhile still reads a whole one.
bool startWithoutOpenGl(std::string* why)
{
    setenv("GDK_GL", "disable", 0);
    return desktop::start(why);
}

}

extern "C" __attribute__((visibility("default"))) const DesktopModule* rowcaster_desktop_module(const char* interface)
{
    static const DesktopModule module{startWithoutOpenGl, desktop::stop};
    return interface && strcmp(interface, DESKTOP_MODULE_INTERFACE) == 0 ? &module : nullptr;
}
