// The desktop front-end of a build without it (ROWCASTER_DESKTOP off, or no
// GTK 3 found): it says so instead of opening anything.
#include "platform/ui/desktop.h"


namespace desktop {

bool built()
{
    return false;
}

bool load(std::string* why)
{
    if (why)
        *why = "this build has no desktop front-end (it was built without ROWCASTER_DESKTOP)";
    return false;
}

bool start(std::string* why)
{
    return load(why);
}

void stop() {}

CaretBlink caretBlink()
{
    return {};
}

}
