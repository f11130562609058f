#pragma once
// The connection thread Connect starts: it connects to the data source and
// to the SMTP server, then runs the query builder on its own thread. The
// builder's Ok hands both connections to the mail merge job; after Cancel
// this thread releases them itself. Its last act is WM_USER+2.
#include "platform/ui/ui_types.h"

// Posted by the connection thread to the main window as its last act.
constexpr UINT WM_CONNECTIONS_ENDED = WM_USER + 2;

// Set when the connection thread has handed both connections to a started
// mail merge job, which re-enables the main window when it ends; cleared by
// Connect.
extern int mailJobHandedOver;

// The thread routine: no argument, exit code 0.
unsigned startConnectionsThread(void* unused);
