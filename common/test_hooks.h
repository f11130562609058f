#pragma once
// The settings only tests change, named set...ForTests, each holding the
// product's value until a test sets it. A test that sets one calls
// resetTestHooks() when it ends.
#include "platform/ui/ui_types.h"

// The reply reader's wait in seconds; 0 keeps REPLY_TIMEOUT_SECONDS.
void setReplyTimeoutForTests(int seconds);
int replyTimeoutForTests();

// The session deadline's opening and per-exchange allowance in seconds; 0
// keeps SESSION_OPENING_SECONDS and SESSION_SECONDS_PER_EXCHANGE.
void setSessionAllowanceForTests(int seconds);
int sessionAllowanceForTests();

// The length of an interval minute of incoming's AutoCheck in milliseconds;
// 0 keeps a real minute.
void setAutoCheckMinuteForTests(UINT milliseconds);
UINT autoCheckMinuteForTests();

// Every hook back to the product's value; the server port override as well,
// which is the command line's --port but which tests set too.
void resetTestHooks();
