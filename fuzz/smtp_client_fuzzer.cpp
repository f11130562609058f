// The SMTP steps of one mailing against a server that sends the fuzzer's
// bytes: greeting, HELO, MAIL FROM, a few RCPT TO, DATA, the end of data and
// QUIT. Each reply, continuation lines included, the reply code and line the
// client keeps, and the commands sent are checked against the line rules.
//
// Input: one byte of chunk size (0: all at once), one byte whose low two bits
// give the number of recipients, then what the server sends.
#include "common/reply_reader.h"
#include "fuzz/fuzz_support.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_client.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t MAX_SCRIPT = 16384;
constexpr const char* RETURN_ADDRESS = "sender@example.com";

// The model's reply: its lines up to one that is not a continuation line;
// nullopt when the bytes end first.
std::optional<std::string> modelReply(fuzz::LineModel& model)
{
    for (;;) {
        std::optional<std::string> line = model.next(SMTP_BUFFER_CAPACITY);
        if (!line)
            return std::nullopt;
        std::string text = fuzz::LineModel::asText(*line);
        if (!(text.size() >= 4 && text[3] == '-'))
            return text;
    }
}

int modelCode(const std::string& line)
{
    if (line.size() < 3 || !isdigit(static_cast<unsigned char>(line[0])) ||
        !isdigit(static_cast<unsigned char>(line[1])) || !isdigit(static_cast<unsigned char>(line[2])))
        return 0;
    return std::stoi(line.substr(0, 3));
}

// Checks one step's outcome; false when the step has closed the connection.
bool step(fuzz::ScriptedServer& server, fuzz::LineModel& model, int replies, int result, const char* name)
{
    std::optional<std::string> reply;
    for (int i = 0; i < replies; ++i)
        if (!(reply = modelReply(model)))
            break;
    if (!reply) {
        FUZZ_CHECK(result == READ_SOCKET_ERROR, "%s gave %d after the bytes ended", name, result);
        FUZZ_CHECK(lastSmtpReplyCode() == 0, "%s kept a reply code of a reply never completed", name);
        server.connectionClosed();
        return false;
    }
    FUZZ_CHECK(result == 0, "%s gave %d for a complete reply", name, result);
    FUZZ_CHECK(lastSmtpReplyCode() == modelCode(*reply), "%s kept code %d, the reply says %d", name,
               lastSmtpReplyCode(), modelCode(*reply));
    FUZZ_CHECK(*reply == lastSmtpReply(), "%s kept another last line than the reply's", name);
    return true;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    strcpy(returnAddress, RETURN_ADDRESS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size - 2 > MAX_SCRIPT)
        return -1;
    const int recipients = data[1] & 3;
    const uint8_t* script = data + 2;
    const size_t scriptSize = size - 2;

    resetReplyReader();
    fuzz::ScriptedServer server(script, scriptSize, data[0]);
    fuzz::LineModel model(script, scriptSize);
    const SOCKET connection = server.connection();
    std::string commands;

    // Greeting, HELO and MAIL FROM: the reply kept is MAIL FROM's.
    commands += "HELO " + std::string(SMTP_HELO_ARGUMENT) + "\r\nMAIL FROM: <" + RETURN_ADDRESS + ">\r\n";
    bool open = step(server, model, 3, SEND_SMTP_MSG_HDR(connection), "the header steps");
    if (!open) {
        // Sent only as far as the replies went.
        std::string sent = server.received();
        FUZZ_CHECK(commands.rfind(sent, 0) == 0, "the header steps sent \"%s\"", sent.c_str());
        return 0;
    }
    for (int i = 0; open && i < recipients; ++i) {
        std::string address = "r" + std::to_string(i) + "@example.com";
        commands += "RCPT TO:<" + address + ">\r\n";
        open = step(server, model, 1, ADD_SMTP_RCPNT(connection, address.c_str()), "RCPT TO");
    }
    if (open) {
        commands += "DATA\r\n";
        open = step(server, model, 1, START_SMTP_MSG(connection), "DATA");
    }
    if (open) {
        commands += "\r\n.\r\n";
        open = step(server, model, 1, END_SMTP_MSG(connection), "the end of data");
    }
    if (open) {
        commands += "QUIT\r\n";
        step(server, model, 1, SEND_SMTP_QUIT(connection), "QUIT");
    }
    FUZZ_CHECK(server.received() == commands, "the commands sent differ from the steps taken");
    return 0;
}
