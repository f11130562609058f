#pragma once
// One mailbox session (POP3 or IMAP) against a scripted server, checked
// whole: its result, the connection closed, everything it sent, and
// everything it showed after the two contact statuses.
#include "common/server_connection.h"
#include "incoming/pop3_session.h"
#include "tests/fixtures/fake_server.h"
#include "tests/support/recording_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What a session that reached its server shows: the two contact statuses, then `shown`.
inline std::vector<ReportEvent> contactedThen(const std::vector<ReportEvent>& shown)
{
    std::vector<ReportEvent> events = {statusEvent("Trying to contact host..."),
                                       statusEvent("Host contacted; signing on...")};
    events.insert(events.end(), shown.begin(), shown.end());
    return events;
}

inline void expectScriptedSession(int (*session)(const char*, SOCKET*), const std::vector<FakeStep>& steps,
                                  int result, const std::string& transcript, const std::vector<ReportEvent>& shown)
{
    FakeServer server(steps);
    setServerPortOverride(server.port());
    RecordingSink sink;
    EXPECT_EQ(session(popServerName, &sessionSocket), result);
    EXPECT_EQ(sessionSocket, INVALID_SOCKET);
    // The transcript ends only once the session has closed its side.
    EXPECT_EQ(server.transcript(), transcript);
    EXPECT_EQ(sink.events(), contactedThen(shown));
}
