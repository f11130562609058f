// The resource script parser on any text: it must never read or write out of
// bounds, and its answer must be whole: a parse that fails says where, one
// that succeeds leaves no error and the same set when it parses again.
#include "fuzz/fuzz_support.h"
#include "platform/ui/resources.h"

#include <string>

namespace {

bool sameSet(const ui::ResourceSet& a, const ui::ResourceSet& b)
{
    if (a.dialogs.size() != b.dialogs.size() || a.menus.size() != b.menus.size() ||
        a.pictures.size() != b.pictures.size())
        return false;
    for (size_t i = 0; i < a.dialogs.size(); ++i)
        if (a.dialogs[i].name != b.dialogs[i].name || a.dialogs[i].controls.size() != b.dialogs[i].controls.size() ||
            a.dialogs[i].style != b.dialogs[i].style || a.dialogs[i].caption != b.dialogs[i].caption)
            return false;
    for (size_t i = 0; i < a.pictures.size(); ++i)
        if (a.pictures[i].rows != b.pictures[i].rows)
            return false;
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ui::ResourceSet set;
    std::string error;
    if (!ui::parseResourceScript(text, &set, &error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0, "a failed parse said \"%s\"", error.c_str());
        return 0;
    }
    FUZZ_CHECK(error.empty(), "a parse that succeeded said \"%s\"", error.c_str());
    ui::ResourceSet again;
    FUZZ_CHECK(ui::parseResourceScript(text, &again, nullptr) && sameSet(set, again),
               "the same script parsed differently");
    return 0;
}
