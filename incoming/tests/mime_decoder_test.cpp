/*
 * Feeds mail messages line by line through a MimeDecoder and compares two outcomes: the texts
 * handed to the sink's callback, and the lines for which feedLine() returned false. A helper runs
 * one message from its first line to finish() and returns both. The callback has no object to
 * write to, so texts pass through a vector at namespace scope that the helper empties before a
 * message and copies after it. One decoder serves the whole program run, so state left over from
 * one message would show in the next.
 */
#include "incoming/mime_decoder.h"
#include "tests/support/trace_capture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::vector<std::string> texts;

// The return value tells the decoder whether the text held a form, and the multipart/alternative
// cases depend on it: after "See the HTML part." gives false the HTML is delivered too, and after
// its ROWCASTERFORM=1 gives true the text/enriched part is not.
bool collect(std::string_view text, bool cut)
{
    texts.emplace_back(std::string(text) + (cut ? "<cut>" : ""));
    return text.find("ROWCASTERFORM") != std::string_view::npos;
}

struct Decoded {
    std::vector<std::string> texts;
    // The lines left to the plain way, in order.
    std::vector<std::string> plain;
};

Decoded decode(const std::vector<std::string>& lines)
{
    // Static, so a multipart level or soft line break still open at the end of one message must be
    // cleared before the next, or later cases fail.
    static MimeDecoder decoder;
    const MimeSink sink{collect};
    texts.clear();
    Decoded result;
    for (const std::string& line : lines) {
        if (!decoder.feedLine(line, sink))
            result.plain.push_back(line);
    }
    // A body may end in a soft line break, as "a=3D1&b=3D=" does, with no further line to complete
    // it. The texts are therefore copied after this call.
    decoder.finish(sink);
    result.texts = texts;
    return result;
}

const std::string QP = "Content-Transfer-Encoding: quoted-printable";

TEST(MimeDecoder, DecodedTexts)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> texts;
    };
    // In quoted-printable "=3D" gives "=", and a "=" at the line end joins the next line even with
    // blanks after it: "na=", "me=3DAnn+L=  " and "ee" become "name=Ann+Lee". Charset conversion
    // yields UTF-8: byte FC becomes C3 BC, and the form escape %FC likewise becomes %C3%BC, while
    // %C3%BC, already UTF-8, stays.
    const std::vector<Case> cases = {
        {"soft line breaks inside a name and inside a value",
         {"Subject: form", "Content-Type: text/plain; charset=us-ascii", QP, "",
          "ROWCASTERFORM=3D1&TABLENAME=3Dguests&na=", "me=3DAnn+L=  ", "ee&city=3DOslo", "second line"},
         {"ROWCASTERFORM=1&TABLENAME=guests&name=Ann+Lee&city=Oslo", "second line"}},
        {"an = that is no escape stays, in any letter case of the digits",
         {QP, "", "a=1&b=x=zz&c==3d&d=e=", ""},
         {"a=1&b=x=zz&c==&d=e"}},
        {"a soft break at the end of the body",
         {QP, "", "a=3D1&b=3D="}, {"a=1&b="}},
        {"ISO-8859-1 is read as Windows-1252, raw bytes and escapes alike",
         {"Content-Type: text/plain;", " charset=\"ISO-8859-1\"", QP, "",
          "name=J=FCrgen&sum=3D=80&esc=J%FCrgen+%E4%F6&utf=%C3%BC&ascii=%41%26"},
         {"name=J\xC3\xBCrgen&sum=\xE2\x82\xAC&esc=J%C3%BCrgen+%C3%A4%C3%B6&utf=%C3%BC&ascii=%41%26"}},
        {"Windows-1252 in an unencoded body",
         {"Content-Type: text/plain; charset=windows-1252", "", "q=\x93hi\x94 \x80"},
         {"q=\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC"}},
        {"base64 in a charset: one text, its line breaks kept",
         {"Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: BASE64", "",
          "YT1K/HJnZW4NCmI9Mg0K", ""},
         {"a=J\xC3\xBCrgen\r\nb=2\r\n"}},
        {"multipart/alternative: the plain text, not the HTML beside it",
         {"Content-Type: multipart/alternative; boundary=\"b1\"", "", "preamble", "--b1",
          "Content-Type: text/plain; charset=utf-8", QP, "", "ROWCASTERFORM=3D1&name=3DAnn", "--b1",
          "Content-Type: text/html", QP, "", "<p>ROWCASTERFORM=3D1&amp;name=3DAnn</p>", "--b1--", "epilogue"},
         {"ROWCASTERFORM=1&name=Ann"}},
        {"the HTML only when no other part held a form",
         {"Content-Type: multipart/alternative; boundary=b1", "", "--b1", "Content-Type: text/plain", "",
          "See the HTML part.", "--b1", "Content-Type: text/html; charset=iso-8859-1", "",
          "ROWCASTERFORM=1&n=\xE9", "--b1", "Content-Type: text/enriched", "", "ROWCASTERFORM=2", "--b1--"},
         {"See the HTML part.", "ROWCASTERFORM=1&n=\xC3\xA9"}},
        {"nested multipart, and a base64 attachment read as the plain way reads it",
         {"Content-Type: multipart/mixed; boundary=outer", "", "--outer",
          "Content-Type: multipart/alternative; boundary=inner", "", "--inner", "Content-Type: text/plain", QP, "",
          "x=3D1", "--inner", "Content-Type: text/html", "", "<b>x</b>", "--inner--", "--outer",
          "Content-Type: application/x-www-form-urlencoded", "Content-Transfer-Encoding: base64", "",
          "Uk9XQ0FTVEVSRk9STT0x", "--outer--"},
         {"x=1", "ROWCASTERFORM=1"}},
        {"a missing end of the inner level, and of the message's",
         {"Content-Type: multipart/mixed; boundary=outer", "", "--outer",
          "Content-Type: multipart/alternative; boundary=inner", "", "--inner", "Content-Type: text/plain", QP, "",
          "a=3D1=", "--outer", "Content-Type: text/plain", QP, "", "b=3D2="},
         {"a=1", "b=2"}},
        {"a delimiter needs the whole boundary; blanks may follow it",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b  ", "", "one", "--bb", "--b-- ", "after"},
         {"one", "--bb"}},
        {"a multipart without a boundary is a plain body",
         {"Content-Type: multipart/mixed", QP, "", "a=3D1"}, {"a=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.lines).texts, c.texts);
    }
}

TEST(MimeDecoder, WhatNeedsNoDecodingIsLeftAsItStands)
{
    // Every line of such a message goes the plain way, the header lines of
    // every message too, so what is read today is read exactly so.
    const std::vector<std::vector<std::string>> messages = {
        {"Subject: x", "", "ROWCASTERFORM=1&TABLENAME=t&a=caf\xC3\xA9"},
        {"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit", "", "a=1", "", "b=2"},
        {"Content-Transfer-Encoding: base64", "", "Uk9XQ0FTVEVSRk9STT0x", ""},
        {"ROWCASTERFORM=1&TABLENAME=t"},
        {"Subject: x", "no header field", "Content-Type: multipart/mixed; boundary=b", "--b"},
    };
    for (const auto& lines : messages) {
        SCOPED_TRACE(lines.back());
        const Decoded d = decode(lines);
        // The blank line between header and body is expected here too, since the decoder takes no
        // line of a message it need not decode.
        EXPECT_EQ(d.plain, lines);
        EXPECT_TRUE(d.texts.empty());
    }
    // Once a body is to be decoded, the empty line that ends the header is taken with it and is
    // missing from plain. A line holding one blank does not end the header.
    const Decoded qp = decode({"Subject: x", QP, " ", "", "a=3D1"});
    EXPECT_EQ(qp.plain, (std::vector<std::string>{"Subject: x", QP, " "}));
}

TEST(MimeDecoder, UnknownOrUnusableCharsetsKeepTheBytes)
{
    TraceCapture capture;
    // No decoding needed otherwise: the plain way, and a trace line.
    const Decoded plain = decode({"Content-Type: text/plain; charset=x-no-such-set", "", "a=\xFC"});
    EXPECT_EQ(plain.plain.size(), 3u);
    EXPECT_TRUE(capture.contains("unknown charset \"x-no-such-set\": text kept as it came\n"));
    // A name that is no plain charset name never reaches iconv.
    for (const char* charset : {"latin1//TRANSLIT", "../../tmp/x", "utf-16le"}) {
        SCOPED_TRACE(charset);
        // The body decodes to "a=" and the byte FC. Undoing quoted-printable does not depend on
        // the charset, so the escapes are resolved although the byte is not converted.
        const Decoded d = decode({"Content-Type: text/plain; charset=\""s + charset + "\"", QP, "", "a=3D=FC"});
        EXPECT_EQ(d.texts, std::vector<std::string>{"a=\xFC"});
    }
    // A byte the charset does not define stays as it came.
    EXPECT_EQ(decode({"Content-Type: text/plain; charset=us-ascii", QP, "", "a=3D=81"}).texts,
              std::vector<std::string>{"a=\x81"});
    // Conversion goes on after the undefined byte: 81 stays, and E9 becomes C3 A9.
    EXPECT_EQ(decode({"Content-Type: text/plain; charset=windows-1252", "", "a=\x81\xE9"}).texts,
              std::vector<std::string>{"a=\x81\xC3\xA9"});
}

TEST(MimeDecoder, LimitsCutTextsInsteadOfGrowing)
{
    const std::string longLine(1000, 'x');
    std::vector<std::string> lines = {QP, ""};
    // The soft breaks join all lines into one. The division rounds down by less than one line, so
    // two more lines give over MAX_TEXT + 1000 characters; a MAX_TEXT of 2500 would give four
    // lines and 4000.
    for (size_t i = 0; i < MimeDecoder::MAX_TEXT / longLine.size() + 2; ++i)
        lines.push_back(longLine + "=");
    const Decoded d = decode(lines);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_LE(d.texts[0].size(), MimeDecoder::MAX_TEXT + 5);
    EXPECT_EQ(d.texts[0].substr(d.texts[0].size() - 5), "<cut>");

    // Levels deeper than the limit are one part's body, never a crash.
    std::vector<std::string> deep;
    // Each round opens a level inside the part that the round before began, so the header line of
    // level 1 stands in the first part of level 0.
    for (int level = 0; level < 50; ++level) {
        deep.push_back("Content-Type: multipart/mixed; boundary=l" + std::to_string(level));
        deep.push_back("");
        deep.push_back("--l" + std::to_string(level));
    }
    deep.push_back("");
    deep.push_back("text");
    // 50 rounds of three lines and two more make 152, so up to 152 texts pass. The level at which
    // nesting stops is not fixed here.
    EXPECT_LE(decode(deep).texts.size(), deep.size());
}

}
