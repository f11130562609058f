#pragma once
// The outgoing program's mail settings that the mail merge job reads:
// process-wide strings that mirror the main window's fields and the stored
// configuration. Capacities count the terminator.

constexpr int RETURN_ADDRESS_CAPACITY = 48;
constexpr int SENDERS_NAME_CAPACITY = 32;

extern char returnAddress[RETURN_ADDRESS_CAPACITY];
extern char sendersName[SENDERS_NAME_CAPACITY];
