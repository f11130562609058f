// The desktop front-end's host, on GTK 3: one GtkWindow holding one drawing
// area for each visible top-level window of the model, owned windows
// transient for their owner's, modal ones modal.
//
// GTK runs on a thread of its own and is called only from it (GTK is not
// thread-safe; it may run on a thread other than the process's first as long
// as it stays on that one). That thread sleeps in GTK's main loop; the
// model's change descriptor is one of the sources it watches, so a change
// wakes it to take a snapshot, bring the desktop's windows in line and queue
// their redraws. Nothing else wakes it while the program idles, but the
// caret's blink timer, and that only while a field has the focus in the
// window the desktop has active (see Blink).
//
// Input: keys with a virtual key of their own go in as keys, Control and Alt
// with a letter as characters with modifiers (mnemonics, shortcuts), and
// typed text through the input method. The pointer's position is turned into
// model units on the window it is over; its three buttons and its leaving
// the window go in as they are. The desktop's close button is the
// window's close box, and the desktop's activation reaches the model as
// activation messages.
//
// The system clipboard: the model keeps a copy of the CLIPBOARD selection's
// text, which a paste inserts without waiting. GTK tells of every new owner
// (another program's copy, or our own); the text is then asked for, which
// comes later, and handed to the model. A copy in the model is put on the
// desktop's clipboard on this thread.
#include "platform/ui/desktop.h"
#include "platform/ui/desktop_painter.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <locale.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktop {

namespace {

// The keys that have a virtual key of their own.
struct KeyMapping {
    guint keyval;
    UINT virtualKey;
};
constexpr KeyMapping KEYS[] = {
    {GDK_KEY_Tab, VK_TAB},         {GDK_KEY_ISO_Left_Tab, VK_TAB}, {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN}, {GDK_KEY_Escape, VK_ESCAPE},    {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_Delete, VK_DELETE},   {GDK_KEY_KP_Delete, VK_DELETE}, {GDK_KEY_Insert, VK_INSERT},
    {GDK_KEY_Home, VK_HOME},       {GDK_KEY_KP_Home, VK_HOME},     {GDK_KEY_End, VK_END},
    {GDK_KEY_KP_End, VK_END},      {GDK_KEY_Left, VK_LEFT},        {GDK_KEY_KP_Left, VK_LEFT},
    {GDK_KEY_Right, VK_RIGHT},     {GDK_KEY_KP_Right, VK_RIGHT},   {GDK_KEY_Up, VK_UP},
    {GDK_KEY_KP_Up, VK_UP},        {GDK_KEY_Down, VK_DOWN},        {GDK_KEY_KP_Down, VK_DOWN},
    {GDK_KEY_Page_Up, VK_PRIOR},   {GDK_KEY_KP_Page_Up, VK_PRIOR}, {GDK_KEY_Page_Down, VK_NEXT},
    {GDK_KEY_KP_Page_Down, VK_NEXT}, {GDK_KEY_F1, VK_F1},          {GDK_KEY_F2, VK_F1 + 1},
    {GDK_KEY_F3, VK_F1 + 2},       {GDK_KEY_F4, VK_F4},            {GDK_KEY_F5, VK_F1 + 4},
    {GDK_KEY_F6, VK_F1 + 5},       {GDK_KEY_F7, VK_F1 + 6},        {GDK_KEY_F8, VK_F1 + 7},
    {GDK_KEY_F9, VK_F1 + 8},       {GDK_KEY_F10, VK_F10},          {GDK_KEY_F11, VK_F1 + 10},
    {GDK_KEY_F12, VK_F1 + 11},
};

UINT virtualKeyOf(guint keyval)
{
    for (const KeyMapping& key : KEYS)
        if (key.keyval == keyval)
            return key.virtualKey;
    return 0;
}

unsigned modifiersOf(guint state)
{
    return ((state & GDK_SHIFT_MASK) ? MOD_SHIFT : 0) | ((state & GDK_CONTROL_MASK) ? MOD_CONTROL : 0) |
           ((state & GDK_MOD1_MASK) ? MOD_ALT : 0);
}

// One top-level window of the model on the desktop.
struct Host {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkIMContext* input = nullptr;
    POINT origin{};  // the model's unit at the area's top left
    std::string caption;
    int width = 0, height = 0;
    bool closable = false;
    RECT closeBox{};
    bool buttonDown = false;
    GdkWMFunction functions = GDK_FUNC_MOVE;  // what the desktop's frame offers
};

// A menu or a dropped list that reaches past its window: a popup window of
// its own above it, showing that part of the owner's painting.
struct Popup {
    HWND owner = nullptr;
    RECT rect{};  // in units on the model's screen
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    bool buttonDown = false;
};

// The caret's blink is presentation: its phase lives here, so a blink
// redraws one desktop window and neither wakes the model's threads nor
// changes its snapshot. It runs only while an edit has the focus in the
// window the desktop has active, and stops, shown, after the desktop's
// time-out since the last keystroke or click, as the toolkit's own fields do.
struct Blink {
    guint timer = 0;
    bool shown = true;
    bool timedOut = false;
    gint64 since = 0;  // when it last started solid (monotonic microseconds)
    // The caret it blinks: another one, or the same one moved, starts solid again.
    HWND top = nullptr, edit = nullptr;
    int line = -1, column = -1;
};

// Everything below is touched only on the toolkit's thread.
struct Toolkit {
    Snapshot current;
    std::map<HWND, std::unique_ptr<Host>> hosts;
    std::vector<std::unique_ptr<Popup>> popups;
    HWND presented = nullptr;
    guint watch = 0;
    Blink blink;
};

Toolkit* toolkit = nullptr;

// What tests may read of the blink from any thread.
std::atomic<bool> blinkRunning{false};
std::atomic<bool> blinkShown{true};
std::atomic<unsigned> blinkPhases{0};

class Observer final : public FrontendObserver {
public:
    void statusText(HWND, int, const char*) override {}
    void messageBoxShown(const BoxInfo&) override {}
    void messageBoxClosed(HWND, int) override {}
    // g_idle_add may be called from any thread; the beep itself runs on the toolkit's.
    void beep(UINT) override
    {
        g_idle_add(
            [](gpointer) -> gboolean {
                if (GdkDisplay* display = gdk_display_get_default())
                    gdk_display_beep(display);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    // The text travels to the toolkit's thread in a copy of its own, freed
    // there. stop() detaches this observer before it ends the loop, so every
    // copy announced runs before the loop's end.
    void clipboardCopied(const std::string& text) override
    {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer copied) -> gboolean {
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), static_cast<const char*>(copied), -1);
                return G_SOURCE_REMOVE;
            },
            g_strdup(text.c_str()), g_free);
    }
};

Observer observer;

struct Front {
    std::mutex lock;  // start() and stop()
    bool running = false;
    std::thread thread;
};

Front& front()
{
    static auto* instance = new Front;
    return *instance;
}

// Rounded down, so a drag out past the left or top edge lands outside too.
POINT unitsAt(POINT origin, double x, double y)
{
    return POINT{origin.x + static_cast<LONG>(std::floor(x / PIXELS_PER_UNIT)),
                 origin.y + static_cast<LONG>(std::floor(y / PIXELS_PER_UNIT))};
}

POINT unitsAt(const Host& host, double x, double y)
{
    return unitsAt(host.origin, x, y);
}

// The model's action for a press or release of one of the three buttons;
// false for others (and for GTK's own double and triple presses, since the
// model makes its double clicks out of two presses).
bool buttonAction(const GdkEventButton* event, PointerAction* action)
{
    bool press = event->type == GDK_BUTTON_PRESS;
    if (!press && event->type != GDK_BUTTON_RELEASE)
        return false;
    switch (event->button) {
    case GDK_BUTTON_PRIMARY:
        *action = press ? PointerAction::Press : PointerAction::Release;
        return true;
    case GDK_BUTTON_SECONDARY:
        *action = press ? PointerAction::RightPress : PointerAction::RightRelease;
        return true;
    case GDK_BUTTON_MIDDLE:
        *action = press ? PointerAction::MiddlePress : PointerAction::MiddleRelease;
        return true;
    default:
        return false;
    }
}

bool caretShownIn(HWND top)
{
    return toolkit->blink.shown || toolkit->blink.top != top;
}

void redrawHost(HWND top)
{
    if (auto found = toolkit->hosts.find(top); found != toolkit->hosts.end())
        gtk_widget_queue_draw(found->second->area);
}

struct BlinkSettings {
    gboolean enabled = TRUE;
    gint cycleMs = 1200;
    gint timeoutSeconds = 10;
};

BlinkSettings blinkSettings()
{
    BlinkSettings settings;
    if (GtkSettings* desktop = gtk_settings_get_default())
        g_object_get(desktop, "gtk-cursor-blink", &settings.enabled, "gtk-cursor-blink-time", &settings.cycleMs,
                     "gtk-cursor-blink-timeout", &settings.timeoutSeconds, nullptr);
    return settings;
}

// The edit whose caret would blink: the focused one, in the model's active
// window, while the desktop has that window active too.
const ControlView* blinkingEdit(HWND* top)
{
    const Snapshot& now = toolkit->current;
    auto host = toolkit->hosts.find(now.active);
    const WindowView* window = now.window(now.active);
    if (!window || host == toolkit->hosts.end() || !gtk_window_is_active(GTK_WINDOW(host->second->window)))
        return nullptr;
    for (const ControlView& control : window->controls)
        if (control.focused && control.kind == ControlKind::Edit && control.enabled) {
            *top = window->hwnd;
            return &control;
        }
    return nullptr;
}

void showCaret(bool shown)
{
    Blink& blink = toolkit->blink;
    if (blink.shown == shown)
        return;
    blink.shown = shown;
    blinkShown = shown;
    blinkPhases.fetch_add(1);
    redrawHost(blink.top);
}

void stopBlinkTimer()
{
    Blink& blink = toolkit->blink;
    if (blink.timer)
        g_source_remove(blink.timer);
    blink.timer = 0;
    blinkRunning = false;
}

void armBlink();

// The caret is on for two thirds of the desktop's cycle and off for one.
gboolean onBlink(gpointer)
{
    Blink& blink = toolkit->blink;
    blink.timer = 0;
    BlinkSettings settings = blinkSettings();
    if (g_get_monotonic_time() - blink.since >= static_cast<gint64>(settings.timeoutSeconds) * G_USEC_PER_SEC) {
        blink.timedOut = true;
        blinkRunning = false;
        showCaret(true);
        return G_SOURCE_REMOVE;
    }
    showCaret(!blink.shown);
    armBlink();
    return G_SOURCE_REMOVE;
}

void armBlink()
{
    Blink& blink = toolkit->blink;
    gint cycle = std::max(blinkSettings().cycleMs, 100);
    blink.timer = g_timeout_add(static_cast<guint>(blink.shown ? cycle * 2 / 3 : cycle / 3), onBlink, nullptr);
    blinkRunning = true;
}

// Brings the blink in line with the focus and the activation; `restart`
// (a keystroke, a click) shows the caret solid and starts the time-out anew.
void updateBlink(bool restart)
{
    Blink& blink = toolkit->blink;
    HWND top = nullptr;
    const ControlView* edit = blinkingEdit(&top);
    BlinkSettings settings = blinkSettings();
    if (!edit || !settings.enabled) {
        stopBlinkTimer();
        showCaret(true);
        blink.top = blink.edit = nullptr;
        return;
    }
    if (top != blink.top || edit->hwnd != blink.edit || edit->caretLine != blink.line || edit->caretColumn != blink.column)
        restart = true;
    if (!restart && (blink.timer || blink.timedOut))
        return;
    stopBlinkTimer();
    showCaret(true);
    blink.top = top;
    blink.edit = edit->hwnd;
    blink.line = edit->caretLine;
    blink.column = edit->caretColumn;
    blink.since = g_get_monotonic_time();
    blink.timedOut = false;
    armBlink();
}

void onActiveChanged(GObject*, GParamSpec*, gpointer)
{
    updateBlink(false);
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    const Host* host = static_cast<Host*>(data);
    if (const WindowView* view = toolkit->current.window(host->hwnd))
        paintWindow(cr, toolkit->current, *view, nullptr, caretShownIn(host->hwnd));
    return TRUE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    unsigned modifiers = modifiersOf(event->state);
    updateBlink(true);
    if (UINT key = virtualKeyOf(event->keyval)) {
        inputKey(key, modifiers);
        return TRUE;
    }
    if (modifiers & (MOD_CONTROL | MOD_ALT)) {
        gunichar character = gdk_keyval_to_unicode(event->keyval);
        if (character > ' ' && character < 0x7F) {
            inputChar(static_cast<unsigned char>(character), modifiers & ~MOD_SHIFT);
            return TRUE;
        }
    }
    return gtk_im_context_filter_keypress(host->input, event);
}

gboolean onKeyRelease(GtkWidget*, GdkEventKey* event, gpointer data)
{
    return gtk_im_context_filter_keypress(static_cast<Host*>(data)->input, event);
}

// What the input method makes of the keys, in UTF-8.
void onCommit(GtkIMContext*, const gchar* text, gpointer)
{
    inputText(text);
}

// The clipboard's text, asked for when its owner changed; none (an image,
// an empty clipboard) pastes nothing.
void onClipboardText(GtkClipboard*, const gchar* text, gpointer)
{
    inputClipboardText(text ? text : "");
}

void onClipboardOwner(GtkClipboard* clipboard, GdkEvent*, gpointer)
{
    gtk_clipboard_request_text(clipboard, onClipboardText, nullptr);
}

gboolean onButton(GtkWidget* area, GdkEventButton* event, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    PointerAction action;
    if (!buttonAction(event, &action))
        return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        gtk_widget_grab_focus(area);
        updateBlink(true);
    }
    if (event->button == GDK_BUTTON_PRIMARY)
        host->buttonDown = action == PointerAction::Press;
    POINT at = unitsAt(*host, event->x, event->y);
    inputPointerIn(host->hwnd, action, at.x, at.y, modifiersOf(event->state));
    return TRUE;
}

// While the left button is held the window keeps the pointer (GTK's implicit
// grab): moves outside still come, with the release, so a button dragged
// out of shows itself out and a release there clicks nothing. A leave
// counts only with no button held, or when the desktop broke that grab.
void pointerLeft(Host& host)
{
    host.buttonDown = false;
    inputPointerIn(host.hwnd, PointerAction::Leave, 0, 0, 0);
}

gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    if (!host->buttonDown && event->detail != GDK_NOTIFY_INFERIOR)
        pointerLeft(*host);
    return FALSE;
}

gboolean onGrabBroken(GtkWidget*, GdkEvent*, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    if (host->buttonDown)
        pointerLeft(*host);
    return FALSE;
}

// Moves matter to the model only while a button drags (a selection, a scroll
// bar); hovering changes nothing it shows.
gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    if (!host->buttonDown)
        return FALSE;
    POINT at = unitsAt(*host, event->x, event->y);
    inputPointerIn(host->hwnd, PointerAction::Move, at.x, at.y, modifiersOf(event->state));
    return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    if (event->direction != GDK_SCROLL_UP && event->direction != GDK_SCROLL_DOWN)
        return FALSE;
    POINT at = unitsAt(*host, event->x, event->y);
    inputPointerIn(host->hwnd, event->direction == GDK_SCROLL_UP ? PointerAction::WheelUp : PointerAction::WheelDown,
                   at.x, at.y, modifiersOf(event->state));
    return TRUE;
}

gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    if (event->in) {
        gtk_im_context_focus_in(host->input);
        toolkit->presented = host->hwnd;
    } else {
        gtk_im_context_focus_out(host->input);
        // A press held while the window loses the desktop's focus sees no release.
        if (host->buttonDown)
            pointerLeft(*host);
        if (toolkit->presented == host->hwnd)
            toolkit->presented = nullptr;
    }
    inputActivation(host->hwnd, event->in != 0);
    return FALSE;
}

// The desktop's close button is the window's close box; the window closes
// only if the program closes it.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    Host* host = static_cast<Host*>(data);
    if (host->closable) {
        int x = static_cast<int>(host->closeBox.left + host->closeBox.right) / 2;
        int y = static_cast<int>(host->closeBox.top + host->closeBox.bottom) / 2;
        inputPointerIn(host->hwnd, PointerAction::Press, x, y, 0);
        inputPointerIn(host->hwnd, PointerAction::Release, x, y, 0);
    }
    return TRUE;
}

void onRealize(GtkWidget* area, gpointer data)
{
    gtk_im_context_set_client_window(static_cast<Host*>(data)->input, gtk_widget_get_window(area));
}

// GTK leaves the desktop's frame its defaults (a maximize button on a window
// of fixed size, a minimize button on a message box); once the window
// exists, the frame is told what the template's style gives instead.
void onWindowRealize(GtkWidget* window, gpointer data)
{
    gdk_window_set_functions(gtk_widget_get_window(window), static_cast<Host*>(data)->functions);
}

void destroyHost(std::unique_ptr<Host>& host)
{
    // Destroying a window sends it focus and unmap signals: none may reach a host that is gone.
    g_signal_handlers_disconnect_by_data(host->window, host.get());
    g_signal_handlers_disconnect_by_data(host->area, host.get());
    g_signal_handlers_disconnect_by_data(host->input, host.get());
    gtk_im_context_set_client_window(host->input, nullptr);
    g_object_unref(host->input);
    gtk_widget_destroy(host->window);
    if (toolkit->presented == host->hwnd)
        toolkit->presented = nullptr;
}

std::unique_ptr<Host> createHost(const WindowView& view)
{
    auto host = std::make_unique<Host>();
    Host* h = host.get();
    h->hwnd = view.hwnd;
    h->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    h->area = gtk_drawing_area_new();
    h->input = gtk_im_multicontext_new();
    GtkWindow* window = GTK_WINDOW(h->window);
    gtk_window_set_resizable(window, FALSE);
    if (view.owner)
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    // The desktop draws the caption, and its close button only where the window has a close box.
    gtk_window_set_decorated(window, view.captionRect.bottom > view.captionRect.top);
    gtk_window_set_deletable(window, view.closeBox.right > view.closeBox.left);
    // Moving always; the minimize box with the style's, the close box where there is one.
    h->functions = static_cast<GdkWMFunction>(GDK_FUNC_MOVE | (view.style & WS_MINIMIZEBOX ? GDK_FUNC_MINIMIZE : 0) |
                                              (view.closeBox.right > view.closeBox.left ? GDK_FUNC_CLOSE : 0));
    gtk_widget_set_can_focus(h->area, TRUE);
    gtk_widget_add_events(h->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                       GDK_LEAVE_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(h->window), h->area);
    struct Handler {
        GtkWidget* widget;
        const char* signal;
        GCallback callback;
    };
    const Handler handlers[] = {
        {h->area, "draw", G_CALLBACK(onDraw)},
        {h->area, "realize", G_CALLBACK(onRealize)},
        {h->area, "button-press-event", G_CALLBACK(onButton)},
        {h->area, "button-release-event", G_CALLBACK(onButton)},
        {h->area, "motion-notify-event", G_CALLBACK(onMotion)},
        {h->area, "scroll-event", G_CALLBACK(onScroll)},
        {h->area, "leave-notify-event", G_CALLBACK(onLeave)},
        {h->area, "grab-broken-event", G_CALLBACK(onGrabBroken)},
        {h->window, "key-press-event", G_CALLBACK(onKeyPress)},
        {h->window, "key-release-event", G_CALLBACK(onKeyRelease)},
        {h->window, "focus-in-event", G_CALLBACK(onFocus)},
        {h->window, "focus-out-event", G_CALLBACK(onFocus)},
        {h->window, "delete-event", G_CALLBACK(onDelete)},
    };
    for (const Handler& handler : handlers)
        g_signal_connect(handler.widget, handler.signal, handler.callback, h);
    g_signal_connect(h->input, "commit", G_CALLBACK(onCommit), h);
    g_signal_connect(h->window, "notify::is-active", G_CALLBACK(onActiveChanged), h);
    g_signal_connect_after(h->window, "realize", G_CALLBACK(onWindowRealize), h);
    gtk_window_move(window, static_cast<int>(view.frame.left) * PIXELS_PER_UNIT,
                    static_cast<int>(view.frame.top) * PIXELS_PER_UNIT);
    return host;
}

void updateHost(Host& host, const WindowView& view)
{
    GtkWindow* window = GTK_WINDOW(host.window);
    host.origin = contentOrigin(view);
    host.closable = view.closeBox.right > view.closeBox.left;
    host.closeBox = view.closeBox;
    if (host.caption != view.caption || !gtk_widget_get_visible(host.window)) {
        host.caption = view.caption;
        gtk_window_set_title(window, view.caption.c_str());
    }
    if (host.width != surfaceWidth(view) || host.height != surfaceHeight(view)) {
        host.width = surfaceWidth(view);
        host.height = surfaceHeight(view);
        gtk_widget_set_size_request(host.area, host.width, host.height);
    }
    GtkWindow* owner = nullptr;
    if (auto found = toolkit->hosts.find(view.owner); view.owner && found != toolkit->hosts.end())
        owner = GTK_WINDOW(found->second->window);
    if (gtk_window_get_transient_for(window) != owner)
        gtk_window_set_transient_for(window, owner);
    if (gtk_window_get_modal(window) != view.modal)
        gtk_window_set_modal(window, view.modal);
    if (!gtk_widget_get_visible(host.window))
        gtk_widget_show_all(host.window);
    gtk_widget_queue_draw(host.area);
}

bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The owner's painting, moved so that the popup's part of it fills the popup.
gboolean onPopupDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    const Popup* popup = static_cast<Popup*>(data);
    const WindowView* owner = toolkit->current.window(popup->owner);
    if (!owner)
        return TRUE;
    POINT origin = contentOrigin(*owner);
    cairo_translate(cr, -static_cast<double>(popup->rect.left - origin.x) * PIXELS_PER_UNIT,
                    -static_cast<double>(popup->rect.top - origin.y) * PIXELS_PER_UNIT);
    paintWindow(cr, toolkit->current, *owner, nullptr, caretShownIn(popup->owner));
    return TRUE;
}

POINT popupTopLeft(const Popup& popup)
{
    return POINT{popup.rect.left, popup.rect.top};
}

gboolean onPopupButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    Popup* popup = static_cast<Popup*>(data);
    PointerAction action;
    if (!buttonAction(event, &action))
        return FALSE;
    if (event->button == GDK_BUTTON_PRIMARY)
        popup->buttonDown = action == PointerAction::Press;
    POINT at = unitsAt(popupTopLeft(*popup), event->x, event->y);
    inputPointerIn(popup->owner, action, at.x, at.y, modifiersOf(event->state));
    return TRUE;
}

// A menu follows the pointer while it moves over it, held or not.
gboolean onPopupMotion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    Popup* popup = static_cast<Popup*>(data);
    POINT at = unitsAt(popupTopLeft(*popup), event->x, event->y);
    inputPointerIn(popup->owner, PointerAction::Move, at.x, at.y, modifiersOf(event->state));
    return TRUE;
}

void destroyPopup(Popup& popup)
{
    g_signal_handlers_disconnect_by_data(popup.area, &popup);
    gtk_widget_destroy(popup.window);
}

// What of the snapshot reaches past its window: the open menu's popups and
// dropped lists, each with the window it belongs to.
std::vector<std::pair<HWND, RECT>> overhangs(const Snapshot& snapshot)
{
    std::vector<std::pair<HWND, RECT>> out;
    auto pastItsWindow = [&](HWND owner, const RECT& r) {
        const WindowView* view = snapshot.window(owner);
        if (view && (r.right > view->frame.right || r.bottom > view->frame.bottom || r.left < view->frame.left))
            out.emplace_back(owner, r);
    };
    for (const PopupView& popup : snapshot.popups)
        pastItsWindow(popup.owner, popup.rect);
    for (const WindowView& window : snapshot.windows)
        for (const ControlView& control : window.controls)
            if (control.kind == ControlKind::ComboBox && control.dropped)
                pastItsWindow(window.hwnd, control.dropRect);
    return out;
}

void synchronisePopups()
{
    std::vector<std::pair<HWND, RECT>> wanted = overhangs(toolkit->current);
    std::vector<std::unique_ptr<Popup>> kept;
    for (auto& popup : toolkit->popups) {
        bool still = false;
        for (const auto& [owner, rect] : wanted)
            still |= owner == popup->owner && sameRect(rect, popup->rect);
        if (still) {
            gtk_widget_queue_draw(popup->area);
            kept.push_back(std::move(popup));
        } else {
            destroyPopup(*popup);
        }
    }
    toolkit->popups = std::move(kept);
    for (const auto& [owner, rect] : wanted) {
        bool shown = false;
        for (const auto& popup : toolkit->popups)
            shown |= popup->owner == owner && sameRect(rect, popup->rect);
        auto host = toolkit->hosts.find(owner);
        if (shown || host == toolkit->hosts.end() || !gtk_widget_get_realized(host->second->area))
            continue;
        auto popup = std::make_unique<Popup>();
        popup->owner = owner;
        popup->rect = rect;
        popup->window = gtk_window_new(GTK_WINDOW_POPUP);
        popup->area = gtk_drawing_area_new();
        gtk_widget_add_events(popup->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
        gtk_container_add(GTK_CONTAINER(popup->window), popup->area);
        gtk_widget_set_size_request(popup->area, static_cast<int>(rect.right - rect.left) * PIXELS_PER_UNIT,
                                    static_cast<int>(rect.bottom - rect.top) * PIXELS_PER_UNIT);
        g_signal_connect(popup->area, "draw", G_CALLBACK(onPopupDraw), popup.get());
        g_signal_connect(popup->area, "button-press-event", G_CALLBACK(onPopupButton), popup.get());
        g_signal_connect(popup->area, "button-release-event", G_CALLBACK(onPopupButton), popup.get());
        g_signal_connect(popup->area, "motion-notify-event", G_CALLBACK(onPopupMotion), popup.get());
        gtk_window_set_transient_for(GTK_WINDOW(popup->window), GTK_WINDOW(host->second->window));
        // Where the owner's area is on the desktop, and the popup's place from there.
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(host->second->area), &x, &y);
        x += static_cast<int>(rect.left - host->second->origin.x) * PIXELS_PER_UNIT;
        y += static_cast<int>(rect.top - host->second->origin.y) * PIXELS_PER_UNIT;
        gtk_window_move(GTK_WINDOW(popup->window), x, y);
        gtk_widget_show_all(popup->window);
        toolkit->popups.push_back(std::move(popup));
    }
}

// Brings the desktop's windows in line with the model.
void synchronise()
{
    toolkit->current = takeSnapshot();
    const Snapshot& now = toolkit->current;
    for (auto it = toolkit->hosts.begin(); it != toolkit->hosts.end();) {
        if (now.window(it->first)) {
            ++it;
            continue;
        }
        destroyHost(it->second);
        it = toolkit->hosts.erase(it);
    }
    for (const WindowView& view : now.windows) {
        auto& host = toolkit->hosts[view.hwnd];
        if (!host)
            host = createHost(view);
        updateHost(*host, view);
    }
    synchronisePopups();
    updateBlink(false);
    // The model moved the activation itself (a dialog opened, a box closed):
    // the desktop's focus follows.
    if (now.active && now.active != toolkit->presented) {
        if (auto found = toolkit->hosts.find(now.active); found != toolkit->hosts.end()) {
            gtk_window_present(GTK_WINDOW(found->second->window));
            toolkit->presented = now.active;
        }
    }
}

gboolean onChange(gint, GIOCondition, gpointer)
{
    clearChangeSignal();
    synchronise();
    return G_SOURCE_CONTINUE;
}

// The model's screen is the desktop's first monitor (under Wayland there may
// be no primary one).
void tellScreenSize()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    inputScreenSize(area.width / PIXELS_PER_UNIT, area.height / PIXELS_PER_UNIT);
}

void runToolkit(std::promise<std::string>* opened)
{
    // GTK would take every category of the locale; the programs' numbers
    // keep the C form, and only the character type (the input method's) follows
    // the environment. The caller waits meanwhile, so no other thread sees
    // the locale change.
    gtk_disable_setlocale();
    setlocale(LC_CTYPE, "");
    if (!gtk_init_check(nullptr, nullptr)) {
        opened->set_value("cannot open the display");
        return;
    }
    Toolkit state;
    toolkit = &state;
    tellScreenSize();
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gulong owner = g_signal_connect(clipboard, "owner-change", G_CALLBACK(onClipboardOwner), nullptr);
    onClipboardOwner(clipboard, nullptr, nullptr);
    // Asked before the first synchronisation, so no change after it goes unseen.
    state.watch = g_unix_fd_add(changeDescriptor(), G_IO_IN, onChange, nullptr);
    clearChangeSignal();
    synchronise();
    opened->set_value("");
    gtk_main();
    g_signal_handler_disconnect(clipboard, owner);
    // What we own stays with the desktop's clipboard keeper, if it has one.
    gtk_clipboard_store(clipboard);
    g_source_remove(state.watch);
    stopBlinkTimer();
    for (auto& popup : state.popups)
        destroyPopup(*popup);
    state.popups.clear();
    for (auto& [hwnd, host] : state.hosts)
        destroyHost(host);
    state.hosts.clear();
    while (gtk_events_pending())
        gtk_main_iteration();
    toolkit = nullptr;
}

}

bool built()
{
    return true;
}

CaretBlink caretBlink()
{
    return CaretBlink{blinkRunning.load(), blinkShown.load(), blinkPhases.load()};
}

bool start(std::string* why)
{
    std::string ignored;
    if (!why)
        why = &ignored;
    Front& f = front();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.running)
        return true;
    if (!displayNamed()) {
        *why = "no display to draw on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    f.thread = std::thread(runToolkit, &opened);
    std::string failure = result.get();
    if (!failure.empty()) {
        f.thread.join();
        const char* name = getenv("WAYLAND_DISPLAY");
        if (!name || !*name)
            name = getenv("DISPLAY");
        *why = failure + " \"" + (name ? name : "") + "\"";
        return false;
    }
    f.running = true;
    setFrontendObserver(&observer);
    installSessionEndSignals();
    return true;
}

void stop()
{
    Front& f = front();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.running)
        return;
    setFrontendObserver(nullptr);
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    f.thread.join();
    f.running = false;
}

}
