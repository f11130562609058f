// The application frame as outgoing fills it in: the shared frame cases on
// outgoing's own window and resources.
#include "common/tests/frame_cases.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"

const ProgramUnderTest programUnderTest = {
    outgoingFrame, "Rowcaster - Outgoing Mail", OUTGOING_SETTINGS_KEY,
    "SMTP Server Name", "1.41", IDM_SAVE_OUTGOING,
    "A Background Process Is Currently Running.\nIf you exit now, data could be lost\nor corrupted.\n\n"
    "Are you SURE you really want to exit?",
    "",
    {{IDC_SMTP_SERVER, 60}, {IDC_DSN, 60}, {IDC_DS_USER_ID, 60}, {IDC_DS_PASSWORD, 60}},
    {},
};
