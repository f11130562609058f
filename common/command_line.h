#pragma once
// The command line both programs share. By default the main window opens
// in the terminal; --headless runs it without a screen. Options fill the main
// window's fields after the settings are loaded, as if typed. Passwords
// never come from the command line (every user can read it in the process
// list): DS_PASSWORD_VARIABLE and the program's mailPasswordVariable fill
// the password fields when set. The mail server security options fill the
// record of common/mail_security.h the same way (its password from the
// program's passwordVariable), stored like the fields with --save.
#include "common/app_frame.h"

#include <string>

constexpr const char* DS_PASSWORD_VARIABLE = "ROWCASTER_DS_PASSWORD";

// Exit statuses.
constexpr int EXIT_RUN_OK = 0;
constexpr int EXIT_ERROR_SHOWN = 1;  // an error box was shown, or there was no screen to draw on
constexpr int EXIT_BAD_OPTIONS = 2;

struct CommandLineOptions {
    bool headless = false;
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
    // Once the stored settings are loaded, before a --save: fills the
    // program's own stored values from its options. May be null.
    void (*fillOwnSettings)() = nullptr;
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
