// The desktop front-end as the programs see it: the module that holds it
// (desktop_module.h) is loaded when the desktop is chosen, not at the start,
// so the terminal and headless runs never pay for GTK and its libraries.
//
// The module is looked for only beside the program's own file, where the
// build tree and `cmake --install` both put it (DESKTOP_MODULE_PATH, relative
// to the program's folder): never in the working directory or a path from
// the environment, which would let someone else's file run as the program.
#include "platform/ui/desktop.h"
#include "platform/ui/desktop_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace desktop {

namespace {

struct Loaded {
    std::mutex lock;
    bool tried = false;
    const DesktopModule* module = nullptr;
    std::string why;
};

Loaded& loaded()
{
    static auto* instance = new Loaded;
    return *instance;
}

std::string modulePath()
{
    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return "";
    std::string path(exe, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + DESKTOP_MODULE_PATH;
}

// The path without its "bin/../" detour, as a user would look for it.
std::string shown(std::string path)
{
    size_t up;
    while ((up = path.find("/../")) != std::string::npos && up > 0) {
        size_t parent = path.rfind('/', up - 1);
        if (parent == std::string::npos)
            break;
        path.erase(parent, up + 3 - parent);
    }
    return path;
}

const DesktopModule* open(std::string* why)
{
    std::string path = modulePath();
    if (path.empty()) {
        *why = std::string("the desktop front-end cannot be found: /proc/self/exe: ") + strerror(errno);
        return nullptr;
    }
    std::string name = shown(path);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *why = "the desktop front-end " + name + " is missing (" + strerror(errno) +
               "): install it with the programs (cmake --install puts it in lib/rowcaster/ beside bin/)";
        return nullptr;
    }
    // Bound at once, so that a library or symbol it lacks shows here and not
    // in the middle of a run; never unloaded, as GTK cannot be.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* error = dlerror();
        *why = "the desktop front-end " + name + " cannot be loaded: " + (error ? error : "unknown error") +
               " (it needs GTK 3: install the Debian package libgtk-3-0)";
        return nullptr;
    }
    auto entry = reinterpret_cast<DesktopModuleEntry>(dlsym(handle, DESKTOP_MODULE_ENTRY));
    const DesktopModule* module = entry ? entry(DESKTOP_MODULE_INTERFACE) : nullptr;
    if (!module) {
        *why = "the desktop front-end " + name +
               " belongs to another build of the programs: install the one built with this program";
        return nullptr;
    }
    return module;
}

}

bool built()
{
    return true;
}

bool load(std::string* why)
{
    Loaded& l = loaded();
    std::lock_guard<std::mutex> hold(l.lock);
    if (!l.tried) {
        l.module = open(&l.why);
        l.tried = true;
    }
    if (!l.module && why)
        *why = l.why;
    return l.module != nullptr;
}

bool start(std::string* why)
{
    if (!load(why))
        return false;
    return loaded().module->start(why);
}

void stop()
{
    Loaded& l = loaded();
    const DesktopModule* module = nullptr;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        module = l.module;
    }
    if (module)
        module->stop();
}

}
