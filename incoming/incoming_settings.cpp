#include "incoming/incoming_settings.h"

char popServerName[POP_SERVER_NAME_CAPACITY];
char popServerUserId[POP_SERVER_USER_ID_CAPACITY];
char popServerPassword[POP_SERVER_PASSWORD_CAPACITY];
