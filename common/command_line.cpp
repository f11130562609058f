#include "common/command_line.h"

#include "common/mail_security.h"
#include "common/server_connection.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/ui/headless.h"
#include "platform/ui/terminal.h"
#include "platform/ui/ui.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

CommandLineOptions commandLine;
const FrameProgram* runningProgram = nullptr;
const ProgramCommandLine* programLine = nullptr;

// How long the box answerer waits before it looks whether the run has ended.
constexpr int BOX_POLL_MS = 5;

void printHelp(const FrameProgram& program, const ProgramCommandLine* own)
{
    const ServerConnectionRules& server = *program.mailServer;
    printf("Usage: %s [OPTION]...\n"
           "Opens the %s main window in this terminal, filled from the stored settings.\n"
           "\n"
           "  --headless      run without a screen: status texts and message boxes are\n"
           "                  written to standard error, and every box is answered with\n"
           "                  its default button, except \"%s\",\n"
           "                  answered Yes with --save and No without it\n"
           "  --server HOST   the %s server\n",
           program.name, program.name, SAVE_QUESTION, server.protocol);
    if (const MailSecurityRules* security = program.mailSecurity) {
        printf("  --port N        the %s server's port (default %d, %d with TLS)\n"
               "  --security none|starttls|tls\n"
               "                  how the connection is secured (default none)\n"
               "  --ca-file FILE  the CA certificates that verify the server (default: the\n"
               "                  system's)\n"
               "  --auth MECH     how to sign on: %s (the default), auto, plain, login,\n"
               "                  cram-md5, scram-sha-256, xoauth2 or oauthbearer\n"
               "  --oauth-token-command CMD\n"
               "                  a command whose first output line is the OAuth 2 access\n"
               "                  token, run by /bin/sh -c before each sign-on\n",
               server.protocol, server.defaultPort, server.implicitTlsPort ? server.implicitTlsPort : server.defaultPort,
               security->classicMethodName);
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
           "%s names another.\n"
           "\n"
           "Exit status: 0 when no error box was shown, 1 when one was (or there was no\n"
           "terminal to draw on), 2 for a bad option.\n",
           DEFAULT_HIVE_PATH, HIVE_PATH_VARIABLE);
}

int badOption(const FrameProgram& program, const std::string& problem)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.name, problem.c_str(), program.name);
    return EXIT_BAD_OPTIONS;
}

// A text that must fit a setting of `capacity` bytes.
bool fits(const char* text, int capacity)
{
    return strlen(text) <= static_cast<size_t>(capacity - 1);
}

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
        options->serverPort = value;
    } else if (name == "--security") {
        ConnectionSecurity security;
        if (!parseConnectionSecurity(value, &security))
            return "option '--security' takes none, starttls or tls, not '" + std::string(value) + "'";
        options->security = connectionSecurityName(security);
    } else if (name == "--ca-file") {
        if (!fits(value, CA_FILE_CAPACITY))
            return tooLong(CA_FILE_CAPACITY);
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
        if (!fits(value, SIGN_ON_USER_CAPACITY))
            return tooLong(SIGN_ON_USER_CAPACITY);
        options->signOnUser = value;
    }
    return "";
}

// Fills a field of the record, as typed into the dialog.
void fillRecord(char* field, int capacity, const char* text)
{
    if (text)
        snprintf(field, static_cast<size_t>(capacity), "%s", text);
}

int capacityOf(const FrameProgram& program, int field)
{
    for (int i = 0; i < program.settings->count; ++i)
        if (program.settings->values[i].controlId == field)
            return program.settings->values[i].capacity;
    return 0;
}

void fill(HWND window, int field, const char* text)
{
    if (field && text)
        SetDlgItemText(window, field, text);
}

// Set by the box answerer, which sees every box of a headless run, so the
// run's history may be cleared meanwhile without losing the fact.
std::atomic<bool> errorBoxAnswered{false};

bool errorBoxShown()
{
    if (errorBoxAnswered)
        return true;
    for (const headless::BoxRecord& record : headless::boxes())
        if ((record.info.style & MB_ICONMASK) == MB_ICONERROR)
            return true;
    return false;
}

// Answers the headless run's boxes by the policy --help describes.
std::atomic<bool> answering{false};

void answerBoxes(bool save)
{
    while (answering) {
        std::optional<BoxInfo> box = headless::waitForBox(BOX_POLL_MS);
        if (!box)
            continue;
        if ((box->style & MB_ICONMASK) == MB_ICONERROR)
            errorBoxAnswered = true;
        int answer = box->defaultButton;
        if (box->caption == SAVE_QUESTION_TITLE && box->text == SAVE_QUESTION)
            answer = save ? IDYES : IDNO;
        headless::answerBox(answer, box->box);
    }
}

// The program's headless work and the exit status it returned.
std::thread headlessWorker;
std::atomic<int> headlessWorkStatus{EXIT_RUN_OK};

}

int parseCommandLine(const FrameProgram& program, int argc, char** argv, CommandLineOptions* options,
                     const ProgramCommandLine* own)
{
    *options = CommandLineOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string name = argument;
        const char* value = nullptr;
        size_t equals = argument.find('=');
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argv[i] + equals + 1;
        }
        if (name == "--help" || name == "--version" || name == "--headless" || name == "--save") {
            if (value)
                return badOption(program, "option '" + name + "' takes no value");
            if (name == "--help") {
                printHelp(program, own);
                return EXIT_RUN_OK;
            }
            if (name == "--version") {
                printf("%s %d.%d\n", program.name, VERSION_MAJOR, program.minorVersion);
                return EXIT_RUN_OK;
            }
            if (name == "--headless")
                options->headless = true;
            else
                options->save = true;
            continue;
        }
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
        if (!value) {
            if (i + 1 >= argc)
                return badOption(program, "option '" + name + "' needs a value");
            value = argv[++i];
        }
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
        const char* text = secret.field ? getenv(secret.variable) : nullptr;
        int capacity = capacityOf(program, secret.field);
        if (text && !fits(text, capacity))
            return badOption(program, std::string(secret.variable) + " holds more than " +
                                          std::to_string(capacity - 1) + " characters");
    }
    const char* signOnSecret =
        program.mailSecurity && program.mailSecurity->passwordVariable ? getenv(program.mailSecurity->passwordVariable)
                                                                       : nullptr;
    if (signOnSecret && !fits(signOnSecret, SIGN_ON_PASSWORD_CAPACITY))
        return badOption(program, std::string(program.mailSecurity->passwordVariable) + " holds more than " +
                                      std::to_string(SIGN_ON_PASSWORD_CAPACITY - 1) + " characters");
    return -1;
}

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
    if (programLine && programLine->fillOwnSettings)
        programLine->fillOwnSettings();
    if (commandLine.save)
        SendMessage(window, WM_COMMAND, program.saveCommand, 0);
    if (!commandLine.headless)
        return;
    if (programLine && programLine->hasHeadlessWork && programLine->hasHeadlessWork() && programLine->headlessWork) {
        headlessWorker = std::thread([window] { headlessWorkStatus = programLine->headlessWork(window); });
        return;
    }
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
        answering = true;
        std::thread answerer(answerBoxes, commandLine.save);
        runApplicationFrame(program, SW_SHOWDEFAULT, applyCommandLine);
        if (headlessWorker.joinable())
            headlessWorker.join();
        answering = false;
        headless::wakeBoxWaiters();
        answerer.join();
        bool failed = errorBoxShown();
        headless::stop();
        if (failed)
            return EXIT_ERROR_SHOWN;
        return headlessWorkStatus;
    }

    std::string why;
    if (!terminal::start(&why)) {
        fprintf(stderr, "%s: cannot open the main window: %s\n%s: --headless runs without a screen.\n",
                program.name, why.c_str(), program.name);
        return EXIT_ERROR_SHOWN;
    }
    runApplicationFrame(program, SW_SHOWDEFAULT, applyCommandLine);
    terminal::stop();
    return EXIT_RUN_OK;
}
