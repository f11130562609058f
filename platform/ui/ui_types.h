/*
 * Supplies the types and constants through which programs and the window system talk to one
 * another. A program describes a window kind in WNDCLASS, its creation arguments arrive in
 * CREATESTRUCT, and events then reach a WNDPROC or DLGPROC as a message number with two
 * pointer-sized parameters, often holding two 16-bit halves that LOWORD and HIWORD split. Many
 * values overlap between groups, so a number has meaning only together with the window class,
 * message or field it belongs to. The header holds no state, and its helpers are pure functions of
 * their arguments.
 */
#pragma once
// Base vocabulary of the window system: handles, message parameters and the
// numbers that messages, styles and answers carry. The numbering follows the
// classic desktop API the programs are written against, so that texts such as
// "WM_USER+1 (1025)" mean the same thing here.
#include <cstdint>

// Each of these handles points to its own struct that is left incomplete here, so passing an HMENU
// where an HWND is expected fails to compile, which plain void pointers would allow.
typedef struct HWND__* HWND;
typedef void* HINSTANCE;  // as the ODBC headers declare it, so both can be included together
typedef struct HMENU__* HMENU;
typedef struct HFONT__* HFONT;
typedef struct HBRUSH__* HBRUSH;
typedef struct HBITMAP__* HBITMAP;
typedef struct HICON__* HICON;
typedef struct HCURSOR__* HCURSOR;
typedef struct HDC__* HDC;
// HFONT, HBRUSH and HBITMAP convert to this implicitly, but the way back needs a cast in C++, and
// the compiler cannot check that the cast names the right kind.
typedef void* HGDIOBJ;
typedef void* HANDLE;
typedef unsigned int UINT;
// Both message parameters are as wide as a pointer, so they can carry an address. WPARAM is
// unsigned and LPARAM signed, which matters when a value such as -1 is compared or widened.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
// An int rather than a bool: a nonzero result need not equal TRUE, so test it against zero.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned short ATOM;
// unsigned long follows the platform's data model: eight bytes on 64-bit Linux, four on 64-bit
// Windows. Don't rely on 32 bits when inverting a mask or copying a structure's raw bytes.
typedef unsigned long DWORD;
// Fixed at 32 bits, so it can be narrower than DWORD. A value with the top bit set turns negative
// here and is sign-extended when converted back to a wider DWORD.
typedef int32_t LONG;
typedef DWORD COLORREF;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;

#ifndef TRUE
// Both names hang on the one test for TRUE, so a header that defined TRUE earlier must have
// supplied FALSE as well.
#define TRUE 1
#define FALSE 0
#endif

// For 0x00030064 this gives 0x0064 (100) and HIWORD gives 3. The result is unsigned: a coordinate
// of -1 comes out as 65535 and needs a cast to a signed 16-bit type.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31; whatever a 64-bit value holds above them is dropped.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// MAKEWPARAM(1001, EN_CHANGE) gives 0x030003E9, the shape of a WM_COMMAND wParam with the control
// id low and the notification high. The high word is widened before the shift, because a WORD
// would otherwise be promoted to int and could be shifted into the sign bit.
constexpr uintptr_t MAKEWPARAM(WORD lo, WORD hi) { return static_cast<uintptr_t>(lo) | (static_cast<uintptr_t>(hi) << 16); }
// On a 64-bit build the upper half stays zero, so two words of 0xFFFF give 4294967295 and not -1.
constexpr intptr_t MAKELPARAM(WORD lo, WORD hi) { return static_cast<intptr_t>(MAKEWPARAM(lo, hi)); }
// Assembled as unsigned and converted last; a high word of 0x8000 or more therefore yields a
// negative LONG.
constexpr LONG MAKELONG(WORD lo, WORD hi) { return static_cast<LONG>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16)); }
// Red sits in the lowest byte, so RGB(255, 128, 0) is 0x000080FF, the reverse of the usual web
// notation. Channels are masked, not clamped: 256 becomes 0.
constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
// The face of dialogs and buttons on the classic desktop; the stock light grey brush.
constexpr COLORREF LIGHT_GREY = RGB(192, 192, 192);
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// Resource names may also be small integers, as in the classic API.
inline LPCSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
// Test a name with this before reading it as text, since an integer name is no valid address.
// 32512 shifted right by 16 is 0, so it counts as an integer; a null name does too, as id 0.
inline bool IS_INTRESOURCE(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

struct POINT {
    LONG x;
    LONG y;
};

// Holds edges, not a size: the width is right - left and the height bottom - top.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;  // the modifier keys held when an input message was made
};

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// INT_PTR and LRESULT are the same underlying type, so the compiler accepts a DLGPROC where a
// WNDPROC is wanted. Their contracts differ in the classic API: a window procedure returns the
// message's answer, while a dialog procedure mostly returns whether it handled the message and
// leaves the answer in DWLP_MSGRESULT.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    // Bytes reserved per window and reached with non-negative GetWindowLongPtr offsets; a class
    // with its own dialog procedure slots needs at least DLGWINDOWEXTRA.
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// The members run in the reverse order of the classic creation call, so height precedes width and
// y precedes x. Positional initialisation must follow that order.
struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    // Signed, unlike the DWORD style constants: WS_POPUP makes it negative. Test single bits with
    // &, since comparing it whole with a wider DWORD sees sign-extended upper bits.
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of "description\0pattern\0", ended by an empty description
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based; 0 picks the custom filter, or the first
    LPSTR lpstrFile;     // in: initial name; out: the full path
    // Capacity of lpstrFile in characters, terminator included; FNERR_BUFFERTOOSMALL is the
    // classic answer when the chosen path does not fit.
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;  // out: the name without its folder
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    // Offsets into lpstrFile by the classic convention: for "/tmp/a.txt" the name starts at 5 and
    // the extension, after the dot, at 7.
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCSTR lpTemplateName;
};

// Messages
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
// Classic message loops end on this one, because GetMessage answers zero for it; it is not meant
// for a window procedure.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
// Arrives before WM_CREATE despite its higher number, and WM_NCDESTROY comes after WM_DESTROY as
// the window's last message. Per-window data is therefore commonly attached in the first and
// released in the last.
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
// The SYS variants stand for keys pressed with Alt held, and for F10. Code that swallows them
// instead of passing them on disables the menu keys.
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// Reaches the dialog procedure once the controls exist. Returning TRUE lets the dialog manager
// place the focus; return FALSE after setting it yourself.
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
// The answer to the WM_CTLCOLOR messages is a brush handle for the control's background. The brush
// remains the property of the program, so creating a new one per message would leak.
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
// The high word of wParam is the signed rotation, in multiples of 120 per notch; without a cast to
// a signed 16-bit type, scrolling down reads as a large positive number.
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
// From here on numbers are private to the receiving window class. WM_USER + 1 is DM_SETDEFID to a
// dialog and SB_SETTEXT to a status bar, so sending one to the wrong window triggers something
// else.
constexpr UINT WM_USER = 0x0400;

// Activation (WM_ACTIVATE), sizing (WM_SIZE), session end (WM_QUERYENDSESSION lParam)
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;
constexpr WPARAM SIZE_RESTORED = 0;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

// System commands (WM_SYSCOMMAND)
constexpr WPARAM SC_CLOSE = 0xF060;
// The system uses the low four bits of a WM_SYSCOMMAND wParam itself; mask with 0xFFF0 before
// comparing.
constexpr WPARAM SC_KEYMENU = 0xF100;

// Hit-test codes (WM_NCLBUTTONDOWN wParam)
constexpr WPARAM HTCLIENT = 1;
constexpr WPARAM HTCAPTION = 2;
constexpr WPARAM HTMENU = 5;
constexpr WPARAM HTCLOSE = 20;

// Pointer buttons and modifier keys in pointer messages
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

// Window styles
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
// This is WS_BORDER and WS_DLGFRAME together (0x00800000 | 0x00400000). A window with a plain
// border also gives nonzero for style & WS_CAPTION, so compare the masked value with WS_CAPTION
// itself.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. On a control the bits
// steer keyboard navigation; on a framed top-level window they add caption buttons.
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Comes to 0x00CF0000. WS_OVERLAPPED contributes nothing because it is zero, so it cannot be
// detected with a bit test.
constexpr DWORD WS_OVERLAPPEDWINDOW = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Extended styles live in a word of their own (GWL_EXSTYLE); mixed into the ordinary style, the
// same bits mean something else.
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

// Class styles
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

// Dialog styles
constexpr DWORD DS_SETFONT = 0x0040;
// The low 16 style bits belong to the window class: DS_SETFONT on a dialog has the same value as
// ES_AUTOVSCROLL on an edit.
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CENTER = 0x0800;

// Window data (GetWindowLongPtr)
constexpr int GWLP_WNDPROC = -4;
// Negative indexes name fields kept by the system, while zero and above are byte offsets into the
// cbWndExtra area, where the DWLP values point.
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LRESULT));
// With 8-byte pointers the three dialog slots start at 0, 8 and 16, so a pointer stored here ends
// at 24 and fits into the 30 bytes of DLGWINDOWEXTRA. Code must use these names, since the offsets
// change with the pointer size.
constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
constexpr int DLGWINDOWEXTRA = 30;

// GetWindow relations
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// ShowWindow commands
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// The smallest int, -2147483648, which stays clear of real positions and sizes, negative ones
// included.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Timers: the shortest and longest period a timer can have, in milliseconds.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
// About 24.8 days; the largest value that still fits a signed 32-bit integer.
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Virtual keys
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
// The Alt key. Letters and digits have no names here because their key codes equal their
// upper-case ASCII codes.
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_OEM_1 = 0xBA;  // every printable character that is neither a letter nor a digit

// Dialog manager
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
// High word of the answer to DM_GETDEFID when a default button exists; the low word is its id.
// With IDOK as default the answer is 0x534B0001, so check HIWORD before trusting LOWORD.
constexpr WORD DC_HASDEFID = 0x534B;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
// The same bit as DLGC_WANTALLKEYS under a second name, so the two cannot be told apart.
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// Buttons
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_RADIOBUTTON = 0x0004;
constexpr DWORD BS_3STATE = 0x0005;
constexpr DWORD BS_AUTO3STATE = 0x0006;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
// The button kind is a number, not a set of flags: BS_AUTOCHECKBOX (3) contains the bits of both
// BS_DEFPUSHBUTTON and BS_CHECKBOX. Mask first, then compare for equality.
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr DWORD BS_LEFTTEXT = 0x0020;
constexpr DWORD BS_LEFT = 0x0100;
constexpr DWORD BS_RIGHT = 0x0200;
// Both BS_LEFT and BS_RIGHT set, just as BS_VCENTER is BS_TOP with BS_BOTTOM; test for the centred
// case before the sides.
constexpr DWORD BS_CENTER = 0x0300;
constexpr DWORD BS_TOP = 0x0400;
constexpr DWORD BS_BOTTOM = 0x0800;
constexpr DWORD BS_VCENTER = 0x0C00;
constexpr DWORD BS_MULTILINE = 0x2000;
constexpr DWORD BS_NOTIFY = 0x4000;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_SETSTYLE = 0x00F4;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0x0000;
constexpr WPARAM BST_CHECKED = 0x0001;
constexpr WPARAM BST_INDETERMINATE = 0x0002;
// Lies above the two check-state bits in a BM_GETSTATE answer: 0x0009 means checked and focused.
// Mask with 3 before comparing with BST_CHECKED.
constexpr WPARAM BST_PUSHED = 0x0004;
constexpr WPARAM BST_FOCUS = 0x0008;
constexpr WORD BN_CLICKED = 0;
constexpr WORD BN_DOUBLECLICKED = 5;
constexpr WORD BN_SETFOCUS = 6;
constexpr WORD BN_KILLFOCUS = 7;

// Statics
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_SIMPLE = 0x000B;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
constexpr DWORD SS_BITMAP = 0x000E;
// Static kinds are numbers as well and take five bits; SS_BITMAP (0x0E) would pass a careless bit
// test for SS_CENTER's neighbour SS_RIGHT (0x02).
constexpr DWORD SS_TYPEMASK = 0x001F;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr DWORD SS_NOTIFY = 0x0100;
constexpr DWORD SS_CENTERIMAGE = 0x0200;
constexpr DWORD SS_SUNKEN = 0x1000;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;
constexpr WPARAM IMAGE_BITMAP = 0;
constexpr WPARAM IMAGE_ICON = 1;

// Edits
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_UPPERCASE = 0x0008;
constexpr DWORD ES_LOWERCASE = 0x0010;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NOHIDESEL = 0x0100;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr UINT EM_GETSEL = 0x00B0;
// By the classic convention 0 and -1 select the whole text, and a start of -1 removes the
// selection.
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_SCROLLCARET = 0x00B7;
constexpr UINT EM_GETMODIFY = 0x00B8;
constexpr UINT EM_SETMODIFY = 0x00B9;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINEINDEX = 0x00BB;
// Takes a character index, not a line number; convert with EM_LINEINDEX first. EM_LINEFROMCHAR
// goes the other way.
constexpr UINT EM_LINELENGTH = 0x00C1;
constexpr UINT EM_REPLACESEL = 0x00C2;
// The caller writes the buffer's size into its first WORD before sending, and the copied line is
// not null-terminated; the returned count marks its end.
constexpr UINT EM_GETLINE = 0x00C4;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr UINT EM_LINEFROMCHAR = 0x00C9;
constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
// Sent before the changed text is drawn, whereas EN_CHANGE follows the drawing. Setting the text
// from either handler raises the notifications again, so guard against recursion.
constexpr WORD EN_UPDATE = 0x0400;
constexpr WORD EN_MAXTEXT = 0x0501;

// List boxes
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_NOSEL = 0x4000;
// Mixes class-specific bits with general window styles and comes to 0x00A00003.
constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
// The message carries no buffer size; ask LB_GETTEXTLEN first and add one for the terminator.
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_SETCARETINDEX = 0x019E;
constexpr UINT LB_GETCARETINDEX = 0x019F;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr LRESULT LB_OKAY = 0;
// Also the answer of LB_GETCURSEL when nothing is selected. Index 0 is valid and equals LB_OKAY,
// so compare with LB_ERR rather than testing for zero.
constexpr LRESULT LB_ERR = -1;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
constexpr WORD LBN_SETFOCUS = 4;
constexpr WORD LBN_KILLFOCUS = 5;

// Combo boxes
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
// Numerically CBS_SIMPLE and CBS_DROPDOWN together; mask with 3 and compare, as with button kinds.
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr DWORD CBS_SORT = 0x0100;
constexpr DWORD CBS_HASSTRINGS = 0x0200;
constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
constexpr UINT CB_LIMITTEXT = 0x0141;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_OKAY = 0;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;
constexpr WORD CBN_SELENDOK = 9;
constexpr WORD CBN_SELENDCANCEL = 10;

// Common controls: the status bar
constexpr DWORD CCS_TOP = 0x0001;
constexpr DWORD CCS_BOTTOM = 0x0003;
constexpr DWORD SBARS_SIZEGRIP = 0x0100;
constexpr UINT SB_SETTEXT = WM_USER + 1;
constexpr UINT SB_GETTEXT = WM_USER + 2;
constexpr UINT SB_GETTEXTLENGTH = WM_USER + 3;
constexpr UINT SB_SETPARTS = WM_USER + 4;
constexpr UINT SB_GETPARTS = WM_USER + 6;
constexpr UINT SB_SIMPLE = WM_USER + 9;
// Combined with the part index in SB_SETTEXT's wParam: part 2 without borders is 0x0102.
constexpr WPARAM SBT_NOBORDERS = 0x0100;
constexpr WPARAM SBT_POPOUT = 0x0200;
#define STATUSCLASSNAME "msctls_statusbar32"

// Menus
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_HILITE = 0x0080;
// Decides how an item argument is read. Without this bit it is a command id, so position 0 given
// with MF_BYCOMMAND would look for an item whose id is 0.
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_SYSMENU = 0x2000;
constexpr UINT MF_MOUSESELECT = 0x8000;

// Message boxes: styles and answers
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr UINT MB_DEFBUTTON1 = 0x0000;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_APPLMODAL = 0x0000;
// The masks split a style into independent choices: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is
// 0x0124, which yields 4, 0x20 and 0x100. Compare masked values, since MB_ICONWARNING (0x30)
// contains the bits of the error and question icons.
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT MB_DEFMASK = 0x0F00;
constexpr UINT MB_SIMPLE_BEEP = 0xFFFFFFFF;  // MessageBeep's plain beep

// The answers start at 1, leaving 0 free to report that no box could be shown.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Stock icons and cursors (LoadIcon/LoadCursor with no instance)
constexpr WORD IDI_APPLICATION_ID = 32512;
constexpr WORD IDI_HAND_ID = 32513;
constexpr WORD IDI_QUESTION_ID = 32514;
constexpr WORD IDI_EXCLAMATION_ID = 32515;
constexpr WORD IDI_ASTERISK_ID = 32516;
// The pointer forms are macros over a run-time cast and cannot serve as case labels; the _ID
// constants can.
#define IDI_APPLICATION MAKEINTRESOURCE(IDI_APPLICATION_ID)
#define IDI_HAND MAKEINTRESOURCE(IDI_HAND_ID)
#define IDI_ERROR IDI_HAND
#define IDI_QUESTION MAKEINTRESOURCE(IDI_QUESTION_ID)
#define IDI_EXCLAMATION MAKEINTRESOURCE(IDI_EXCLAMATION_ID)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ASTERISK MAKEINTRESOURCE(IDI_ASTERISK_ID)
#define IDI_INFORMATION IDI_ASTERISK
#define IDC_ARROW MAKEINTRESOURCE(32512)

// GDI: stock objects, device capabilities, fonts, background modes
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
// Turns point sizes into pixels: 9 points at 96 pixels per inch are 9 * 96 / 72 = 12.
constexpr int LOGPIXELSY = 90;
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD DEFAULT_PITCH = 0x00;
constexpr DWORD FIXED_PITCH = 0x01;
constexpr DWORD VARIABLE_PITCH = 0x02;
constexpr DWORD FF_DONTCARE = 0x00;
constexpr DWORD FF_ROMAN = 0x10;
constexpr DWORD FF_SWISS = 0x20;
// Family values leave the low bits free for the pitch: FIXED_PITCH | FF_MODERN is 0x31.
constexpr DWORD FF_MODERN = 0x30;
// Cannot collide with a result of RGB, which is at most 0x00FFFFFF.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
// These are indexes into the system colours, not COLORREF values; as a class background the
// classic form is the index plus one.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;

// The open-file dialog: flags, errors, and the ids of its controls
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_LONGNAMES = 0x00200000;
constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
constexpr int stc1 = 0x0440;  // the folder being listed
constexpr int stc2 = 0x0441;  // "&Files:" label
constexpr int stc3 = 0x0442;  // "File &name:" label
constexpr int stc4 = 0x0443;  // "Files of &type:" label
constexpr int lst1 = 0x0460;  // folders and files
constexpr int cmb1 = 0x0470;  // file types
constexpr int edt1 = 0x0480;  // the name or path typed
