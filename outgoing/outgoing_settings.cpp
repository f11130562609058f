#include "outgoing/outgoing_settings.h"

char returnAddress[RETURN_ADDRESS_CAPACITY];
char sendersName[SENDERS_NAME_CAPACITY];
