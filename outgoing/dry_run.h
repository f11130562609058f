#pragma once
// A dry run: the mail merge job runs as it always does, but its SMTP
// connection leads to a stand-in on a local socket pair instead of a server.
// The stand-in accepts every step and writes every byte the client sends to
// a listing: the commands with the recipients, and the message as it would
// go on the wire. Nothing leaves the machine.
#include "platform/net/net.h"

#include <cstdio>

// While set, Connect makes dry runs that write their listing here.
extern FILE* dryRunListing;

// Opens the job's end of the pair in *connection, with the stand-in's
// greeting waiting, and starts the stand-in. 1 on success; 0 after the
// failure was reported.
int openDryRunConnection(SOCKET* connection);

// Waits until the stand-in has seen its connection closed and flushed the
// listing. Returns at once when no dry run was started.
void finishDryRun();
