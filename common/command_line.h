#pragma once
// The command line both programs share. By default the main window opens
// on the desktop when there is one, else in the terminal (--desktop and
// --terminal choose); --headless runs it without a screen. Options fill the main
// window's fields after the settings are loaded, as if typed. Passwords
// never come from the command line (every user can read it in the process
// list): DS_PASSWORD_VARIABLE and the program's mailPasswordVariable fill
// the password fields when set. The mail server security options fill the
// record of common/mail_security.h the same way (its password from the
// program's passwordVariable), stored like the fields with --save.
#include "common/app_frame.h"

#include <string>

constexpr const char* DS_PASSWORD_VARIABLE = "ROWCASTER_DS_PASSWORD";

// Exit statuses, the same for a run in the window and a headless one.
constexpr int EXIT_RUN_OK = 0;
constexpr int EXIT_ERROR_SHOWN = 1;  // an error box was shown, or there was no screen to draw on
constexpr int EXIT_BAD_OPTIONS = 2;

// Where the window opens: on the desktop when a display is named, else in the terminal.
enum class ScreenChoice { Automatic, Terminal, Desktop };

// A line of the exit status table --help shows: a status and what it means
// (continuation lines begin with a line feed). A program's rows follow the
// shared ones of the same status.
struct ExitStatusRow {
    int status;
    const char* meaning;
};

struct CommandLineOptions {
    bool headless = false;
    ScreenChoice screen = ScreenChoice::Automatic;
    bool save = false;
    const char* server = nullptr;
    const char* user = nullptr;
    const char* dataSource = nullptr;
    const char* dataSourceUser = nullptr;
    // The mail server security record's texts as they are to be stored; null: not given.
    const char* serverPort = nullptr;
    const char* security = nullptr;
    const char* caFile = nullptr;
    const char* signOnMethod = nullptr;
    const char* tokenCommand = nullptr;
    const char* signOnUser = nullptr;
};

// What a program adds to the shared command line: options of its own and the
// work a headless run does once the window is filled. Every member may be null.
// The value of option `name`: `inlineValue` when "--name=value" gave one,
// else the next argument, with *index moved onto it. nullptr, with the
// reason in *problem, when the arguments end first.
// Inline, so the programs' own option readers use it without linking the
// command line's front-end choice.
inline const char* optionValue(const std::string& name, const char* inlineValue, int argc, char** argv, int* index,
                               std::string* problem)
{
    if (inlineValue)
        return inlineValue;
    if (*index + 1 >= argc) {
        *problem = "option '" + name + "' needs a value";
        return nullptr;
    }
    return argv[++*index];
}

struct ProgramCommandLine {
    // Lines --help shows for the program's options.
    const char* help;
    // An option the shared ones do not know: `name` as given (the part before
    // "=" of "--name=value", whose value is `inlineValue`), argv[*index] the
    // argument itself. Returns 1 when taken, *index moved past a separate
    // value; 0 when it is not the program's; -1 when it is wrong, with the
    // reason in *problem.
    int (*option)(const std::string& name, const char* inlineValue, int argc, char** argv, int* index,
                  std::string* problem);
    // Once every option is read: false, with the reason, when they do not fit together.
    bool (*optionsFit)(bool headless, std::string* problem);
    // Whether a headless run has work beyond filling the fields.
    bool (*hasHeadlessWork)();
    // That work, on a thread of its own once the fields are filled: it acts on
    // the window as a person would and closes it when done. Returns 0, or the
    // exit status of a run that failed without an error box.
    int (*headlessWork)(HWND mainWindow);
    // Once the settings are loaded and the shared options filled in: puts the
    // program's own options into its settings, before --save stores them.
    void (*applyOptions)() = nullptr;
    // The exit status of a run that showed no error box, from what the
    // program did in it (null: EXIT_RUN_OK); the window's runs and the
    // headless ones without headlessWork end with it.
    int (*finishedRunStatus)() = nullptr;
    // The program's rows of the exit status table.
    const ExitStatusRow* exitStatuses = nullptr;
    int exitStatusCount = 0;
    // A status of that work that stands even when an error box was shown,
    // because it says more than the box; 0: none does.
    int statusOverErrorBoxes = 0;
};

// Parses argv into *options. Returns -1 when the program is to run, else the
// exit status, having printed the help, the version or what is wrong.
int parseCommandLine(const FrameProgram& program, int argc, char** argv, CommandLineOptions* options,
                     const ProgramCommandLine* own = nullptr);

// Fills the main window's fields from the options and the environment and
// saves when asked to; a headless run without anything more to do then ends.
void applyCommandLine(HWND mainWindow);

// The whole run: parses, picks the front-end, runs the frame; returns the exit status.
int runFromCommandLine(const FrameProgram& program, int argc, char** argv, const ProgramCommandLine* own = nullptr);
