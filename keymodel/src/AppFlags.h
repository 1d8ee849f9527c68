// AppFlags.h - the application flag bytes on the key (file 11 of the
// application): display language, transaction-text encoding, PIN cache allowed.
#ifndef KEYMODEL_APP_FLAGS_H
#define KEYMODEL_APP_FLAGS_H

// AppFLGType and the file's size (KEYCORE_APPFLAGS_COUNT) are the token manager's.
#include "keycore_token_api.h"

// Status word of reading one byte of file 11 at offset flag; value is written only on 0x9000.
unsigned long GetAppFlags(long hDev, AppFLGType flag, unsigned char* value);
// 1 when application flag 2 reads 1, else 0 (also when it cannot be read).
short IsEnablePinCache(long hDev);

#endif
