#pragma once
// What the window tests of outgoing share: the headless front-end with a
// watchdog, the query builder opened on a thread of its own as the
// connection thread opens it, and the whole program run in-process as its
// entry routine runs it, with a private hive.
#include "platform/ui/headless.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/ui.h"

#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

constexpr const char* MAIN_CAPTION = "Rowcaster - Outgoing Mail";
constexpr const char* QUERY_CAPTION = "Build Outgoing E-Mail Query";
constexpr const char* FIELDS_CAPTION = "Additional Mail Message Fields";
constexpr const char* OPEN_CAPTION = "Open";
constexpr int WAIT_MS = 10000;

// A watchdog for the test and the headless front-end, quiet, answering boxes
// with their default button; checks that the test left no window behind.
class UiSession {
public:
    explicit UiSession(int seconds = 60);
    ~UiSession();

private:
    std::unique_ptr<Watchdog> watchdog;
};

std::string textOf(HWND control);
// Chooses a file in the open-file dialog the last click opened.
bool chooseInOpenDialog(const std::string& path);

// The query builder, opened modally on a thread of its own with no owner.
// The test's thread plays the user. environmentHandle and connectionHandle
// must be open.
class QueryDialog {
public:
    QueryDialog();
    ~QueryDialog();

    HWND item(int id) const { return GetDlgItem(dialog, id); }
    // Waits for the dialog to end; its result, or -2 when it did not end.
    INT_PTR result(int timeoutMs = WAIT_MS);
    bool ended() const;

    HWND dialog = nullptr;

private:
    // The dialog's end is no change on screen: whoever waits for it is told.
    mutable std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    INT_PTR answer = -2;
    UiThread ui;
};

// The outgoing program as its entry routine runs it, on a thread of its own;
// the hive is a private one, created empty on first use.
class OutgoingProgram {
public:
    OutgoingProgram();
    ~OutgoingProgram();

    HWND item(int id) const { return GetDlgItem(window, id); }
    // Closes the main window as a person does and answers the save question No.
    void close();
    // Waits for the program to end after something else closed its window.
    void join();

    HWND window = nullptr;

private:
    std::thread thread;
};
