#pragma once
// The command line both programs share. By default the main window opens
// in the terminal; --headless runs it without a screen. Options fill the main
// window's fields after the settings are loaded, as if typed. Passwords
// never come from the command line (every user can read it in the process
// list): the environment variables below fill the password fields when set.
#include "common/app_frame.h"

constexpr const char* POP3_PASSWORD_VARIABLE = "ROWCASTER_POP3_PASSWORD";
constexpr const char* DS_PASSWORD_VARIABLE = "ROWCASTER_DS_PASSWORD";

// Exit statuses.
constexpr int EXIT_RUN_OK = 0;
constexpr int EXIT_ERROR_SHOWN = 1;  // an error box was shown, or there was no screen to draw on
constexpr int EXIT_BAD_OPTIONS = 2;

struct CommandLineOptions {
    bool headless = false;
    bool save = false;
    int port = 0;  // 0: the program's own
    const char* server = nullptr;
    const char* user = nullptr;
    const char* dataSource = nullptr;
    const char* dataSourceUser = nullptr;
};

// What a program adds to the shared command line: options of its own, and
// a headless run that goes on, once the fields are filled, as a person at
// the keyboard would.
struct ProgramOption {
    const char* name;    // "--table"
    const char** value;  // where the option's value goes; nullptr for an option without one
    bool* flag;          // set by an option without a value
};

struct ProgramCommandLine {
    const ProgramOption* options;
    int count;
    const char* help;      // printed after the shared options by --help
    const char* exitHelp;  // printed after the shared exit statuses by --help
    // After parsing, before the frame starts: checks the options together and
    // prepares the run. -1 when the program is to run, else the exit status,
    // having said what is wrong. Sets *ownRun when a headless run has work of
    // the program's own.
    int (*prepare)(bool headless, bool* ownRun);
    // That work, on a thread of its own. It ends the run by closing the main
    // window and returns the run's exit status.
    int (*headlessRun)(HWND mainWindow);
};

// Parses argv into *options. Returns -1 when the program is to run, else the
// exit status, having printed the help, the version or what is wrong.
int parseCommandLine(const FrameProgram& program, int argc, char** argv, CommandLineOptions* options);

// Fills the main window's fields from the options and the environment and
// saves when asked to; a headless run without anything more to do then ends.
void applyCommandLine(HWND mainWindow);

// The whole run: parses, picks the front-end, runs the frame; returns the exit status.
int runFromCommandLine(const FrameProgram& program, int argc, char** argv);
