// Stands in for the terminal front-end in a build that does not have one.
#include "platform/ui/terminal.h"

namespace terminal {

bool start(std::string* why)
{
    if (why)
        *why = "this build has no terminal front-end yet";
    return false;
}

void stop()
{
}

std::string traceFilePath()
{
    return "";
}

}
