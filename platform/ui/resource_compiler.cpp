// The build's resource compiler: checks a resource script and writes a C++
// file that carries it into the program, registered before main() runs.
//   rowcaster_rc SCRIPT OUTPUT
#include "platform/ui/resources.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Turns one script into a generated source file in three steps: read the whole script, parse it,
// write its bytes out as a char array. The parsed set is thrown away, since parsing serves only to
// reject a bad script before the output is opened. Exit status is 2 for wrong usage, 1 for
// failure.
int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SCRIPT OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << input.rdbuf();
    std::string text = buffer.str();
    ui::ResourceSet set;
    std::string error;
    if (!ui::parseResourceScript(text, &set, &error)) {
        fprintf(stderr, "%s:%s\n", argv[1], error.substr(4).c_str());
        return 1;
    }
    std::string name = argv[1];
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::ofstream output(argv[2], std::ios::binary);
    output << "// Made by rowcaster_rc from " << name << "; edit the script instead.\n"
           << "#include \"platform/ui/resources.h\"\n\nnamespace {\n\nconst char script[] = {";
    // Bytes go out as signed decimals, sixteen to a row, so quotes, backslashes and newlines need
    // no escaping. Byte 0xE9 becomes -23.
    for (size_t i = 0; i < text.size(); ++i)
        output << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(static_cast<signed char>(text[i])) << ",";
    output << "\n    0};\n\n[[maybe_unused]] const bool registered = ui::registerResourceScript(\"" << name
           << "\", script);\n\n}\n";
    if (!output) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
