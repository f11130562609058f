#pragma once
// The desktop front-end is a module of its own (rowcaster-desktop.so), so
// that a run that draws no window never loads GTK: the programs load it only
// when the desktop front-end is chosen (desktop_loader.cpp, behind
// desktop.h). The module uses the window system of the program that loads it
// (the program exports its symbols) and holds none of its own.
//
// Its one exported symbol, DESKTOP_MODULE_ENTRY, is a C function that takes
// the interface the program was built with and answers the module's entry
// points, or null when the module was built from other window-system headers
// (whose structures would then not match the program's).
#include <string>

struct DesktopModule {
    bool (*start)(std::string* why);
    void (*stop)();
};

#define DESKTOP_MODULE_ENTRY "rowcaster_desktop_module"
extern "C" {
using DesktopModuleEntry = const DesktopModule* (*)(const char* interface);
}
