/*
 * Lets the user compose a mailing: pick a table and its address column from the data source, type
 * a message or load it from a file, and start the mail worker. Choosing a table fills the column
 * list and sets addressColumnChosen, which together with a non-empty message box makes Ok usable.
 * A loaded file goes into the same message box, so Ok reads one source in both modes. Ok copies
 * the fields into outgoingQuery and returnAddress before the worker starts. The catalogue queries
 * use the shared connection, which has to be open before the dialog is.
 */
#include "outgoing/query_builder.h"

#include "common/app_frame.h"
#include "common/odbc_access.h"
#include "common/report.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "outgoing/more_fields_dialog.h"
#include "platform/ui/ui.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int addressColumnChosen = 0;
HFONT messageFont = nullptr;

namespace {

char tableScratch[TABLE_SCRATCH_CAPACITY];
char fileName[FILE_NAME_CAPACITY];
char fileTitle[FILE_NAME_CAPACITY];

HWND item(HWND dialog, int id)
{
    return GetDlgItem(dialog, id);
}

// Ok is usable exactly when an address column is chosen and there is a message.
void applyOkRule(HWND dialog)
{
    bool ready = addressColumnChosen && GetWindowTextLength(item(dialog, IDC_MESSAGE_BOX)) > 0;
    EnableWindow(item(dialog, IDOK), ready ? TRUE : FALSE);
}

void createMessageFont(HWND dialog)
{
    HDC screen = GetDC(dialog);
    // A negative height asks for the size of the characters without the cell's internal leading; 9
    // points at 96 dots per inch, for example, give -12.
    int height = -MulDiv(MESSAGE_FONT_POINTS, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(dialog, screen);
    messageFont = CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, MESSAGE_FONT_FACE);
    SendDlgItemMessage(dialog, IDC_MESSAGE_BOX, WM_SETFONT, reinterpret_cast<WPARAM>(messageFont), TRUE);
}

// The open query builder, for a program that is closing.
std::atomic<HWND> openQueryDialog{nullptr};

// Ok and Cancel both end the dialog here. The handle is cleared first so that cancelOpenQuery
// posts nothing more to a dialog that is ending.
void endQuery(HWND dialog, INT_PTR result)
{
    openQueryDialog = nullptr;
    DeleteObject(messageFont);
    messageFont = nullptr;
    EndDialog(dialog, result);
}

void openQuery(HWND dialog)
{
    addressColumnChosen = 0;
    createMessageFont(dialog);
    SendDlgItemMessage(dialog, IDC_SUBJECT, EM_LIMITTEXT, SUBJECT_FIELD_LIMIT, 0);
    SendDlgItemMessage(dialog, IDC_RETURN_ADDRESS, EM_LIMITTEXT, RETURN_ADDRESS_FIELD_LIMIT, 0);
    SendDlgItemMessage(dialog, IDC_ADDRESS_COLUMN, CB_LIMITTEXT, ADDRESS_COLUMN_FIELD_LIMIT, 0);
    SetDlgItemText(dialog, IDC_RETURN_ADDRESS, returnAddress);
    if (listTables(item(dialog, IDC_TABLE_LIST)) > 0) {
        SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        EnableWindow(item(dialog, IDC_MESSAGE_BOX), FALSE);
        CheckDlgButton(dialog, IDC_FILE_RADIO, BST_CHECKED);
    }
}

void tableSelected(HWND dialog)
{
    // Ok is disabled first because each early return below leaves the dialog without a chosen
    // column.
    EnableWindow(item(dialog, IDOK), FALSE);
    SendDlgItemMessage(dialog, IDC_ADDRESS_COLUMN, CB_RESETCONTENT, 0, 0);
    // With the combo box emptied no column is chosen, also when the new
    // table lists none: typing a message must not make Ok usable then.
    addressColumnChosen = 0;
    LRESULT selected = SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR)
        return;
    LRESULT length = SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0);
    // LB_GETTEXT copies without knowing the buffer's size, so the length plus the terminator is
    // checked before it.
    if (length < 0 || length + 1 > TABLE_SCRATCH_CAPACITY)
        return;
    SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_GETTEXT, static_cast<WPARAM>(selected),
                       reinterpret_cast<LPARAM>(tableScratch));
    if (listColumns(item(dialog, IDC_ADDRESS_COLUMN), tableScratch) == 0)
        return;
    // The first column is preselected, so a table with columns needs no further choice.
    if (SendDlgItemMessage(dialog, IDC_ADDRESS_COLUMN, CB_SETCURSEL, 0, 0) == CB_ERR)
        return;
    addressColumnChosen = 1;
    if (GetWindowTextLength(item(dialog, IDC_MESSAGE_BOX)) > 0)
        EnableWindow(item(dialog, IDOK), TRUE);
}

// Only the check marks and the enabled state change; text already in the box stays when the mode
// is switched.
void chooseFileMode(HWND dialog, bool file)
{
    CheckDlgButton(dialog, IDC_FILE_RADIO, file ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MESSAGE_RADIO, file ? BST_UNCHECKED : BST_CHECKED);
    EnableWindow(item(dialog, IDC_CHOOSE_FILE), file ? TRUE : FALSE);
    EnableWindow(item(dialog, IDC_MESSAGE_BOX), file ? FALSE : TRUE);
}

// The message box, like everything typed into it, ends its lines with CR LF,
// and the job sends a CR as the line end and drops a LF. A text file written
// here ends its lines with a bare LF, so each of those becomes CR LF as the
// file is loaded: the box shows the lines, and the recipients get them.
char* withCrLfLineEnds(const char* text)
{
    size_t bareLineFeeds = 0;
    for (const char* p = text; *p; ++p)
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            ++bareLineFeeds;
    // For "a\nb\r\nc" the length is 6 and one line feed is bare, so 8 bytes are taken: seven
    // characters and the terminator.
    char* converted = static_cast<char*>(malloc(strlen(text) + bareLineFeeds + 1));
    if (!converted)
        return nullptr;
    char* to = converted;
    // Uses the same test as the count above, on the source text; if the two differed, the writes
    // could pass the end of the buffer. The start of the text is tested first because a line feed
    // there has nothing before it.
    for (const char* p = text; *p; ++p) {
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            *to++ = '\r';
        *to++ = *p;
    }
    *to = '\0';
    return converted;
}

// Loads the chosen file into the message box; the box keeps its text when
// the file cannot be opened or no memory can be had for it.
void loadMessageFile(HWND dialog)
{
    // Binary mode keeps the bytes as they are, so the length from ftell counts the same bytes that
    // fread delivers.
    FILE* file = fopen(fileName, "rb");
    if (!file)
        return;
    SetDlgItemText(dialog, IDC_FILE_RADIO, fileName);
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* text = length >= 0 ? static_cast<char*>(malloc(static_cast<size_t>(length) + 1)) : nullptr;
    if (!text) {
        fclose(file);
        return;
    }
    size_t read = fread(text, 1, static_cast<size_t>(length), file);
    // The terminator goes after what was actually read, so a short read leaves no uninitialised
    // bytes in the text.
    text[read] = '\0';
    fclose(file);
    // A zero byte in the file ends the text there.
    char* lines = withCrLfLineEnds(text);
    free(text);
    if (!lines)
        return;
    SetDlgItemText(dialog, IDC_MESSAGE_BOX, lines);
    free(lines);
}

void chooseMessageFile(HWND dialog)
{
    fileName[0] = '\0';
    fileTitle[0] = '\0';
    OPENFILENAME request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog;
    request.lpstrFilter = "All Files\0*.*\0";
    request.nFilterIndex = 1;
    request.lpstrFile = fileName;
    request.nMaxFile = sizeof fileName;
    request.lpstrFileTitle = fileTitle;
    request.nMaxFileTitle = sizeof fileTitle;
    request.Flags = OFN_LONGNAMES | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (GetOpenFileName(&request))
        loadMessageFile(dialog);
    // Checked here directly, also after a Cancel, so Ok's state does not depend on the box
    // reporting the new text; an empty file disables it.
    applyOkRule(dialog);
}

// A result of 0, as from Cancel, empties sendersName, even a name that came from the settings. The
// date written when the dialog opened stays.
void moreMessageFields(HWND dialog)
{
    if (DialogBox(instanceHandle, "ADDITIONALFIELDS", dialog, MoreInfoProc) == 0)
        sendersName[0] = '\0';
}

// Stores the mailing and starts the job; stays in the dialog when the
// message cannot be had or the table's name does not fit its holder.
void confirmQuery(HWND dialog)
{
    GetDlgItemText(dialog, IDC_SUBJECT, outgoingQuery.subjectText, SUBJECT_TEXT_CAPACITY);
    GetDlgItemText(dialog, IDC_RETURN_ADDRESS, returnAddress, RETURN_ADDRESS_CAPACITY);
    GetDlgItemText(dialog, IDC_ADDRESS_COLUMN, outgoingQuery.addressColumn, ADDRESS_COLUMN_CAPACITY);

    // A text left by an earlier Ok that stayed in the dialog is no job's yet.
    free(outgoingQuery.messageText);
    int length = GetWindowTextLength(item(dialog, IDC_MESSAGE_BOX));
    // The free above takes whatever messageText holds, so code that takes this block over and
    // frees it has to leave null in its place.
    outgoingQuery.messageText = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!outgoingQuery.messageText) {
        trace("memory allocation fault.\n");
        return;
    }
    GetDlgItemText(dialog, IDC_MESSAGE_BOX, outgoingQuery.messageText, length + 1);

    LRESULT selected = SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR)
        return;
    LRESULT nameLength = SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0);
    if (nameLength < 0 || nameLength + 1 > TABLE_NAME_CAPACITY)
        return;
    SendDlgItemMessage(dialog, IDC_TABLE_LIST, LB_GETTEXT, static_cast<WPARAM>(selected),
                       reinterpret_cast<LPARAM>(outgoingQuery.tableName));

    // The table's name is the last part stored, so the worker starts with outgoingQuery complete.
    if (startWorker(doMailThread, "doMailThread"))
        showStatus("Mail process started.");
    endQuery(dialog, 1);
}

void command(HWND dialog, int id, WORD code)
{
    switch (id) {
    case IDC_TABLE_LIST:
        if (code == LBN_SELCHANGE)
            tableSelected(dialog);
        break;
    case IDC_FILE_RADIO:
        if (code == BN_CLICKED)
            chooseFileMode(dialog, true);
        break;
    case IDC_MESSAGE_RADIO:
        if (code == BN_CLICKED)
            chooseFileMode(dialog, false);
        break;
    case IDC_MESSAGE_BOX:
        if (code == EN_CHANGE)
            applyOkRule(dialog);
        break;
    case IDC_CHOOSE_FILE:
        chooseMessageFile(dialog);
        break;
    case IDC_MORE_FIELDS:
        moreMessageFields(dialog);
        break;
    case IDOK:
        confirmQuery(dialog);
        break;
    case IDCANCEL:
        endQuery(dialog, 0);
        break;
    default:
        break;
    }
}

SQLCHAR* sqlText(char* text)
{
    return reinterpret_cast<SQLCHAR*>(text);
}

}

int listTables(HWND list)
{
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLAllocStmt(connectionHandle, &statement);
    int count = 0;
    if (SQLTables(statement, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) == SQL_SUCCESS) {
        char name[CATALOG_TEXT_CAPACITY];
        char type[CATALOG_TEXT_CAPACITY];
        // Columns 3 and 4 of an SQLTables result are the table's name and its type.
        SQLBindCol(statement, 3, SQL_C_CHAR, name, sizeof name, nullptr);
        SQLBindCol(statement, 4, SQL_C_CHAR, type, sizeof type, nullptr);
        while (SQLFetch(statement) == SQL_SUCCESS) {
            if (strcmp(type, SYSTEM_TABLE_TYPE) == 0)
                continue;
            SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
            ++count;
        }
    }
    // Ending the transaction keeps the catalogue query from holding one open on the shared
    // connection while the dialog waits for the user.
    SQLTransact(environmentHandle, connectionHandle, SQL_COMMIT);
    SQLFreeStmt(statement, SQL_DROP);
    return count;
}

int listColumns(HWND combo, const char* tableName)
{
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLAllocStmt(connectionHandle, &statement);
    int count = 0;
    // SQLColumns takes a writable SQLCHAR pointer, so the constant name is copied first; a longer
    // name is cut to the buffer.
    char table[TABLE_SCRATCH_CAPACITY];
    snprintf(table, sizeof table, "%s", tableName);
    if (SQLColumns(statement, nullptr, 0, nullptr, 0, sqlText(table), SQL_NTS, nullptr, 0) == SQL_SUCCESS) {
        char name[CATALOG_TEXT_CAPACITY];
        // Column 4 of an SQLColumns result is the column's name.
        SQLBindCol(statement, 4, SQL_C_CHAR, name, sizeof name, nullptr);
        while (SQLFetch(statement) == SQL_SUCCESS) {
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
            ++count;
        }
    }
    SQLTransact(environmentHandle, connectionHandle, SQL_COMMIT);
    SQLFreeStmt(statement, SQL_DROP);
    return count;
}

void cancelOpenQuery()
{
    // Posted, not called, so the cancel runs in the dialog's own message handling whichever thread
    // asks, and takes the same path as the Cancel button.
    if (HWND dialog = openQueryDialog)
        PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
}

extern "C" INT_PTR QueryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // Set before the lists are loaded, so a request to close that arrives meanwhile is queued
        // and handled afterwards.
        openQueryDialog = dialog;
        openQuery(dialog);
        return TRUE;
    case WM_COMMAND:
        command(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        return lightGreyColours(message, wParam);
    default:
        return FALSE;
    }
}
