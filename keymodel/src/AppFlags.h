// AppFlags.h - the application flag bytes on the key (file 11 of the
// application): display language, transaction-text encoding, PIN cache allowed.
#ifndef KEYMODEL_APP_FLAGS_H
#define KEYMODEL_APP_FLAGS_H

enum AppFLGType { APPFLG_LANGUAGE = 0, APPFLG_TRADE_ENCODING = 1, APPFLG_PIN_CACHE = 2 };

// Status word of reading one byte of file 11 at offset flag; value is written only on 0x9000.
unsigned long GetAppFlags(long hDev, AppFLGType flag, unsigned char* value);
// 1 when application flag 2 reads 1, else 0 (also when it cannot be read).
short IsEnablePinCache(long hDev);

#endif
