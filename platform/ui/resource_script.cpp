// The resource script parser (format in resources.h). It depends on nothing
// but the vocabulary header, so the build's script checker links it alone.
#include "platform/ui/resources.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace ui {

namespace {

// Turns resource script text into a ResourceSet by recursive descent over single tokens. The
// tokenizer keeps one current token; each parse method tests it, consumes what it recognises and
// leaves the first token it does not want for its caller. Style and option words are looked up in
// tables of NamedValue. The first failure is recorded and turns the current token into End, which
// makes the loops run out without further checks by each caller. The caller's set is replaced only
// when the whole script has parsed.
struct NamedValue {
    const char* name;
    DWORD value;
};

// The style constants a script may name.
const NamedValue styleNames[] = {
    {"WS_OVERLAPPED", WS_OVERLAPPED},
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_MINIMIZE", WS_MINIMIZE},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_MAXIMIZE", WS_MAXIMIZE},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},
    {"WS_DLGFRAME", WS_DLGFRAME},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_THICKFRAME", WS_THICKFRAME},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
    {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
    {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
    {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
    {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_CENTER", DS_CENTER},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE},
    {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_LEFTTEXT", BS_LEFTTEXT},
    {"BS_LEFT", BS_LEFT},
    {"BS_RIGHT", BS_RIGHT},
    {"BS_CENTER", BS_CENTER},
    {"BS_TOP", BS_TOP},
    {"BS_BOTTOM", BS_BOTTOM},
    {"BS_VCENTER", BS_VCENTER},
    {"BS_MULTILINE", BS_MULTILINE},
    {"BS_NOTIFY", BS_NOTIFY},
    {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},
    {"SS_SIMPLE", SS_SIMPLE},
    {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP},
    {"SS_BITMAP", SS_BITMAP},
    {"SS_NOPREFIX", SS_NOPREFIX},
    {"SS_NOTIFY", SS_NOTIFY},
    {"SS_CENTERIMAGE", SS_CENTERIMAGE},
    {"SS_SUNKEN", SS_SUNKEN},
    {"ES_LEFT", ES_LEFT},
    {"ES_CENTER", ES_CENTER},
    {"ES_RIGHT", ES_RIGHT},
    {"ES_MULTILINE", ES_MULTILINE},
    {"ES_UPPERCASE", ES_UPPERCASE},
    {"ES_LOWERCASE", ES_LOWERCASE},
    {"ES_PASSWORD", ES_PASSWORD},
    {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_NOHIDESEL", ES_NOHIDESEL},
    {"ES_READONLY", ES_READONLY},
    {"ES_WANTRETURN", ES_WANTRETURN},
    {"ES_NUMBER", ES_NUMBER},
    {"LBS_NOTIFY", LBS_NOTIFY},
    {"LBS_SORT", LBS_SORT},
    {"LBS_HASSTRINGS", LBS_HASSTRINGS},
    {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
    {"LBS_NOSEL", LBS_NOSEL},
    {"LBS_STANDARD", LBS_STANDARD},
    {"CBS_SIMPLE", CBS_SIMPLE},
    {"CBS_DROPDOWN", CBS_DROPDOWN},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
    {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
    {"CBS_SORT", CBS_SORT},
    {"CBS_HASSTRINGS", CBS_HASSTRINGS},
    {"CBS_NOINTEGRALHEIGHT", CBS_NOINTEGRALHEIGHT},
    {"CCS_TOP", CCS_TOP},
    {"CCS_BOTTOM", CCS_BOTTOM},
    {"SBARS_SIZEGRIP", SBARS_SIZEGRIP},
};

// Words allowed after a menu item's id. Their flags add up, so GRAYED, CHECKED gives MF_GRAYED |
// MF_CHECKED.
const NamedValue menuOptionNames[] = {
    {"GRAYED", MF_GRAYED},
    {"INACTIVE", MF_DISABLED},
    {"CHECKED", MF_CHECKED},
};

// Compares ASCII keywords and constant names without regard to case. The casts matter: tolower is
// undefined for a negative char, which a byte above 127 becomes where char is signed.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One lexical unit. The default kind is End, which the tokenizer relies on when the input runs
// out. The value has meaning for Number alone, and text holds a string with its quotes removed and
// its escapes already replaced.
struct Token {
    enum Kind { End, Word, String, Number, Bar } kind = End;
    std::string text;
    long value = 0;
    int line = 0;
};

// A parser for one pass over one script. A parse method is entered with its keyword still in
// current, and on success returns with current on the first token after its construct.
class Parser {
public:
    // Reads the first token at once, so parse can test current straight away. The body runs after
    // the default member values are set, which advance needs.
    Parser(const std::string& source, std::string* error) : source(source), error(error) { advance(); }

    bool parse(ResourceSet* out)
    {
        // A failure inside a definition clears ok, and a failed parse has also set current to End,
        // so either condition stops the loop. An empty script succeeds with an empty set.
        while (ok && current.kind != Token::End) {
            if (isWord("DIALOG"))
                parseDialog(out);
            else if (isWord("MENU"))
                parseMenu(out);
            else if (isWord("ICON") || isWord("BITMAP"))
                parsePicture(out);
            else
                fail("expected DIALOG, MENU, ICON or BITMAP");
        }
        return ok;
    }

private:
    // Held by reference, so the text must outlive the parser.
    const std::string& source;
    // May be null, in which case a failure shows only in the result of parse.
    std::string* error;
    // Index of the first character not yet read, just past the current token. It never exceeds
    // source.size(), which the compare call for comments requires.
    size_t position = 0;
    int line = 1;
    Token current;
    bool ok = true;

    void fail(const std::string& message)
    {
        if (!ok)
            return;
        ok = false;
        if (error)
            *error = "line " + std::to_string(current.line) + ": " + message;
        // End matches no keyword and no value, so the loops that test the token kind stop too, and
        // advance will not replace it once ok is false.
        current.kind = Token::End;
    }

    void skipBlanksAndComments()
    {
        for (;;) {
            while (position < source.size() && isspace(static_cast<unsigned char>(source[position]))) {
                if (source[position] == '\n')
                    ++line;
                ++position;
            }
            // At the end of the text compare sees an empty piece, which differs from "//", so no
            // separate bounds test is needed.
            if (source.compare(position, 2, "//") == 0) {
                // Stops on the newline without consuming it, so that the blank loop above counts
                // the line.
                while (position < source.size() && source[position] != '\n')
                    ++position;
                continue;
            }
            return;
        }
    }

    // Replaces current with the next token. Any text needed from the old one must be copied first,
    // because the reset below discards it.
    void advance()
    {
        if (!ok)
            return;
        // Commas only separate, so a run of them is skipped like blanks
        // (in a loop: a script of thousands of commas must not use the stack).
        skipBlanksAndComments();
        while (position < source.size() && source[position] == ',') {
            ++position;
            skipBlanksAndComments();
        }
        current = Token{};
        // Taken after the blanks are skipped, so the token carries the line it starts on and not
        // the line where the previous one ended.
        current.line = line;
        if (position >= source.size())
            return;
        char c = source[position];
        if (c == '|') {
            ++position;
            current.kind = Token::Bar;
            return;
        }
        if (c == '"') {
            ++position;
            current.kind = Token::String;
            while (position < source.size() && source[position] != '"') {
                char d = source[position++];
                if (d == '\n') {
                    fail("a string does not end on its line");
                    return;
                }
                if (d == '\\' && position < source.size()) {
                    char e = source[position++];
                    d = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                }
                current.text += d;
            }
            // The loop ends either on the closing quote or at the end of the text; only the second
            // is an error.
            if (position >= source.size()) {
                fail("a string does not end");
                return;
            }
            ++position;
            return;
        }
        if (c == '-' || isdigit(static_cast<unsigned char>(c))) {
            const char* start = source.c_str() + position;
            char* end = nullptr;
            const char* digits = *start == '-' ? start + 1 : start;
            // The base is chosen here and not left to strtol, whose automatic mode would read a
            // leading zero as octal. 010 is therefore ten, and 0x10 is sixteen.
            bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
            current.value = strtol(start, &end, hex ? 16 : 10);
            // Nothing converted means a lone minus sign. A letter, digit or underscore right after
            // the number means a run such as 12ab, or 0x without digits, where strtol stops at the
            // x.
            if (end == start || (end < source.c_str() + source.size() && (isalnum(static_cast<unsigned char>(*end)) || *end == '_'))) {
                fail("a malformed number");
                return;
            }
            current.kind = Token::Number;
            current.text.assign(start, static_cast<size_t>(end - start));
            position += static_cast<size_t>(end - start);
            return;
        }
        // A dot may stand inside a word but not begin it, while # may do both, so #100 and
        // main.menu each read as one word.
        if (isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#') {
            current.kind = Token::Word;
            while (position < source.size()) {
                char d = source[position];
                if (!isalnum(static_cast<unsigned char>(d)) && d != '_' && d != '.' && d != '#')
                    break;
                current.text += d;
                ++position;
            }
            return;
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    // A quoted string never counts as a keyword, so "END" in quotes can be used as text or as a
    // name.
    bool isWord(const char* word) const { return current.kind == Token::Word && equalNoCase(current.text, word); }

    void expectWord(const char* word)
    {
        if (!isWord(word))
            fail(std::string("expected ") + word);
        else
            advance();
    }

    // Accepts a bare word or a quoted string, and does not exclude keywords. In MENU BEGIN the
    // word BEGIN is taken as the name, and the error comes at the next token.
    std::string name(const char* what)
    {
        if (current.kind != Token::Word && current.kind != Token::String) {
            fail(std::string("expected ") + what);
            return {};
        }
        std::string result = current.text;
        advance();
        return result;
    }

    std::string text(const char* what)
    {
        if (current.kind != Token::String) {
            fail(std::string("expected a quoted ") + what);
            return {};
        }
        std::string result = current.text;
        advance();
        return result;
    }

    // Returns 0 after a failure. Callers can store it unchecked, because a definition is kept only
    // if ok still holds at its end.
    long number(const char* what)
    {
        if (current.kind != Token::Number) {
            fail(std::string("expected a number for ") + what);
            return 0;
        }
        long result = current.value;
        advance();
        return result;
    }

    // A style expression: terms joined by '|', each a constant name, a
    // number, or NOT followed by one of them.
    void style(DWORD* bits)
    {
        // Terms act on the bits from left to right, starting from what the caller put there, and
        // NOT covers just the term after it. From 0, 0x30 | NOT 0x10 sets 0x30 and then clears
        // 0x10, leaving 0x20; in the reverse order the result is 0x30.
        for (;;) {
            bool remove = false;
            if (isWord("NOT")) {
                remove = true;
                advance();
            }
            DWORD value = 0;
            if (current.kind == Token::Number) {
                value = static_cast<DWORD>(current.value);
                advance();
            } else if (current.kind == Token::Word) {
                bool known = false;
                for (const NamedValue& named : styleNames)
                    if (equalNoCase(current.text, named.name)) {
                        value = named.value;
                        known = true;
                    }
                if (!known) {
                    fail("unknown style " + current.text);
                    return;
                }
                advance();
            } else {
                fail("expected a style");
                return;
            }
            if (remove)
                *bits &= ~value;
            else
                *bits |= value;
            // Without a bar the expression is over, and the token stays for the caller.
            if (current.kind != Token::Bar)
                return;
            advance();
        }
    }

    void parseDialog(ResourceSet* out)
    {
        advance();
        DialogTemplate dialog;
        dialog.name = name("the dialog's name");
        dialog.x = static_cast<int>(number("the dialog's x"));
        dialog.y = static_cast<int>(number("the dialog's y"));
        dialog.cx = static_cast<int>(number("the dialog's width"));
        dialog.cy = static_cast<int>(number("the dialog's height"));
        // The clauses before BEGIN may come in any order. A repeated STYLE adds to the earlier
        // bits, while a repeated CAPTION, FONT, MENU or CLASS replaces the earlier value. End of
        // input falls into the last branch and fails, which ends the loop.
        while (ok && !isWord("BEGIN")) {
            if (isWord("STYLE")) {
                advance();
                style(&dialog.style);
            } else if (isWord("EXSTYLE")) {
                advance();
                style(&dialog.exStyle);
            } else if (isWord("CAPTION")) {
                advance();
                dialog.caption = text("caption");
            } else if (isWord("FONT")) {
                advance();
                dialog.fontPoints = static_cast<int>(number("the font's size"));
                dialog.fontFace = text("font face");
            } else if (isWord("MENU")) {
                advance();
                dialog.menu = name("the menu's name");
            } else if (isWord("CLASS")) {
                advance();
                dialog.className = name("the class's name");
            } else {
                fail("expected STYLE, EXSTYLE, CAPTION, FONT, MENU, CLASS or BEGIN");
            }
        }
        expectWord("BEGIN");
        while (ok && !isWord("END")) {
            if (!isWord("CONTROL")) {
                fail("expected CONTROL or END");
                break;
            }
            advance();
            ControlTemplate control;
            control.text = text("control text");
            control.id = static_cast<int>(number("the control's id"));
            control.className = name("the control's class");
            // Set before the expression is read, so that a script can take a default away: NOT
            // WS_VISIBLE leaves WS_CHILD alone.
            control.style = WS_CHILD | WS_VISIBLE;
            style(&control.style);
            control.x = static_cast<int>(number("the control's x"));
            control.y = static_cast<int>(number("the control's y"));
            control.cx = static_cast<int>(number("the control's width"));
            control.cy = static_cast<int>(number("the control's height"));
            // The extended style is optional and has no keyword, so its first token must identify
            // it. What may otherwise follow the height is CONTROL or END, so a number or a word
            // beginning with WS_EX_ can only be this style. The prefix test, unlike the name
            // lookup, is case-sensitive.
            if (current.kind == Token::Number || (current.kind == Token::Word && current.text.rfind("WS_EX_", 0) == 0))
                style(&control.exStyle);
            dialog.controls.push_back(control);
        }
        expectWord("END");
        // A dialog enters the set whole or not at all.
        if (ok)
            out->dialogs.push_back(dialog);
    }

    // depth counts the popups around these items; the bound keeps a hostile
    // script from exhausting the stack.
    void parseMenuItems(std::vector<MenuTemplateItem>* items, int depth)
    {
        expectWord("BEGIN");
        while (ok && !isWord("END")) {
            MenuTemplateItem item;
            if (isWord("POPUP")) {
                // The outermost items have depth 0. If the limit were 2, popups at depths 0 and 1
                // would pass and one inside them, at depth 2, would fail.
                if (depth >= MAX_MENU_DEPTH) {
                    fail("popups nested more than " + std::to_string(MAX_MENU_DEPTH) + " deep");
                    return;
                }
                advance();
                item.text = text("popup text");
                item.flags = MF_POPUP;
                parseMenuItems(&item.items, depth + 1);
            } else if (isWord("MENUITEM")) {
                advance();
                if (isWord("SEPARATOR")) {
                    advance();
                    item.flags = MF_SEPARATOR;
                } else {
                    item.text = text("item text");
                    item.id = static_cast<UINT>(number("the item's id"));
                    // Bars between options are skipped, just as the tokenizer skips commas, so
                    // GRAYED | CHECKED and GRAYED, CHECKED mean the same.
                    while (current.kind == Token::Word || current.kind == Token::Bar) {
                        if (current.kind == Token::Bar) {
                            advance();
                            continue;
                        }
                        bool known = false;
                        for (const NamedValue& named : menuOptionNames)
                            if (equalNoCase(current.text, named.name)) {
                                item.flags |= named.value;
                                known = true;
                            }
                        // An unknown word is not an error yet, since it is normally the MENUITEM,
                        // POPUP or END that follows. It stays in current for the outer loop, which
                        // reports a misspelt option as an unexpected word.
                        if (!known)
                            break;
                        advance();
                    }
                }
            } else {
                fail("expected POPUP, MENUITEM or END");
                return;
            }
            items->push_back(item);
        }
        expectWord("END");
    }

    void parseMenu(ResourceSet* out)
    {
        advance();
        MenuTemplate menu;
        menu.name = name("the menu's name");
        parseMenuItems(&menu.items, 0);
        // Only the menu itself must have items; a popup with nothing between BEGIN and END is
        // accepted.
        if (ok && menu.items.empty())
            fail("a menu without items");
        if (ok)
            out->menus.push_back(menu);
    }

    void parsePicture(ResourceSet* out)
    {
        PictureTemplate picture;
        // Read before advance, which overwrites the keyword that tells the two kinds apart.
        picture.icon = isWord("ICON");
        advance();
        picture.name = name("the picture's name");
        expectWord("BEGIN");
        // Each string is one row, in script order. Commas between rows are optional, as the
        // tokenizer drops them.
        while (ok && current.kind == Token::String) {
            picture.rows.push_back(current.text);
            advance();
        }
        expectWord("END");
        if (ok && picture.rows.empty())
            fail("a picture without rows");
        if (ok)
            out->pictures.push_back(picture);
    }
};

}

// Parses into a local set and moves it out only on success, so a failure leaves the caller's set
// as it was. Success replaces the previous contents instead of adding to them, and does not touch
// error.
bool parseResourceScript(const std::string& text, ResourceSet* out, std::string* error)
{
    ResourceSet parsed;
    Parser parser(text, error);
    if (!parser.parse(&parsed))
        return false;
    *out = std::move(parsed);
    return true;
}

}
