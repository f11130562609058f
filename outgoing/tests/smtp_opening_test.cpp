// The extended SMTP opening against a scripted server, for what real servers
// will not do: the whole transcript of each fault (so nothing went out in
// clear that should not have), what the person is told, and the trace of a
// sign-on with its credentials hidden.
#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/test_hooks.h"
#include "common/secure_channel.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_client.h"
#include "outgoing/smtp_opening.h"
#include "tests/fixtures/fake_server.h"
#include "tests/fixtures/test_pki.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The mail security record, as the settings would leave it.
struct Choices {
    // The defaults stand for no TLS and no sign-on. Cases fill the fields in this order and may
    // stop early: {"STARTTLS", "plain"} leaves the token command at its default.
    const char* security = "None";
    const char* method = "none";
    const char* tokenCommand = "";
};

// Writes every setting it handles on each call, so nothing of an earlier case's choices is left.
// User, password and CA file are filled in even when no sign-on or TLS is chosen.
void choose(const Choices& c)
{
    // snprintf cuts a text that is too long for its array and still ends it with a zero.
    snprintf(connectionSecurity, sizeof connectionSecurity, "%s", c.security);
    snprintf(signOnMethod, sizeof signOnMethod, "%s", c.method);
    snprintf(oauthTokenCommand, sizeof oauthTokenCommand, "%s", c.tokenCommand);
    snprintf(caFile, sizeof caFile, "%s", testPki().caFile.c_str());
    snprintf(signOnUser, sizeof signOnUser, "rowcaster");
    // The tests below search the trace for this password and spell out its encoded forms, so a
    // change here has to be made there as well.
    snprintf(signOnPassword, sizeof signOnPassword, "smtp-Secret");
}

// These texts serve both as server script and as expected transcript. The line breaks belong to
// them, since transcripts are compared byte for byte.
const std::string GREETING = "220 fake ESMTP\r\n";
const std::string EHLO = "EHLO Rowcaster\r\n";
const std::string STARTTLS = "STARTTLS\r\n";
const std::string QUIT = "QUIT\r\n";
// No AUTH is offered here, so after a handshake the mechanisms can come only from the reply to the
// second EHLO.
const std::string OFFERS_TLS = "250-fake\r\n250-PIPELINING\r\n250 STARTTLS\r\n";
// AUTH stands on a continuation line, so it is found only if the whole reply is read for keywords
// and not just its last line.
const std::string OFFERS_AUTH = "250-fake\r\n250-AUTH PLAIN LOGIN XOAUTH2\r\n250 8BITMIME\r\n";

// Greeting, EHLO offering STARTTLS, STARTTLS accepted, the handshake with the
// server's good certificate: what every case after the handshake starts with.
std::vector<FakeStep> secured()
{
    // Stops right after the handshake. The caller adds the second EHLO, because the client asks
    // for the server's offers anew once the connection is encrypted.
    return {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_TLS), expectText(STARTTLS),
            sendBytes("220 2.0.0 Ready to start TLS\r\n"), startTls(testPki().serverCert, testPki().serverKey)};
}

class SmtpOpening : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetReplyReader();
        setReplyTimeoutForTests(1);
        strcpy(returnAddress, "news@example.org");
        strcpy(smtpServerName, "localhost");
    }
    void TearDown() override
    {
        resetTestHooks();
        // The settings are global, so without this a case's TLS and sign-on choices would outlive
        // the test.
        choose(Choices{});
        // Has to follow choose(), which puts the test CA file back into the settings.
        caFile[0] = '\0';
    }
};

}

TEST(EhloReply, KeywordsAreReadIntoTheCapabilityRecord)
{
    resetSmtpCapabilities();
    // The lower-case "pipelining" and "login" show that keywords are matched without regard to
    // case, and a keyword the record has no field for is passed over.
    for (const char* line : {"250-STARTTLS", "250-pipelining", "250-SIZE 10240000", "250-8BITMIME",
                             "250-AUTH=LOGIN", "250-AUTH PLAIN login CRAM-MD5", "250-ENHANCEDSTATUSCODES",
                             "250 STARTTLSX"})
        takeEhloLine(line);
    const SmtpCapabilities& offered = smtpCapabilities();
    EXPECT_TRUE(offered.startTls);
    EXPECT_TRUE(offered.pipelining);
    EXPECT_TRUE(offered.eightBitMime);
    EXPECT_EQ(offered.sizeLimit, 10240000);
    // Mechanisms gather over several lines, in upper case and without repeats: "AUTH=LOGIN" gives
    // LOGIN, then the next line adds PLAIN, skips login as already listed, and adds CRAM-MD5.
    EXPECT_EQ(offered.authMechanisms, (std::vector<std::string>{"LOGIN", "PLAIN", "CRAM-MD5"}));

    // Lines only add to the record, so without this reset the offers of the first reply would
    // still stand. The checks below show that they are gone.
    resetSmtpCapabilities();
    takeEhloLine("250 SIZE");
    // SIZE without a number is accepted and gives 0, which therefore means no stated limit and not
    // room for nothing.
    EXPECT_EQ(smtpCapabilities().sizeLimit, 0);
    EXPECT_FALSE(smtpCapabilities().startTls);
    EXPECT_TRUE(smtpCapabilities().authMechanisms.empty());
}

// Each fault ends the opening with the reason shown, the connection closed,
// and exactly the transcript given: no credential, and nothing in clear that
// TLS was chosen for.
TEST_F(SmtpOpening, AFaultEndsTheSessionBeforeAnythingGoesOutInClear)
{
    // The faults part in two ways. When STARTTLS itself fails, the connection is dropped without a
    // further command. When the sign-on cannot go ahead, the client still says QUIT and the server
    // answers 221. In the pipelined case the lines behind the 220 arrived unencrypted, so they
    // must not be taken for the answer to the second EHLO, and the session ends before one is
    // sent.
    struct Case {
        const char* name;
        Choices choices;
        std::vector<FakeStep> steps;
        std::string transcript;  // what reached the server, decrypted after a handshake
        std::string said;        // in the error box and on the status line
    } cases[] = {
        {"STARTTLS not offered", {"STARTTLS", "plain"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes("250-fake\r\n250 AUTH PLAIN\r\n"), silence()},
         EHLO, "No secure connection to the SMTP server: the server does not offer STARTTLS"},
        {"STARTTLS refused", {"STARTTLS", "plain"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_TLS), expectText(STARTTLS),
          sendBytes("454 4.7.0 TLS not available\r\n"), silence()},
         EHLO + STARTTLS, "the server refused STARTTLS: 454 4.7.0 TLS not available"},
        {"a reply pipelined after 220", {"STARTTLS", "plain"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_TLS), expectText(STARTTLS),
          sendBytes("220 2.0.0 Ready to start TLS\r\n250-injected\r\n250 AUTH PLAIN\r\n"), silence()},
         EHLO + STARTTLS, ""},
        {"a stalled handshake", {"STARTTLS", "plain"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_TLS), expectText(STARTTLS),
          sendBytes("220 2.0.0 Ready to start TLS\r\n"), silence()},
         EHLO + STARTTLS, ""},
        {"a certificate for another name", {"STARTTLS", "plain"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_TLS), expectText(STARTTLS),
          sendBytes("220 2.0.0 Ready to start TLS\r\n"), startTls(testPki().otherNameCert, testPki().otherNameKey),
          silence()},
         EHLO + STARTTLS, "hostname mismatch"},
        {"EHLO refused when a sign-on was chosen", {"None", "cram-md5"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes("502 5.5.2 Error: command not recognized\r\n"),
          expectText(QUIT), sendBytes("221 Bye\r\n")},
         EHLO + QUIT, "the server refused EHLO, so it offers no AUTH: 502 5.5.2 Error: command not recognized"},
        {"a password mechanism that shows the password, without TLS", {"None", "plain"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_AUTH), expectText(QUIT), sendBytes("221 Bye\r\n")},
         EHLO + QUIT, "the server offers no safe way to send a password on an unencrypted connection"},
        {"a mechanism the server does not offer", {"None", "cram-md5"},
         {sendBytes(GREETING), expectText(EHLO), sendBytes(OFFERS_AUTH), expectText(QUIT), sendBytes("221 Bye\r\n")},
         EHLO + QUIT, "the server does not offer CRAM-MD5 (it offers PLAIN LOGIN XOAUTH2)"},
        {"no AUTH after STARTTLS", {"STARTTLS", "auto"},
         script({secured(), {expectText(EHLO), sendBytes("250-fake\r\n250 8BITMIME\r\n"), expectText(QUIT),
                             sendBytes("221 Bye\r\n")}}),
         EHLO + STARTTLS + EHLO + QUIT, "the server offers no sign-on (no AUTH in its reply to EHLO)"},
        {"a failing token command", {"STARTTLS", "xoauth2", "echo rowcaster-token >&2; exit 3"},
         script({secured(), {expectText(EHLO), sendBytes(OFFERS_AUTH), expectText(QUIT), sendBytes("221 Bye\r\n")}}),
         EHLO + STARTTLS + EHLO + QUIT, "the OAuth token command failed with exit status 3"},
        {"a token command that prints nothing", {"STARTTLS", "auto", "true"},
         script({secured(), {expectText(EHLO), sendBytes(OFFERS_AUTH), expectText(QUIT), sendBytes("221 Bye\r\n")}}),
         EHLO + STARTTLS + EHLO + QUIT, "the OAuth token command printed no token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetReplyReader();
        choose(c.choices);
        FakeServer server(c.steps);
        SOCKET s = server.connectClient();
        RecordingSink sink;
        TraceCapture trace;
        // Any result but 0 will do, since the faults arise at different points of the opening.
        EXPECT_NE(SEND_SMTP_MSG_HDR(s), 0);
        // A stalled handshake leaves the client's hello in the recording: a
        // TLS record, no command.
        std::string transcript = server.transcript(10000);
        // 0x16 is the first byte of a TLS handshake record. Only what starts with it right after
        // the expected text is cut off, so a command sent in clear at that point would still fail
        // the comparison.
        if (transcript.size() > c.transcript.size() && transcript[c.transcript.size()] == '\x16')
            transcript.resize(c.transcript.size());
        EXPECT_EQ(transcript, c.transcript);
        std::vector<ReportEvent> boxes = sink.boxes();
        // Stops the test if there is not exactly one box, because boxes[0] is read next.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(c.said), std::string::npos) << boxes[0].text;
        EXPECT_FALSE(sink.statuses().empty());
        EXPECT_FALSE(trace.contains("smtp-Secret"));
        // The failing token command writes this word to its error output, so neither the trace nor
        // the box may pass that output on.
        EXPECT_FALSE(trace.contains("rowcaster-token"));
        EXPECT_FALSE(boxes[0].text.find("rowcaster-token") != std::string::npos);
    }
}

// The sign-on's lines go out whole, and the trace shows them with their
// credentials replaced: the initial response of PLAIN, LOGIN's answers.
TEST_F(SmtpOpening, ASignOnIsTracedWithItsCredentialsHidden)
{
    const std::string plainResponse = "AHCmo7Kkb6OpakKqhALuNMVlS1RowO==";  // "\0rowcaster\0smtp-Secret"
    // The client's lines in exchange are not checked as they arrive; sent holds what they must
    // have been, and the transcript comparison settles it. In traced, a command keeps its name and
    // loses only the credential, while an answer to LOGIN is hidden whole.
    struct Case {
        const char* method;
        std::vector<FakeStep> exchange;
        std::string sent;
        std::vector<std::string> traced;
    } cases[] = {
        {"plain", {expectLine(), sendBytes("235 2.7.0 Authentication successful\r\n")},
         "AUTH PLAIN " + plainResponse + "\r\n", {"AUTH PLAIN <hidden>\r\n\n"}},
        {"login",
         {expectLine(), sendBytes("334 VXNlcm5hbWU6\r\n"), expectLine(), sendBytes("334 UGFzc3dvcmQ6\r\n"),
          expectLine(), sendBytes("235 2.7.0 Authentication successful\r\n")},
         "AUTH LOGIN\r\ncm93Y2FzdGVy\r\nc210cC1TZWNyZXQ=\r\n", {"AUTH LOGIN\r\n\n", "<hidden>\r\n\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        resetReplyReader();
        choose({"STARTTLS", c.method});
        // The parts follow the session: handshake, second EHLO, sign-on, sender. MAIL FROM comes
        // straight after the 235, with no third EHLO between them.
        FakeServer server(script({secured(), {expectText(EHLO), sendBytes(OFFERS_AUTH)}, c.exchange,
                                  {expectText("MAIL FROM:<news@example.org>\r\n"), sendBytes("250 2.1.0 Ok\r\n")}}));
        SOCKET s = server.connectClient();
        RecordingSink sink;
        TraceCapture trace;
        ASSERT_EQ(SEND_SMTP_MSG_HDR(s), 0);
        EXPECT_EQ(lastSmtpReplyCode(), 250);
        EXPECT_TRUE(sink.boxes().empty());
        closeServerConnection(&s);
        // The sender line has no blank after the colon here, unlike the session that opens with
        // plain HELO from the start.
        EXPECT_EQ(server.transcript(10000), EHLO + STARTTLS + EHLO + c.sent + "MAIL FROM:<news@example.org>\r\n");
        for (const std::string& piece : c.traced)
            EXPECT_TRUE(trace.contains(piece)) << trace.text();
        EXPECT_FALSE(trace.contains("smtp-Secret"));
        // The encoded forms give the password away as surely as the clear text, so looking for
        // "smtp-Secret" alone would not be enough.
        EXPECT_FALSE(trace.contains(plainResponse));
        EXPECT_FALSE(trace.contains("c210cC1TZWNyZXQ="));
    }
}

// Under implicit TLS nothing chosen needs an extension: a server that
// refuses EHLO is greeted with HELO, and the sender still goes in RFC 5321 form.
TEST_F(SmtpOpening, HeloServesWhenEhloIsRefusedAndNothingNeedsAnExtension)
{
    choose({"TLS", "none"});
    // The handshake comes before the greeting, so all of the SMTP talk is encrypted and no
    // STARTTLS appears in the transcript.
    FakeServer server({startTls(testPki().serverCert, testPki().serverKey), sendBytes(GREETING), expectText(EHLO),
                       sendBytes("500 5.5.1 unrecognized\r\n"), expectText("HELO Rowcaster\r\n"),
                       sendBytes("250 fake\r\n"), expectText("MAIL FROM:<news@example.org>\r\n"),
                       sendBytes("250 Ok\r\n")});
    SOCKET s = server.connectClient();
    RecordingSink sink;
    // Has to be done before the header step, which begins by reading a greeting that the server
    // sends only inside TLS. Success is 1 here but 0 from SEND_SMTP_MSG_HDR.
    ASSERT_EQ(secureConnection(&s, "127.0.0.1"), 1);
    ASSERT_EQ(SEND_SMTP_MSG_HDR(s), 0);
    EXPECT_EQ(lastSmtpReplyCode(), 250);
    closeServerConnection(&s);
    EXPECT_EQ(server.transcript(10000), EHLO + "HELO Rowcaster\r\n" + "MAIL FROM:<news@example.org>\r\n");
    // The refused EHLO is not reported, whereas with a sign-on chosen the same kind of refusal
    // ends in a box and QUIT.
    EXPECT_TRUE(sink.boxes().empty());
}
