// The programs' own windows as the terminal lays them out: each dialog of a
// resource script is made by the window system, its snapshot laid out in
// cells, and the cells read as a person would. A main window fits an 80 by
// 24 terminal; every text shows whole; a label sits on its field's row,
// clear of the field.
//
// Built once for each program's script; dialogs the script does not hold are
// skipped.
#include "platform/ui/resources.h"
#include "platform/ui/terminal_layout.h"
#include "platform/ui/tests/ui_test_support.h"

#include <algorithm>

namespace {

using namespace terminal;

LRESULT frameProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateStatusWindow(WS_CHILD | WS_VISIBLE | WS_BORDER, "Ready", hwnd, 9000);
        return 0;
    case WM_SIZE:
        SendMessage(GetDlgItem(hwnd, 9000), WM_SIZE, wParam, lParam);
        return 0;
    default:
        return DefDlgProc(hwnd, message, wParam, lParam);
    }
}

INT_PTR plainDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

struct Form {
    const char* name;
    bool mustFitTheTerminal;
};

const Form forms[] = {
    {"MAINFORM", true},
    {"ABOUTDIALOG", true},  // one blank cell wider than the terminal, which may go
    {"BUILDQUERY", false},
    {"ADDITIONALFIELDS", false},
    {"MAILINGOPTIONS", true},
};

std::string dump(const Screen& screen)
{
    std::string out;
    for (int r = 0; r < screen.rows; ++r)
        out += screen.rowText(r) + "\n";
    return out;
}

class TerminalForms : public UiTest {};

TEST_F(TerminalForms, EveryTextShowsWholeAndLabelsSitOnTheirFieldsRows)
{
    WNDCLASS frameClass{};
    frameClass.lpfnWndProc = frameProcedure;
    frameClass.cbWndExtra = DLGWINDOWEXTRA;
    frameClass.lpszClassName = "FRAME_WINDOW_CLASS";
    UiThread owner([&] { RegisterClass(&frameClass); });
    int examined = 0;
    for (const Form& form : forms) {
        if (!ui::findDialogTemplate(form.name))
            continue;
        ++examined;
        SCOPED_TRACE(form.name);
        // A screen big enough for the largest dialog, so all of it is seen.
        inputScreenSize(160 * CELL_WIDTH, 60 * CELL_HEIGHT);
        HWND dialog = nullptr;
        owner.run([&] {
            dialog = CreateDialog(GetModuleHandle(nullptr), form.name, nullptr, plainDialog);
            ShowWindow(dialog, SW_SHOW);
            UpdateWindow(dialog);
        });
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(headless::waitForIdle());
        Snapshot snapshot = takeSnapshot();
        const WindowView* window = snapshot.window(dialog);
        ASSERT_TRUE(window);
        if (form.mustFitTheTerminal) {
            Screen standard = layoutScreen(snapshot, 80, 24);
            EXPECT_FALSE(standard.clipped) << dump(standard);
        }
        Screen screen = layoutScreen(snapshot, 160, 60);
        std::string all = dump(screen);

        // Whether the text shows whole: on one row, or broken at a space
        // onto the next row at the same column.
        auto shownWhole = [&](const std::string& text) {
            for (int r = 0; r < screen.rows; ++r) {
                std::string row = screen.rowText(r);
                if (row.find(text) != std::string::npos)
                    return true;
                if (r + 1 >= screen.rows)
                    continue;
                std::string next = screen.rowText(r + 1);
                for (size_t cut = text.find(' '); cut != std::string::npos; cut = text.find(' ', cut + 1)) {
                    std::string head = text.substr(0, cut), tail = text.substr(cut + 1);
                    for (size_t at = row.find(head); at != std::string::npos; at = row.find(head, at + 1))
                        if (next.compare(at, tail.size(), tail) == 0)
                            return true;
                }
            }
            return false;
        };

        const std::vector<ControlView>& controls = window->controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& c = controls[i];
            bool texted = c.kind == ControlKind::Static || c.kind == ControlKind::PushButton ||
                          c.kind == ControlKind::CheckBox || c.kind == ControlKind::RadioButton ||
                          c.kind == ControlKind::GroupBox;
            if (!texted || c.text.empty())
                continue;
            std::string plain = splitMnemonic(c.text, nullptr);
            bool wrapped = plain.find_first_of("\r\n") != std::string::npos ||
                           (c.style & BS_MULTILINE) || (c.kind == ControlKind::Static && c.rect.bottom - c.rect.top > 12);
            if (!wrapped) {
                EXPECT_TRUE(shownWhole(plain)) << "\"" << plain << "\" is not shown whole\n" << all;
                continue;
            }
            // A wrapped text shows every word of it.
            size_t start = 0;
            while (start < plain.size()) {
                size_t end = plain.find_first_of(" \r\n", start);
                std::string word = plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!word.empty()) {
                    EXPECT_NE(all.find(word), std::string::npos) << "\"" << word << "\" of \"" << plain << "\"\n" << all;
                }
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        }

        // A label before (or after) a field, level with it, names it.
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& label = controls[i];
            if (label.kind != ControlKind::Static || label.text.empty())
                continue;
            int centre = (label.rect.top + label.rect.bottom) / 2;
            for (size_t j : {i + 1, i - 1}) {
                if (j >= controls.size())
                    continue;
                const ControlView& field = controls[j];
                bool oneLine = (field.kind == ControlKind::Edit && !field.multiLine) || field.kind == ControlKind::ComboBox;
                if (!oneLine || centre < field.rect.top || centre >= field.rect.bottom)
                    continue;
                std::string plain = splitMnemonic(label.text, nullptr);
                int fieldColumn = columnOf(field.rect.left);
                int fieldRow = -1;
                for (int r = rowOf(field.rect.top); r < rowOf(field.rect.bottom) && fieldRow < 0; ++r)
                    if (screen.at(fieldColumn, r).role == Role::Field ||
                        screen.at(fieldColumn, r).role == Role::FieldDisabled)
                        fieldRow = r;
                ASSERT_GE(fieldRow, 0) << "field " << field.id << "\n" << all;
                std::string row = screen.rowText(fieldRow);
                size_t at = row.find(plain);
                EXPECT_NE(at, std::string::npos) << "\"" << plain << "\" is not on the row of field " << field.id
                                                 << "\n" << all;
                if (at != std::string::npos) {
                    int end = static_cast<int>(at + plain.size());
                    bool before = end <= fieldColumn;
                    bool after = static_cast<int>(at) >= columnOf(field.rect.right);
                    EXPECT_TRUE(before || after) << "\"" << plain << "\" runs into field " << field.id << "\n" << all;
                }
                break;
            }
        }
        owner.run([&] { DestroyWindow(dialog); });
    }
    EXPECT_GE(examined, 2);
    inputScreenSize(DEFAULT_SCREEN_WIDTH, DEFAULT_SCREEN_HEIGHT);
}

}
