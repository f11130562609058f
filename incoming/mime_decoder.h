#pragma once
// A small, lenient streaming decoder of a message's MIME structure (RFC 2045,
// RFC 2046), fed the lines of one message as the session delivers them. It
// finds the texts that may hold the form: the body itself, or in a
// multipart message every part but the alternative renderings of text
// (text/html and the like), which are read only when no other part held a
// form, the first of them alone. It undoes each text's quoted-printable or
// base64 transfer encoding and converts its charset to UTF-8 with iconv.
//
// The header lines are always left to the plain way of reading lines, and so
// is every line of a message that needs none of this (no multipart, no
// quoted-printable, a body in US-ASCII or UTF-8): it is read exactly as before.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Where the decoder's results go.
struct MimeSink {
    // One decoded text of a chosen body: a line of a quoted-printable or
    // unencoded body (soft line breaks joined), or the whole of a base64 body.
    // `cut` when the text passed the decoder's limit and is incomplete.
    // Answers whether the text was form data.
    bool (*decodedText)(std::string_view text, bool cut);
};

class MimeDecoder {
public:
    MimeDecoder();
    ~MimeDecoder();
    MimeDecoder(const MimeDecoder&) = delete;
    MimeDecoder& operator=(const MimeDecoder&) = delete;

    // Forgets everything of the message before.
    void reset();
    // One line of the message, without its line end. False when the line is
    // to be read the plain way, as it stands; true when the decoder has taken
    // it (and has handed on through `sink` whatever it yields).
    bool feedLine(std::string_view line, const MimeSink& sink);
    // The message has ended: hands on what is still held.
    void finish(const MimeSink& sink);

    // The longest text the decoder collects; beyond it a text is cut.
    static constexpr size_t MAX_TEXT = 4 * 32768;

private:
    struct Entity {
        std::string type = "text/plain";
        std::string boundary;
        std::string charset;
        std::string encoding;
    };
    enum class Stage { MessageHeader, PlainBody, DecodedBody };
    enum class PartState { Preamble, Header, Body, Epilogue };
    enum class Use { Emit, Fallback, Skip };
    struct Frame {
        std::string boundary;
        PartState state = PartState::Preamble;
        std::vector<std::string> header;
    };

    void endMessageHeader();
    void startBody(const Entity& entity, Use use);
    void bodyLine(std::string_view line, const MimeSink& sink);
    void multipartLine(std::string_view line, const MimeSink& sink);
    bool delimiter(std::string_view line, const MimeSink& sink);
    void startPart(Frame& frame);
    void endPart(const MimeSink& sink);
    void text(std::string& text, bool cut, const MimeSink& sink);
    void flushQuotedPrintable(const MimeSink& sink);
    bool openConverter(const std::string& charset);
    void closeConverter();
    std::string converted(const std::string& text);

    Stage stage = Stage::MessageHeader;
    // Copies of the message's Content-Type and Content-Transfer-Encoding
    // fields, with their continuation lines, read when the header ends.
    std::vector<std::string> heldFields;
    bool lastFieldHeld = false;

    // Body of the entity being decoded.
    std::string encoding;
    Use use = Use::Skip;
    bool converting = false;
    void* converter = nullptr;  // iconv_t
    std::string pending;  // a quoted-printable line broken softly, or a base64 body
    bool pendingCut = false;
    bool pendingOpen = false;

    std::vector<Frame> frames;
    bool formFound = false;
    bool fallbackTaken = false;
    std::vector<std::pair<std::string, bool>> fallback;
    size_t fallbackSize = 0;
};

// The MIME helpers, for the tests and the fuzzer. Undoes quoted-printable on
// one line, leniently: "=" and two hex digits (either case) is one byte, any
// other "=" stays. Returns whether the line ended in a soft line break.
bool decodeQuotedPrintableLine(std::string_view line, std::string& out);
