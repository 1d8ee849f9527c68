/* Prompt client library libqxuiapi: the UI_ functions through which the token
 * manager and the key-model plug-in hold a dialog session with the prompt service.
 * Callers bind the library at run time by name through the *_PTR typedefs. */
#ifndef KEYCORE_QXUIAPI_H
#define KEYCORE_QXUIAPI_H

#include <stddef.h>
#include <stdint.h>

#include "qxuiapi_values.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXUIAPI_EXPORT
#define QXUIAPI_EXPORT
#endif

/* Opens a session on this thread: connects to the prompt service (starting it when
 * it cannot be reached) and sends the session start with the key's token ID.
 * flag: non-zero when the configuration's session flag is set. */
QXUIAPI_EXPORT unsigned long UI_BeginSession(uint64_t tokenID, int flag);
/* Ends this thread's session and closes its connection (also after a failure). */
QXUIAPI_EXPORT unsigned long UI_EndSession(void);
/* Shows the PIN dialog of a PINDialogType (0 = verification dialog). */
QXUIAPI_EXPORT unsigned long UI_PIN_Show(uint32_t dialogType);
/* Waits until the user has answered the PIN dialog. On 0 each non-null pointer is
 * set: the current PIN in *ppPIN1 and *pLen1, the new PIN in *ppPIN2 and *pLen2, plain bytes
 * in the library's own buffer, valid until the next UI_ call on this thread (the
 * caller copies them at once and frees nothing). 1 cancelled, 5 key removed. */
QXUIAPI_EXPORT unsigned long UI_PIN_GetPIN(unsigned char** ppPIN1, size_t* pLen1, unsigned char** ppPIN2,
                                           size_t* pLen2);
/* Tells the user that the PIN was wrong (tries left) or that the key refused the
 * default PIN (-1), and waits for the answer: 0 = try again (the PIN dialog shows
 * again), anything else = no retry. */
QXUIAPI_EXPORT unsigned long UI_PIN_Retry(long triesLeft);
/* Closes the PIN dialog and shows the outcome of a PINFinishResult. */
QXUIAPI_EXPORT unsigned long UI_PIN_Finish(uint32_t finishResult);
/* Shows the wait dialog of a WaitDialogType with its WaitShowInfo text (may be
 * null with length 0; the text ends at its first NUL or after showInfoLen bytes). */
QXUIAPI_EXPORT unsigned long UI_Waiting_Show(uint32_t waitType, const char* szShowInfo, size_t showInfoLen);
/* Asks the wait dialog for a command without waiting: *pCmd = 6 when the user has
 * closed it, else 0. */
QXUIAPI_EXPORT unsigned long UI_Waiting_GetCmd(uint64_t* pCmd);
/* Closes the wait dialog. */
QXUIAPI_EXPORT unsigned long UI_Waiting_Finish(void);
/* Shows the choice list: mode 0, the choices as one text, each followed by "\n". */
QXUIAPI_EXPORT unsigned long UI_List_Show(uint32_t mode, const char* szNames);
/* Waits for the choice: 0 with the index (counted from 0) in *pIndex, 1 cancelled,
 * 5 key removed. An index of -1 (nothing shown) arrives as UINT64_MAX. */
QXUIAPI_EXPORT unsigned long UI_List_GetSel(uint64_t* pIndex);
/* Shows a message with OK and Cancel (title and text are translation keys) and waits
 * for the answer: 0 OK, 1 Cancel or closed. The type is not used by the service. */
QXUIAPI_EXPORT unsigned long UI_MessageBox(uint32_t type, const char* szTitle, const char* szText);

typedef unsigned long (*UI_BeginSession_PTR)(uint64_t tokenID, int flag);
typedef unsigned long (*UI_EndSession_PTR)(void);
typedef unsigned long (*UI_PIN_Show_PTR)(uint32_t dialogType);
typedef unsigned long (*UI_PIN_GetPIN_PTR)(unsigned char** ppPIN1, size_t* pLen1, unsigned char** ppPIN2,
                                           size_t* pLen2);
typedef unsigned long (*UI_PIN_Retry_PTR)(long triesLeft);
typedef unsigned long (*UI_PIN_Finish_PTR)(uint32_t finishResult);
typedef unsigned long (*UI_Waiting_Show_PTR)(uint32_t waitType, const char* szShowInfo, size_t showInfoLen);
typedef unsigned long (*UI_Waiting_GetCmd_PTR)(uint64_t* pCmd);
typedef unsigned long (*UI_Waiting_Finish_PTR)(void);
typedef unsigned long (*UI_List_Show_PTR)(uint32_t mode, const char* szNames);
typedef unsigned long (*UI_List_GetSel_PTR)(uint64_t* pIndex);
typedef unsigned long (*UI_MessageBox_PTR)(uint32_t type, const char* szTitle, const char* szText);

#ifdef __cplusplus
}
#endif

#endif /* KEYCORE_QXUIAPI_H */
