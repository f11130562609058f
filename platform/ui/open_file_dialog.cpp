// The open-file and save-file dialogs, built from the layer's own controls: a
// field for a name or a path, the folder being listed with its sub-folders and
// the files that match the chosen type, and the list of types. Typing a folder
// (or choosing one in the list) opens it; typing a pattern such as "*.txt"
// lists by it. The two differ only in their button and in what they accept: a
// file to save goes into a folder that exists, and with OFN_OVERWRITEPROMPT
// the user is asked before an existing file is replaced. The process's working
// directory is never changed.
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

// Why the calling thread's latest file dialog ended without a file. runFileDialog clears it on
// entry, and a cancel leaves it 0, so a FALSE result with 0 here means the user backed out. Being
// thread_local, a dialog on one thread does not overwrite the code another thread is about to
// read.
thread_local DWORD lastError = 0;

// One row of the list. The name is kept plain, and the brackets around a folder are added only for
// display.
struct Entry {
    std::string name;
    bool folder = false;
};

// State of one running dialog. It lives on the stack of runFileDialog and reaches the procedure
// through DWLP_USER.
struct FileDialog {
    OPENFILENAME* request = nullptr;
    bool save = false;
    // Absolute and normalised, without a trailing '/' except for the root itself; list relies on
    // this when it joins names to it.
    std::string folder;
    // Description and pattern list, in the caller's order.
    std::vector<std::pair<std::string, std::string>> filters;
    // Counts from 0, while the request's nFilterIndex counts from 1.
    int filterIndex = 0;
    // A wildcard the user typed. While it is not empty it overrides the chosen type; picking a
    // type clears it.
    std::string typedPattern;
    // Row n of the list box is entries[n], so the two must be refilled together and in the same
    // order.
    std::vector<Entry> entries;
    std::string caption;
};

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as none.
bool isFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// An absolute path with "." and ".." resolved and no trailing '/'.
std::string normalise(const std::string& path)
{
    // Works on the text alone, without asking the file system: "/a/./b/../c/" becomes "/a/c". A
    // ".." at the root is dropped, and an empty path gives "/".
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

// "/a/b" gives "/a"; "/a" gives "/", since cutting at the slash in position 0 would leave an empty
// string.
std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A typed name or path, absolute, relative to `folder`, or under "~".
std::string resolve(const std::string& folder, const std::string& typed)
{
    if (!typed.empty() && typed[0] == '/')
        return normalise(typed);
    // Only "~" and "~/..." mean the home folder; "~name" is an ordinary name in the current
    // folder. With HOME set to "/home/a", "~/x" becomes "/home/a/x"; without HOME it becomes "/x".
    if (typed == "~" || typed.rfind("~/", 0) == 0) {
        const char* home = getenv("HOME");
        return normalise(std::string(home ? home : "/") + typed.substr(1));
    }
    return normalise(folder + "/" + typed);
}

// A '[' does not count, although fnmatch gives it a meaning, so "a[1].txt" can still be typed as a
// file name.
bool hasWildcard(const std::string& text)
{
    return text.find_first_of("*?") != std::string::npos;
}

// Tries the patterns of a list such as "*.c;*.h" one by one, ignoring case; one match is enough.
// Blanks around a ';' are not trimmed and belong to the pattern.
bool matches(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos)
            end = patterns.size();
        std::string pattern = patterns.substr(start, end - start);
        // "*.*" means every file, also those without a dot.
        if (pattern == "*.*" || pattern.empty())
            pattern = "*";
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A typed pattern wins over the chosen type; without filters everything is listed.
std::string currentPattern(const FileDialog& state)
{
    if (!state.typedPattern.empty())
        return state.typedPattern;
    if (state.filterIndex >= 0 && state.filterIndex < static_cast<int>(state.filters.size()))
        return state.filters[static_cast<size_t>(state.filterIndex)].second;
    return "*";
}

// Reads state.folder again and rebuilds both state.entries and the list box. A folder that cannot
// be opened shows no files, but ".." is still there to leave it.
void list(HWND dialog, FileDialog& state)
{
    std::vector<Entry> folders;
    std::vector<Entry> files;
    std::string pattern = currentPattern(state);
    if (DIR* directory = opendir(state.folder.c_str())) {
        while (dirent* item = readdir(directory)) {
            std::string name = item->d_name;
            // Skips hidden names, and with them "." and ".."; the way up is added by hand below.
            if (name.empty() || name[0] == '.')
                continue;
            std::string path = state.folder == "/" ? "/" + name : state.folder + "/" + name;
            // Folders are listed whatever the pattern, so the user can still walk the tree while a
            // filter is active.
            if (isFolder(path))
                folders.push_back(Entry{name, true});
            else if (matches(pattern, name))
                files.push_back(Entry{name, false});
        }
        closedir(directory);
    }
    // Names that differ only in case compare equal at first; the exact comparison then gives them
    // a fixed order that does not depend on readdir.
    auto order = [](const Entry& a, const Entry& b) {
        int c = compareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), order);
    std::sort(files.begin(), files.end(), order);
    state.entries.clear();
    if (state.folder != "/")
        state.entries.push_back(Entry{"..", true});
    state.entries.insert(state.entries.end(), folders.begin(), folders.end());
    state.entries.insert(state.entries.end(), files.begin(), files.end());
    SendDlgItemMessage(dialog, lst1, LB_RESETCONTENT, 0, 0);
    for (const Entry& entry : state.entries) {
        std::string shown = entry.folder ? "[" + entry.name + "]" : entry.name;
        SendDlgItemMessage(dialog, lst1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    }
    SetDlgItemText(dialog, stc1, state.folder.c_str());
}

// Reports a problem and leaves the dialog open, with the whole field selected so that typing
// replaces the rejected text.
void complain(HWND dialog, const FileDialog& state, const std::string& typed, const char* problem)
{
    std::string text = typed + "\n" + problem;
    MessageBox(dialog, text.c_str(), state.caption.c_str(), MB_OK | MB_ICONWARNING);
    HWND field = GetDlgItem(dialog, edt1);
    SetFocus(field);
    SendMessage(field, EM_SETSEL, 0, -1);
}

// The folder must already be normalised. A new typedPattern has to be set before the call, because
// the listing made here uses it.
void openFolder(HWND dialog, FileDialog& state, const std::string& folder)
{
    state.folder = folder;
    list(dialog, state);
    SetDlgItemText(dialog, edt1, "");
}

// Writes the answer into the caller's request and ends the dialog. Both buffers are checked before
// either is filled, so a path that does not fit is never copied in part.
void finish(HWND dialog, FileDialog& state, const std::string& path)
{
    OPENFILENAME* request = state.request;
    std::string title = baseOf(path);
    // The + 1 is for the terminating zero: a path of 259 characters just fits an nMaxFile of 260.
    if (path.size() + 1 > request->nMaxFile || (request->lpstrFileTitle && title.size() + 1 > request->nMaxFileTitle)) {
        lastError = FNERR_BUFFERTOOSMALL;
        // The classic answer leaves the size needed in the first two bytes.
        if (request->nMaxFile >= 2) {
            // The size includes the terminating zero and is capped at 65535, the most a WORD can
            // hold.
            auto needed = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
            memcpy(request->lpstrFile, &needed, sizeof needed);
        }
        EndDialog(dialog, FALSE);
        return;
    }
    memcpy(request->lpstrFile, path.c_str(), path.size() + 1);
    if (request->lpstrFileTitle)
        memcpy(request->lpstrFileTitle, title.c_str(), title.size() + 1);
    // For "/home/a/notes.txt" the title has 9 of 17 characters, so the name starts at 8 and the
    // extension, after the dot at 5 in the title, at 8 + 5 + 1 = 14. An extension offset of 0
    // means the name has no dot.
    size_t offset = path.size() - title.size();
    request->nFileOffset = static_cast<WORD>(offset);
    size_t dot = title.rfind('.');
    request->nFileExtension = dot == std::string::npos ? 0 : static_cast<WORD>(offset + dot + 1);
    if (!state.filters.empty())
        request->nFilterIndex = static_cast<DWORD>(state.filterIndex + 1);
    lastError = 0;
    EndDialog(dialog, TRUE);
}

// Decides what OK means for the text in the field. The order matters: an empty field, then a
// wildcard, then an existing folder, and only what is left is taken as a file name. Each path
// except finish keeps the dialog open.
void accept(HWND dialog, FileDialog& state)
{
    char buffer[PATH_MAX];
    GetDlgItemText(dialog, edt1, buffer, sizeof buffer);
    std::string typed = buffer;
    if (typed.empty()) {
        // With nothing typed, OK opens the folder selected in the list, ".." included; otherwise
        // it only beeps.
        LRESULT index = SendDlgItemMessage(dialog, lst1, LB_GETCURSEL, 0, 0);
        if (index >= 0 && index < static_cast<LRESULT>(state.entries.size()) && state.entries[static_cast<size_t>(index)].folder)
            openFolder(dialog, state, normalise(state.folder + "/" + state.entries[static_cast<size_t>(index)].name));
        else
            MessageBeep(0);
        return;
    }
    std::string path = resolve(state.folder, typed);
    if (hasWildcard(baseOf(path))) {
        std::string folder = parentOf(path);
        if (!isFolder(folder)) {
            complain(dialog, state, typed, "The folder does not exist.\nCheck the path and try again.");
            return;
        }
        state.typedPattern = baseOf(path);
        openFolder(dialog, state, folder);
        return;
    }
    if (isFolder(path)) {
        openFolder(dialog, state, path);
        return;
    }
    DWORD flags = state.request->Flags;
    const char* extension = state.request->lpstrDefExt;
    // Saving "notes" with a default extension "txt" gives "notes.txt"; a name that already has a
    // dot is left alone. This comes before the existence checks so that they, and the overwrite
    // question, see the final name.
    if (state.save && extension && *extension && baseOf(path).find('.') == std::string::npos)
        path += std::string(".") + extension;
    // Saving needs an existing folder whatever the flags say; opening checks it only when the
    // caller asked.
    if ((state.save || (flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST))) && !isFolder(parentOf(path))) {
        complain(dialog, state, typed, "The folder does not exist.\nCheck the path and try again.");
        return;
    }
    if ((flags & OFN_FILEMUSTEXIST) && !exists(path)) {
        complain(dialog, state, typed, "File not found.\nCheck the file name and try again.");
        return;
    }
    if (state.save && (flags & OFN_OVERWRITEPROMPT) && exists(path)) {
        std::string question = path + " already exists.\nDo you want to replace it?";
        // Anything but Yes returns to the field with the name selected, ready for another one.
        if (MessageBox(dialog, question.c_str(), state.caption.c_str(), MB_YESNO | MB_ICONWARNING) != IDYES) {
            HWND field = GetDlgItem(dialog, edt1);
            SetFocus(field);
            SendMessage(field, EM_SETSEL, 0, -1);
            return;
        }
    }
    finish(dialog, state, path);
}

INT_PTR fileDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Holds the state only once WM_INITDIALOG has stored it; the default branch does not touch it.
    auto* state = reinterpret_cast<FileDialog*>(GetWindowLongPtr(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        state = reinterpret_cast<FileDialog*>(lParam);
        for (const auto& filter : state->filters)
            SendDlgItemMessage(dialog, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(filter.first.c_str()));
        if (!state->filters.empty())
            SendDlgItemMessage(dialog, cmb1, CB_SETCURSEL, static_cast<WPARAM>(state->filterIndex), 0);
        // Matches the buffer in accept, which has room for PATH_MAX - 1 characters and the
        // terminating zero.
        SendDlgItemMessage(dialog, edt1, EM_LIMITTEXT, PATH_MAX - 1, 0);
        std::string initial = state->request->lpstrFile;
        // A suggested path is shown as its last part only.
        SetDlgItemText(dialog, edt1, initial.find('/') == std::string::npos ? initial.c_str() : baseOf(initial).c_str());
        list(dialog, *state);
        // TRUE leaves it to the dialog manager to set the initial focus.
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        WORD code = HIWORD(wParam);
        if (id == IDOK) {
            accept(dialog, *state);
        } else if (id == IDCANCEL) {
            lastError = 0;
            EndDialog(dialog, FALSE);
        } else if (id == lst1 && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
            LRESULT index = SendDlgItemMessage(dialog, lst1, LB_GETCURSEL, 0, 0);
            if (index < 0 || index >= static_cast<LRESULT>(state->entries.size()))
                return TRUE;
            // A copy, because openFolder and accept may rebuild state->entries.
            const Entry entry = state->entries[static_cast<size_t>(index)];
            if (code == LBN_DBLCLK && entry.folder) {
                openFolder(dialog, *state, normalise(state->folder + "/" + entry.name));
            } else {
                // A click on a folder puts "name/" in the field; OK then resolves it and opens
                // that folder.
                std::string shown = entry.folder ? entry.name + "/" : entry.name;
                SetDlgItemText(dialog, edt1, shown.c_str());
                if (code == LBN_DBLCLK)
                    accept(dialog, *state);
            }
        } else if (id == cmb1 && code == CBN_SELCHANGE) {
            LRESULT index = SendDlgItemMessage(dialog, cmb1, CB_GETCURSEL, 0, 0);
            state->filterIndex = index >= 0 ? static_cast<int>(index) : 0;
            // Otherwise the typed pattern would go on hiding the type just chosen.
            state->typedPattern.clear();
            list(dialog, *state);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Sizes and positions are in dialog units. The controls are created in this order, which is also
// the tab order, and each label with a mnemonic stands right before the control its key leads to.
// The list box has no LBS_SORT, so rows stay in step with FileDialog::entries.
DialogTemplate fileDialogTemplate(const std::string& caption, bool save)
{
    DialogTemplate dialog;
    dialog.name = save ? "save file" : "open file";
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    dialog.caption = caption;
    dialog.cx = 268;
    dialog.cy = 184;
    const DWORD child = WS_CHILD | WS_VISIBLE;
    dialog.controls = {
        {"File &name:", stc3, "Static", child | SS_LEFT, 0, 6, 6, 60, 8},
        {"", edt1, "Edit", child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, 0, 6, 16, 200, 12},
        {"Folder:", -1, "Static", child | SS_LEFT, 0, 6, 32, 28, 8},
        {"", stc1, "Static", child | SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 0, 36, 32, 170, 8},
        {"&Files:", stc2, "Static", child | SS_LEFT, 0, 6, 44, 60, 8},
        {"", lst1, "ListBox", child | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0, 6, 54, 200, 96},
        {"Files of &type:", stc4, "Static", child | SS_LEFT, 0, 6, 154, 60, 8},
        {"", cmb1, "ComboBox", child | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 6, 164, 200, 60},
        {save ? "&Save" : "&Open", IDOK, "Button", child | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 212, 16, 50, 14},
        {"Cancel", IDCANCEL, "Button", child | BS_PUSHBUTTON | WS_TABSTOP, 0, 212, 34, 50, 14},
    };
    return dialog;
}

// Checks the request, picks the starting folder and type, and runs the dialog modally. The
// request's buffers must stay valid until it returns, as finish writes to them.
BOOL runFileDialog(OPENFILENAME* request, bool save)
{
    lastError = 0;
    if (!request || request->lStructSize != sizeof(OPENFILENAME)) {
        lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!request->lpstrFile || request->nMaxFile == 0) {
        lastError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    FileDialog state;
    state.request = request;
    state.save = save;
    state.caption = request->lpstrTitle ? request->lpstrTitle : save ? "Save As" : "Open";
    // The filter is a run of zero-terminated pairs closed by an empty string: "Text\0*.txt\0\0"
    // gives one pair. Each description needs its pattern after it, or the walk runs past the end.
    for (const char* p = request->lpstrFilter; p && *p;) {
        std::string description = p;
        p += description.size() + 1;
        std::string pattern = p;
        p += pattern.size() + 1;
        state.filters.emplace_back(description, pattern);
    }
    // An nFilterIndex of 2 selects filters[1]; 0 or a number beyond the list falls back to the
    // first type.
    int wanted = static_cast<int>(request->nFilterIndex) - 1;
    state.filterIndex = wanted >= 0 && wanted < static_cast<int>(state.filters.size()) ? wanted : 0;
    std::string initialFile = request->lpstrFile;
    char working[PATH_MAX];
    std::string here = getcwd(working, sizeof working) ? working : "/";
    std::string initialFolder = request->lpstrInitialDir ? resolve(here, request->lpstrInitialDir) : "";
    std::string initialPath = initialFile.find('/') != std::string::npos ? resolve(here, initialFile) : "";
    // The caller's initial folder comes first, then the folder of the suggested path, then the
    // working directory; one that does not exist is passed over.
    if (!initialFolder.empty() && isFolder(initialFolder))
        state.folder = initialFolder;
    else if (!initialPath.empty() && isFolder(parentOf(initialPath)))
        state.folder = parentOf(initialPath);
    else
        state.folder = normalise(here);

    // Passing the address of a local is sound because runModalDialog returns only after the dialog
    // has ended.
    HWND dialog = createDialogFromTemplate(fileDialogTemplate(state.caption, save), request->hwndOwner, fileDialogProcedure,
                                           reinterpret_cast<LPARAM>(&state), true);
    if (!dialog) {
        lastError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    INT_PTR result = runModalDialog(dialog, request->hwndOwner);
    return result == TRUE && lastError == 0 ? TRUE : FALSE;
}

}

}

using namespace ui;

BOOL GetOpenFileName(OPENFILENAME* request)
{
    return runFileDialog(request, false);
}

BOOL GetSaveFileName(OPENFILENAME* request)
{
    return runFileDialog(request, true);
}

// Tells a cancel (0) from a failure after FALSE. Call it on the thread that ran the dialog, before
// that thread opens another one.
DWORD CommDlgExtendedError()
{
    return lastError;
}
