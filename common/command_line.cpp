/*
 * Turns a program's arguments into a run of the application frame and the run into an exit status.
 * Parsing checks the values and keeps them in one shared record; applyCommandLine, which the frame
 * calls once the stored settings are loaded, then lays them over those settings, saves if asked,
 * and in a headless run starts the program's work or closes the window. A headless run adds up to
 * two threads, one answering message boxes and one doing the work, while the main thread stays in
 * the message loop. Parsing must succeed and the shared pointers be set before the frame starts,
 * because the callback and the box answerer read them.
 */
#include "common/command_line.h"

#include "common/mail_security.h"
#include "common/server_connection.h"
#include "common/trace.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/ui/desktop.h"
#include "platform/ui/headless.h"
#include "platform/ui/terminal.h"
#include "platform/ui/ui.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace {

// Filled by parseCommandLine and read later by applyCommandLine. Many of its texts are pointers
// into argv, not copies, so argv must stay unchanged until the settings are applied.
CommandLineOptions commandLine;
// Null until parsing has succeeded. applyCommandLine and explainOdbcBox use it unchecked, so it is
// set before the frame or the answerer thread starts.
const FrameProgram* runningProgram = nullptr;
// Stays null for a program without options of its own, so each use tests it, and then the single
// callback, before calling.
const ProgramCommandLine* programLine = nullptr;

// How long the box answerer waits before it looks whether the run has ended.
constexpr int BOX_POLL_MS = 5;

const ExitStatusRow SHARED_EXIT_STATUSES[] = {
    {EXIT_RUN_OK, "no error box was shown"},
    {EXIT_ERROR_SHOWN, "an error box was shown (a save that stored nothing shows one),\n"
                       "or there was no terminal or display to draw on"},
    {EXIT_BAD_OPTIONS, "a bad option, or a value too long for its field"},
};

// Prints one meaning, which may hold several lines split by '\n'. With `first` set the opening
// line carries the status number; the others are indented to stand under it.
void printExitStatusRow(int status, const char* meaning, bool first)
{
    std::string text = meaning;
    size_t start = 0;
    // The test is <= so that an empty text still prints its status. For "ab\ncd", size 5, start
    // goes 0, 3, 6: two lines are printed, and 6 ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (first)
            printf("  %d  %s\n", status, text.substr(start, end - start).c_str());
        else
            printf("     %s\n", text.substr(start, end - start).c_str());
        first = false;
        start = end + 1;
    }
}

// One table for both programs, in the window as with --headless.
void printExitStatuses(const ProgramCommandLine* own)
{
    printf("Exit status, in the window as with --headless:\n");
    // The program's rows may go beyond the shared statuses, so the highest number is looked up
    // first. Walking the numbers upwards then sorts both tables together, whatever order their
    // rows are in; a number without a row prints nothing.
    int last = EXIT_BAD_OPTIONS;
    for (int i = 0; own && i < own->exitStatusCount; ++i)
        last = std::max(last, own->exitStatuses[i].status);
    for (int status = 0; status <= last; ++status) {
        // Shared by both inner loops: when a status has a shared row and one of the program's own,
        // the number is printed once and the second meaning continues below it.
        bool first = true;
        for (const ExitStatusRow& row : SHARED_EXIT_STATUSES)
            if (row.status == status) {
                printExitStatusRow(status, row.meaning, first);
                first = false;
            }
        for (int i = 0; own && i < own->exitStatusCount; ++i)
            if (own->exitStatuses[i].status == status) {
                printExitStatusRow(status, own->exitStatuses[i].meaning, first);
                first = false;
            }
    }
}

// "default 110, 995 with TLS", and with a choice of protocols each one's:
// "default 110, 995 with TLS; IMAP: 143, 993".
std::string portDefaults(const FrameProgram& program)
{
    // A server with no separate TLS port (0) shows its default port twice, since that port then
    // serves both cases.
    auto ports = [](const ServerConnectionRules& server) {
        return std::to_string(server.defaultPort) + ", " +
               std::to_string(server.implicitTlsPort ? server.implicitTlsPort : server.defaultPort);
    };
    std::string text = "default " + ports(*program.mailServer) + " with TLS";
    // The program's own server already heads the text, so the loop skips it by comparing
    // addresses. Callers must have checked that mailSecurity is not null.
    if (const MailProtocolChoice* protocols = program.mailSecurity->protocols)
        for (int i = 0; i < protocols->count; ++i)
            if (protocols->servers[i] != program.mailServer)
                text += std::string(";\n                  ") + protocols->servers[i]->protocol + ": " +
                        ports(*protocols->servers[i]) + " with TLS";
    return text;
}

// The text follows the program's record: an option or password variable is described only when the
// matching field or rule is there, so the help should change together with what parseCommandLine
// accepts.
void printHelp(const FrameProgram& program, const ProgramCommandLine* own)
{
    const ServerConnectionRules& server = *program.mailServer;
    printf("Usage: %s [OPTION]...\n"
           "Opens the %s main window on the desktop or in this terminal, filled from the\n"
           "stored settings.\n"
           "\n"
           "  --headless      run without a screen: status texts and message boxes are\n"
           "                  written to standard error, and every box is answered with\n"
           "                  its default button, except \"%s\",\n"
           "                  answered Yes with --save and No without it\n"
           "  --desktop       open the window on the desktop (the default when DISPLAY or\n"
           "                  WAYLAND_DISPLAY names one)\n"
           "  --terminal      open the window in this terminal (the default otherwise)\n"
           "  --server HOST   the %s server\n",
           program.name, program.name, SAVE_QUESTION, server.protocol);
    if (const MailSecurityRules* security = program.mailSecurity) {
        printf("  --port N        the %s server's port (%s)\n"
               "  --security none|starttls|tls\n"
               "                  how the connection is secured (default none)\n"
               "  --ca-file FILE  the CA certificates that verify the server (default: the\n"
               "                  system's)\n"
               "  --auth MECH     how to sign on: %s (the default), auto, plain, login,\n"
               "                  cram-md5, scram-sha-256, xoauth2 or oauthbearer\n"
               "  --oauth-token-command CMD\n"
               "                  a command whose first output line is the OAuth 2 access\n"
               "                  token, run by /bin/sh -c before each sign-on\n",
               server.protocol, portDefaults(program).c_str(), security->classicMethodName);
        if (security->userOption)
            printf("  %-15s the %s user id for --auth\n", (std::string(security->userOption) + " ID").c_str(),
                   server.protocol);
    }
    if (program.mailUserField)
        printf("  --user ID       the %s user id\n", server.protocol);
    printf("  --dsn NAME      the ODBC data source name\n"
           "  --ds-user ID    the data source user id\n"
           "  --save          store the settings, as File > Save configuration does\n");
    if (own && own->help)
        printf("%s", own->help);
    printf("  --help          show this text and end\n"
           "  --version       show the version and end\n"
           "\n");
    // With no mail password field the variable's name may be null and must not reach printf, hence
    // a separate text that names the data source's variable alone.
    if (program.mailPasswordField)
        printf("Passwords never come from the command line: when set, %s and\n"
               "%s fill the password fields; otherwise the stored passwords serve.\n",
               program.mailPasswordVariable, DS_PASSWORD_VARIABLE);
    else
        printf("Passwords never come from the command line: when set, %s\n"
               "fills the password field; otherwise the stored password serves.\n",
               DS_PASSWORD_VARIABLE);
    if (program.mailSecurity && program.mailSecurity->passwordVariable)
        printf("%s, when set, fills the %s password; otherwise\n"
               "the stored one serves.\n",
               program.mailSecurity->passwordVariable, server.protocol);
    printf("The settings are kept in the hive %s;\n"
           "%s names another, such as a file of your own.\n"
           "\n",
           DEFAULT_HIVE_PATH, HIVE_PATH_VARIABLE);
    printExitStatuses(own);
}

// Returns the exit status as well as printing the reason, so that a parsing step can report and
// leave in a single return statement.
int badOption(const FrameProgram& program, const std::string& problem)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.name, problem.c_str(), program.name);
    return EXIT_BAD_OPTIONS;
}

// A text that must fit a setting of `capacity` bytes.
bool fits(const char* text, int capacity)
{
    // The capacity counts the terminating zero: 6 bytes take at most 5 characters. Capacity 0,
    // capacityOf's answer for a field without a setting, turns into the largest size_t, so no
    // limit applies there.
    return strlen(text) <= static_cast<size_t>(capacity - 1);
}

// Without mail security rules the answer is false even for the fixed names, so they go on to the
// program's own options. A true answer is what lets takeSecurityOption use the rules unchecked.
bool isSecurityOption(const FrameProgram& program, const std::string& name)
{
    const MailSecurityRules* rules = program.mailSecurity;
    if (!rules)
        return false;
    for (const char* known : {"--port", "--security", "--ca-file", "--auth", "--oauth-token-command"})
        if (name == known)
            return true;
    return rules->userOption && name == rules->userOption;
}

// Checks a mail server security option's value and keeps the text to store;
// the reason when it is refused.
std::string takeSecurityOption(const FrameProgram& program, const std::string& name, const char* value,
                               CommandLineOptions* options)
{
    const MailSecurityRules& rules = *program.mailSecurity;
    auto tooLong = [&](int capacity) {
        return "option '" + name + "' takes at most " + std::to_string(capacity - 1) + " characters";
    };
    if (name == "--port") {
        int port = 0;
        if (!parseServerPort(value, &port))
            return "option '--port' needs a port number from 1 to 65535, not '" + std::string(value) + "'";
        // The number was parsed only to check it; the setting is kept as text, just as the user
        // typed it.
        options->serverPort = value;
    } else if (name == "--security") {
        ConnectionSecurity security;
        if (!parseConnectionSecurity(value, &security))
            return "option '--security' takes none, starttls or tls, not '" + std::string(value) + "'";
        // Stores the name that belongs to the parsed value rather than the argument, so the record
        // holds the spelling connectionSecurityName gives. The sign-on method below is treated the
        // same way.
        options->security = connectionSecurityName(security);
    } else if (name == "--ca-file") {
        if (!fits(value, CA_FILE_CAPACITY))
            return tooLong(CA_FILE_CAPACITY);
        // An empty value skips the file check and is kept: it clears a stored CA file, which
        // brings back the system's certificates.
        std::string problem = *value ? caFileProblem(value) : "";
        if (!problem.empty())
            return "option '--ca-file': cannot read '" + std::string(value) + "': " + problem;
        options->caFile = value;
    } else if (name == "--auth") {
        SignOnMethod method;
        if (!parseSignOnMethod(value, rules.classicMethodName, &method))
            return "option '--auth' takes " + std::string(rules.classicMethodName) +
                   ", auto, plain, login, cram-md5, scram-sha-256, xoauth2 or oauthbearer, not '" + value + "'";
        options->signOnMethod = signOnMethodName(method, rules.classicMethodName);
    } else if (name == "--oauth-token-command") {
        if (!fits(value, TOKEN_COMMAND_CAPACITY))
            return tooLong(TOKEN_COMMAND_CAPACITY);
        options->tokenCommand = value;
    } else {
        // The one name left here is the program's own user option, since isSecurityOption let no
        // other through. A name added there needs a branch above this one.
        if (!fits(value, SIGN_ON_USER_CAPACITY))
            return tooLong(SIGN_ON_USER_CAPACITY);
        options->signOnUser = value;
    }
    return "";
}

// Fills a field of the record, as typed into the dialog.
void fillRecord(char* field, int capacity, const char* text)
{
    // Null means the option was not given and leaves the stored value alone, while an empty text
    // overwrites it. snprintf cuts to the capacity, but the lengths were already checked in
    // parsing.
    if (text)
        snprintf(field, static_cast<size_t>(capacity), "%s", text);
}

int capacityOf(const FrameProgram& program, int field)
{
    // The limit comes from the same table that loads and saves the settings, so the command line
    // accepts no more than the setting can hold.
    for (int i = 0; i < program.settings->count; ++i)
        if (program.settings->values[i].controlId == field)
            return program.settings->values[i].capacity;
    return 0;
}

void fill(HWND window, int field, const char* text)
{
    // Field 0 means the program has no such field, and null text that nothing was given; either
    // leaves the window as loaded. An empty text does clear the field.
    if (field && text)
        SetDlgItemText(window, field, text);
}

// Set by the box answerer, which sees every box of a headless run, so the
// run's history may be cleared meanwhile without losing the fact.
std::atomic<bool> errorBoxAnswered{false};

bool errorBoxShown()
{
    // The flag comes first because the box history below may have been cleared during the run; the
    // history still covers boxes the answerer did not flag.
    if (errorBoxAnswered)
        return true;
    for (const headless::BoxRecord& record : headless::boxes())
        if ((record.info.style & MB_ICONMASK) == MB_ICONERROR)
            return true;
    return false;
}

// What the common SQLSTATEs of an ODBC error box mean for the user, and
// which file to edit; the box keeps the driver's own words.
struct SqlStateAdvice {
    const char* states;  // the ODBC 2 and 3 spellings, blank-separated
    const char* advice;
    const char* mentions = nullptr;  // a state as general as 01000 counts only with these words in the report
};

constexpr const char* DRIVER_NOT_LOADED =
    "the driver of the data source cannot be loaded: correct the Driver line of the data source in its odbc.ini "
    "file, or install the driver's package (libsqliteodbc, odbc-postgresql, odbc-mariadb)";

// Searched from the top, and the first entry that fits ends the search. An entry with `mentions`
// is passed over when the report lacks those words, so a later entry for the same state could
// still serve.
const SqlStateAdvice SQL_STATE_ADVICE[] = {
    {"IM002",
     "no data source of that name is set up, or the driver it names is not registered: add the data source to "
     "~/.odbc.ini (your own; ODBCINI names another file) or /etc/odbc.ini (every user's), its Driver one of those "
     "/etc/odbcinst.ini lists ('odbcinst -q -s' lists the data sources, 'odbcinst -q -d' the drivers)"},
    {"IM003", DRIVER_NOT_LOADED},
    // unixODBC reports a driver library it cannot open as a warning.
    {"01000", DRIVER_NOT_LOADED, "Can't open lib"},
    {"08001", "the database server cannot be reached: check Servername (or Server) and Port of the data source in its "
              "odbc.ini file, and that the server runs"},
    {"08004", "the database server refused the connection: check Database of the data source in its odbc.ini file, "
              "and the server's access rules"},
    {"28000", "the database refused the user id or password: check the data source user id (--ds-user) and "
              "password (ROWCASTER_DS_PASSWORD, or the stored one)"},
    {"S1000 HY000", "the driver's message says why; for SQLite, the Database file of the data source in its odbc.ini "
                    "file must lie in a folder that exists and that this user may write"},
    {"S0002 42S02 42P01", "the table is not in the database"},
    {"S0022 42S22 42703", "the table has no column of that name"},
    {"22001", "a value is longer than its column: make the column wider"},
    {"23000", "the row breaks a rule of the table (a key given twice, a value missing)"},
};

// The SQLSTATE of an ODBC error box's text ("LABEL: STATE, Error ..."); "" when none.
std::string sqlStateOf(const std::string& text)
{
    // Works back from ", Error ": five characters of state, and ": " before them. In "CONNECT:
    // 08001, Error 1" the mark is at 14, the colon at 7 and the state starts at 9. A mark before
    // position 7 leaves no room for both, and the test also keeps the subtraction from wrapping.
    size_t error = text.find(", Error ");
    if (error == std::string::npos || error < 7 || text.compare(error - 7, 2, ": ") != 0)
        return "";
    return text.substr(error - 5, 5);
}

void explainOdbcBox(const BoxInfo& box)
{
    // The caption tells ODBC reports from other boxes, so it must match the title the ODBC error
    // box is shown with.
    if (box.caption != "Error (ODBC)")
        return;
    std::string state = sqlStateOf(box.text);
    if (state.empty())
        return;
    for (const SqlStateAdvice& entry : SQL_STATE_ADVICE) {
        // Blanks around both texts make the match a whole word: "HY000" is found in " S1000 HY000
        // ", while a piece running across two states is not.
        if ((" " + std::string(entry.states) + " ").find(" " + state + " ") == std::string::npos ||
            (entry.mentions && box.text.find(entry.mentions) == std::string::npos))
            continue;
        headless::flushEcho();
        fprintf(stderr, "%s: SQLSTATE %s: %s\n", runningProgram->name, state.c_str(), entry.advice);
        return;
    }
}

// Answers the headless run's boxes by the policy --help describes.
std::atomic<bool> answering{false};

// Runs on its own thread for the whole headless run, because the thread that shows a box is held
// until the box is answered. Error boxes are noted and explained before they are answered, as the
// run may move on right after.
void answerBoxes(bool save)
{
    while (answering) {
        // No box within the wait gives an empty result, and the loop then looks at `answering`
        // again; this is how the thread notices the end of a run that shows no boxes.
        std::optional<BoxInfo> box = headless::waitForBox(BOX_POLL_MS);
        if (!box)
            continue;
        if ((box->style & MB_ICONMASK) == MB_ICONERROR)
            errorBoxAnswered = true;
        explainOdbcBox(*box);
        int answer = box->defaultButton;
        // Title and text must both match, since the title alone is just the product's and other
        // boxes may carry it.
        if (box->caption == SAVE_QUESTION_TITLE && box->text == SAVE_QUESTION)
            answer = save ? IDYES : IDNO;
        headless::answerBox(answer, box->box);
    }
}

int finishedRunStatus()
{
    return programLine && programLine->finishedRunStatus ? programLine->finishedRunStatus() : EXIT_RUN_OK;
}

// The line that opens a run's trace in the trace file.
std::string traceHeader(const FrameProgram& program)
{
    // Stays empty if the local time cannot be worked out, so the header is still written, only
    // without a start time.
    char started[64] = "";
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S %z", &local);
    return "==== " + std::string(program.name) + " " + std::to_string(VERSION_MAJOR) + "." +
           std::to_string(program.minorVersion) + ", process " + std::to_string(getpid()) + ", started " + started +
           " ====";
}

// A window drawn on the terminal standard output goes to would mix with the
// trace: the trace goes to its file then, appended to, so that the runs of
// both programs stay there one after the other.
bool traceBesideTheScreen(const FrameProgram& program, std::string* why)
{
    // tcgetsid succeeds only on the caller's controlling terminal, the one drawn on.
    if (!isatty(STDOUT_FILENO) || tcgetsid(STDOUT_FILENO) == -1)
        return true;
    return traceToFile(terminal::traceFilePath(), traceHeader(program), why);
}

// The program's headless work and the exit status it returned.
std::thread headlessWorker;
// Written by the worker thread and read after it is joined. It keeps EXIT_RUN_OK when no work was
// started.
std::atomic<int> headlessWorkStatus{EXIT_RUN_OK};

}

// Returns -1 when the run should go on, otherwise the exit status to end with at once. Nothing is
// applied here: values are checked and noted, so a refused command line leaves the stored settings
// untouched.
int parseCommandLine(const FrameProgram& program, int argc, char** argv, CommandLineOptions* options,
                     const ProgramCommandLine* own)
{
    *options = CommandLineOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string name = argument;
        const char* value = nullptr;
        size_t equals = argument.find('=');
        // Only arguments starting with "--" are split, and at the first '=':
        // "--oauth-token-command=a=b" gives the value "a=b". A plain argument keeps its '=' for
        // the error message.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            // Points into argv rather than into `argument`, whose text is gone after this round of
            // the loop, while the options keep the pointer.
            value = argv[i] + equals + 1;
        }
        if (name == "--help" || name == "--version" || name == "--headless" || name == "--save" ||
            name == "--desktop" || name == "--terminal") {
            if (value)
                return badOption(program, "option '" + name + "' takes no value");
            // Help and version end parsing on the spot: later arguments are not looked at, but a
            // mistake before them has already been reported.
            if (name == "--help") {
                printHelp(program, own);
                return EXIT_RUN_OK;
            }
            if (name == "--version") {
                printf("%s %d.%d\n", program.name, VERSION_MAJOR, program.minorVersion);
                return EXIT_RUN_OK;
            }
            // When --desktop and --terminal are both given, the later one wins.
            if (name == "--headless")
                options->headless = true;
            else if (name == "--desktop")
                options->screen = ScreenChoice::Desktop;
            else if (name == "--terminal")
                options->screen = ScreenChoice::Terminal;
            else
                options->save = true;
            continue;
        }
        // A target still null after the chain below marks a mail security option, which
        // takeSecurityOption checks and stores by its own rules.
        const char** target = nullptr;
        int field = 0;
        if (name == "--server") {
            target = &options->server;
            field = program.serverField;
        } else if (name == "--user") {
            if (!program.mailUserField)
                return badOption(program, "option '--user' does not apply: " + std::string(program.name) +
                                              " signs on to no mail server");
            target = &options->user;
            field = program.mailUserField;
        } else if (name == "--dsn") {
            target = &options->dataSource;
            field = program.dataSourceField;
        } else if (name == "--ds-user") {
            target = &options->dataSourceUser;
            field = program.dataSourceUserField;
        } else if (!isSecurityOption(program, name)) {
            if (own && own->option) {
                std::string problem;
                // The program's parser gets `i` by address so that it can also take the following
                // argument as a value. Above 0 means taken, below 0 refused with the reason in
                // `problem`, and 0 not its option, which leads to the errors below.
                int taken = own->option(name, value, argc, argv, &i, &problem);
                if (taken > 0)
                    continue;
                if (taken < 0)
                    return badOption(program, problem);
            }
            if (argument.rfind("-", 0) == 0)
                return badOption(program, "unknown option '" + argument + "'");
            return badOption(program, "unexpected argument '" + argument + "'");
        }
        std::string missing;
        // The value may come from after the '=' or from the next argument, so `i` is passed by
        // address here too. A null result means there was none, with the message in `missing`.
        value = optionValue(name, value, argc, argv, &i, &missing);
        if (!value)
            return badOption(program, missing);
        if (!target) {
            std::string problem = takeSecurityOption(program, name, value, options);
            if (!problem.empty())
                return badOption(program, problem);
            continue;
        }
        int capacity = capacityOf(program, field);
        if (!fits(value, capacity))
            return badOption(program, "option '" + name + "' takes at most " + std::to_string(capacity - 1) +
                                          " characters");
        *target = value;
    }

    // Asked after the loop, so the program judges the whole combination of options whatever their
    // order, including whether the run is headless.
    std::string problem;
    if (own && own->optionsFit && !own->optionsFit(options->headless, &problem))
        return badOption(program, problem);

    // A secret too long for its field is refused here, and named, never shown.
    struct Secret {
        const char* variable;
        int field;
    };
    const Secret secrets[] = {{program.mailPasswordVariable, program.mailPasswordField},
                              {DS_PASSWORD_VARIABLE, program.dataSourcePasswordField}};
    for (const Secret& secret : secrets) {
        // A field of 0 keeps getenv from being called with a variable name that may be null. An
        // unset variable gives null and passes the check.
        const char* text = secret.field ? getenv(secret.variable) : nullptr;
        int capacity = capacityOf(program, secret.field);
        if (text && !fits(text, capacity))
            return badOption(program, std::string(secret.variable) + " holds more than " +
                                          std::to_string(capacity - 1) + " characters");
    }
    // Kept out of the table above because this password goes into a settings record with a fixed
    // capacity, not into a field of the main window.
    const char* signOnSecret =
        program.mailSecurity && program.mailSecurity->passwordVariable ? getenv(program.mailSecurity->passwordVariable)
                                                                       : nullptr;
    if (signOnSecret && !fits(signOnSecret, SIGN_ON_PASSWORD_CAPACITY))
        return badOption(program, std::string(program.mailSecurity->passwordVariable) + " holds more than " +
                                      std::to_string(SIGN_ON_PASSWORD_CAPACITY - 1) + " characters");
    // Exit statuses are 0 or more, so -1 cannot be mistaken for one.
    return -1;
}

// Called by the frame on the window's thread right after the stored settings are loaded; any
// earlier and loading would overwrite these values. Environment passwords are put in here as well,
// and what was not given keeps its stored value.
void applyCommandLine(HWND window)
{
    const FrameProgram& program = *runningProgram;
    fill(window, program.serverField, commandLine.server);
    fill(window, program.mailUserField, commandLine.user);
    fill(window, program.dataSourceField, commandLine.dataSource);
    fill(window, program.dataSourceUserField, commandLine.dataSourceUser);
    if (program.mailPasswordField)
        fill(window, program.mailPasswordField, getenv(program.mailPasswordVariable));
    fill(window, program.dataSourcePasswordField, getenv(DS_PASSWORD_VARIABLE));
    // These settings have no field in the main window, so they are written straight into the
    // records.
    fillRecord(serverPort, SERVER_PORT_CAPACITY, commandLine.serverPort);
    fillRecord(connectionSecurity, CONNECTION_SECURITY_CAPACITY, commandLine.security);
    fillRecord(caFile, CA_FILE_CAPACITY, commandLine.caFile);
    fillRecord(signOnMethod, SIGN_ON_METHOD_CAPACITY, commandLine.signOnMethod);
    fillRecord(oauthTokenCommand, TOKEN_COMMAND_CAPACITY, commandLine.tokenCommand);
    if (program.mailSecurity && program.mailSecurity->ownCredentials) {
        fillRecord(signOnUser, SIGN_ON_USER_CAPACITY, commandLine.signOnUser);
        if (program.mailSecurity->passwordVariable)
            fillRecord(signOnPassword, SIGN_ON_PASSWORD_CAPACITY, getenv(program.mailSecurity->passwordVariable));
    }
    // Runs before the save below, so that the program's own options have taken effect by the time
    // the settings are stored.
    if (programLine && programLine->applyOptions)
        programLine->applyOptions();
    // Sent rather than posted: the save has finished before the headless branch below can destroy
    // the window whose fields it reads.
    if (commandLine.save)
        SendMessage(window, WM_COMMAND, program.saveCommand, 0);
    if (!commandLine.headless)
        return;
    // The work gets a thread of its own so that the message loop keeps running beside it. Its
    // status goes into headlessWorkStatus; the window is not closed here, and the run lasts until
    // the message loop ends.
    if (programLine && programLine->hasHeadlessWork && programLine->hasHeadlessWork() && programLine->headlessWork) {
        headlessWorker = std::thread([window] { headlessWorkStatus = programLine->headlessWork(window); });
        return;
    }
    // With no work to do the run is over. Destroying the window directly, instead of sending
    // WM_CLOSE, skips the closing questions, and the frame's WM_DESTROY then ends the message
    // loop.
    DestroyWindow(window);
}

int runFromCommandLine(const FrameProgram& program, int argc, char** argv, const ProgramCommandLine* own)
{
    int status = parseCommandLine(program, argc, argv, &commandLine, own);
    if (status >= 0)
        return status;
    runningProgram = &program;
    programLine = own;
    installSessionEndSignals();

    if (commandLine.headless) {
        headless::start(headless::BoxPolicy::Scripted);
        // Set before the thread starts, or its loop could find the flag false and end at once,
        // leaving the first box without an answer.
        answering = true;
        std::thread answerer(answerBoxes, commandLine.save);
        runApplicationFrame(program, SW_SHOWDEFAULT, applyCommandLine);
        // Joinable only if applyCommandLine started the work. The join comes while the answerer is
        // still running, because the worker may be waiting for an answer to a box.
        bool hadWork = headlessWorker.joinable();
        if (hadWork)
            headlessWorker.join();
        // The flag is cleared before the waiters are woken: an answerer woken earlier would see it
        // still true and wait again.
        answering = false;
        headless::wakeBoxWaiters();
        answerer.join();
        // Collected before headless::stop, while the record of boxes is still there to read, and
        // after both threads have ended, so that no box is missed.
        bool failed = errorBoxShown() || frameShowedErrorBox();
        headless::stop();
        int status = headlessWorkStatus;
        // An error box normally decides the exit status. A program may name one status that
        // outranks it; 0 names none, so a run reporting success still ends with EXIT_ERROR_SHOWN
        // after an error box.
        if (failed && !(own && own->statusOverErrorBoxes && status == own->statusOverErrorBoxes))
            return EXIT_ERROR_SHOWN;
        return hadWork ? status : finishedRunStatus();
    }

    // --desktop is taken at its word, so a desktop that cannot start is an error. The automatic
    // choice needs a built desktop and a named display, and may still fall back to the terminal
    // below.
    bool onDesktop = commandLine.screen == ScreenChoice::Desktop ||
                     (commandLine.screen == ScreenChoice::Automatic && desktop::built() && desktop::displayNamed());
    std::string why;
    // A display alone does not make the desktop: without its module (a
    // server's install, a module left out) the terminal serves, and says why.
    if (onDesktop && commandLine.screen == ScreenChoice::Automatic && !desktop::load(&why)) {
        fprintf(stderr, "%s: %s; the window opens in the terminal instead.\n", program.name, why.c_str());
        onDesktop = false;
    }
    // On the desktop the trace stays on standard output: no window is drawn there.
    bool started = onDesktop ? desktop::start(&why) : traceBesideTheScreen(program, &why) && terminal::start(&why);
    // Ends before the frame runs, so no settings have been loaded or changed at this point.
    if (!started) {
        fprintf(stderr, "%s: cannot open the main window: %s\n%s: --headless runs without a screen.\n",
                program.name, why.c_str(), program.name);
        return EXIT_ERROR_SHOWN;
    }
    runApplicationFrame(program, SW_SHOWDEFAULT, applyCommandLine);
    if (onDesktop)
        desktop::stop();
    else
        terminal::stop();
    // Asked after the screen is given back. The same precedence as in the headless run applies: an
    // error box wins unless the program's status is the one named to outrank it.
    int finished = finishedRunStatus();
    if (frameShowedErrorBox() && !(own && own->statusOverErrorBoxes && finished == own->statusOverErrorBoxes))
        return EXIT_ERROR_SHOWN;
    return finished;
}
