#pragma once
// The query builder BUILDQUERY, in which one mailing is put together: the
// table, the address column, the subject, the return address and the
// message, typed in or loaded from a file. It runs modally on the
// connection thread, which has connected to the data source and to the SMTP
// server; its Ok fills outgoingQuery and returnAddress and starts the mail
// merge job on a thread of its own.
#include "outgoing/mail_merge_job.h"
#include "outgoing/outgoing_settings.h"
#include "platform/ui/ui_types.h"

constexpr int IDC_TABLE_LIST = 1015;
constexpr int IDC_ADDRESS_COLUMN = 1020;
constexpr int IDC_SUBJECT = 1021;
constexpr int IDC_RETURN_ADDRESS = 1022;
constexpr int IDC_FILE_RADIO = 1023;
constexpr int IDC_CHOOSE_FILE = 1024;
constexpr int IDC_MESSAGE_RADIO = 1025;
constexpr int IDC_MESSAGE_BOX = 1026;
constexpr int IDC_MORE_FIELDS = 1027;

// The fields take as many characters as their holders' capacities; Ok keeps
// one fewer, the holder's terminator taking the last byte.
constexpr int SUBJECT_FIELD_LIMIT = SUBJECT_TEXT_CAPACITY;
constexpr int RETURN_ADDRESS_FIELD_LIMIT = RETURN_ADDRESS_CAPACITY;
constexpr int ADDRESS_COLUMN_FIELD_LIMIT = ADDRESS_COLUMN_CAPACITY;
// A table name is copied here to list its columns; longer names list none.
constexpr int TABLE_SCRATCH_CAPACITY = 128;
// The open-file dialog's full path and file name.
constexpr int FILE_NAME_CAPACITY = 256;
// The catalogue readers fetch names and types into texts of this size.
constexpr int CATALOG_TEXT_CAPACITY = 256;
constexpr int MESSAGE_FONT_POINTS = 10;
constexpr const char* MESSAGE_FONT_FACE = "Courier New";
// The table type the table list leaves out, compared with case.
constexpr const char* SYSTEM_TABLE_TYPE = "SYSTEM TABLE";

// Closing the program while the query builder is open cancels it, as its
// Cancel button does; nothing when it is not open. Any thread.
void cancelOpenQuery();

// Set when the selected table's columns are listed and one is selected.
extern int addressColumnChosen;
// The message box's fixed-pitch font, alive while the dialog is open.
extern HFONT messageFont;

// Adds the name of every table of the data source, except system tables, to
// the list box (which sorts them); returns the number added. A failing
// catalogue call lists nothing and reports nothing.
int listTables(HWND list);
// Adds the name of every column of the table to the combo box (which sorts
// them); returns the number added.
int listColumns(HWND combo, const char* tableName);

// Ends with 1 after Ok (the job was started, or its start failed and was
// reported), 0 after Cancel.
extern "C" INT_PTR QueryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
