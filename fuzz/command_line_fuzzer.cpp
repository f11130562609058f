// The command line of both programs, shared options and each program's own:
// any argument list must give the help, the version, a refusal (exit status
// 2) or options that are all in range and point into the arguments.
//
// Input: one byte (bit 0 picks outgoing over incoming; bit 1 sets the data
// source password variable to as many characters as the next byte says),
// that byte, then the arguments, each ended by a zero byte.
#include "common/command_line.h"
#include "common/mail_security.h"
#include "fuzz/fuzz_support.h"
#include "incoming/headless_run.h"
#include "outgoing/headless_mailing.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The two programs' window headers name their fields alike, so they cannot
// meet in one file: the frames are declared here.
extern const FrameProgram incomingFrame;
extern const FrameProgram outgoingFrame;

namespace {

constexpr size_t MAX_ARGUMENTS = 24;

// outgoing's own options as the program has them, except that a mailing is
// checked without taking standard input ("-") or standard output (a dry
// run): a fuzzer's process keeps both.
bool outgoingOptionsFit(bool headless, std::string* problem)
{
    MailingOptions given = mailingOptions;
    if (mailingOptions.messageFile && strcmp(mailingOptions.messageFile, "-") == 0)
        mailingOptions.messageFile = "/nonexistent/standard-input";
    mailingOptions.dryRun = false;
    bool fit = outgoingCommandLine.optionsFit(headless, problem);
    mailingOptions = given;
    return fit;
}

ProgramCommandLine outgoingForFuzzing()
{
    ProgramCommandLine line = outgoingCommandLine;
    line.optionsFit = outgoingOptionsFit;
    return line;
}

bool pointsIntoArguments(const char* text, const std::vector<char*>& argv)
{
    if (!text)
        return true;
    for (char* argument : argv)
        if (argument && text >= argument && text <= argument + strlen(argument))
            return true;
    return false;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    unsetenv(incomingFrame.mailPasswordVariable);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return -1;
    const bool outgoing = data[0] & 1;
    if (data[0] & 2)
        setenv(DS_PASSWORD_VARIABLE, std::string(data[1], 'p').c_str(), 1);
    else
        unsetenv(DS_PASSWORD_VARIABLE);

    // The arguments in buffers of their own size, as the kernel lays them out.
    std::vector<std::string> texts{outgoing ? "outgoing" : "incoming"};
    std::string current;
    for (size_t i = 2; i < size && texts.size() < MAX_ARGUMENTS; ++i) {
        if (data[i] == '\0') {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    std::vector<char*> argv;
    for (const std::string& text : texts)
        argv.push_back(strdup(text.c_str()));
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    // Each program keeps what its own options read until the next parse.
    resetIncomingOptionsForTests();
    mailingOptions = MailingOptions{};
    static const ProgramCommandLine outgoingLine = outgoingForFuzzing();
    CommandLineOptions options;
    const int status = outgoing ? parseCommandLine(outgoingFrame, argc, argv.data(), &options, &outgoingLine)
                                : parseCommandLine(incomingFrame, argc, argv.data(), &options, &incomingCommandLine);

    FUZZ_CHECK(status == -1 || status == EXIT_RUN_OK || status == EXIT_BAD_OPTIONS, "the parse gave %d", status);
    if (status == -1) {
        if (options.serverPort) {
            long port = strtol(options.serverPort, nullptr, 10);
            FUZZ_CHECK(port >= 1 && port <= 65535, "port %ld was taken", port);
        }
        const char* texts[] = {options.server,     options.user,   options.dataSource,   options.dataSourceUser,
                               options.serverPort, options.caFile, options.tokenCommand, options.signOnUser};
        for (const char* text : texts)
            FUZZ_CHECK(pointsIntoArguments(text, argv), "an option's value is not one of the arguments");
        // These two are given as the names the settings store, whatever
        // spelling the command line used.
        ConnectionSecurity security;
        FUZZ_CHECK(!options.security || parseConnectionSecurity(options.security, &security),
                   "security '%s' is no name of one", options.security);
        const MailSecurityRules* rules = (outgoing ? outgoingFrame : incomingFrame).mailSecurity;
        SignOnMethod method;
        FUZZ_CHECK(!options.signOnMethod ||
                       (rules && parseSignOnMethod(options.signOnMethod, rules->classicMethodName, &method)),
                   "sign-on method '%s' is no name of one", options.signOnMethod);
        FUZZ_CHECK(!outgoing || !options.user, "outgoing took --user");
    }
    for (char* argument : argv)
        free(argument);
    return 0;
}
