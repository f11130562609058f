#pragma once
// The incoming program's POP3 settings: process-wide strings that mirror the
// main window's fields and the stored configuration. Capacities count the
// terminator.

constexpr int POP_SERVER_NAME_CAPACITY = 48;
constexpr int POP_SERVER_USER_ID_CAPACITY = 32;
constexpr int POP_SERVER_PASSWORD_CAPACITY = 32;

extern char popServerName[POP_SERVER_NAME_CAPACITY];
extern char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
extern char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];
