/* Prompt client library libqxuiapi: the UI_ functions through which the token
 * manager and the key-model plug-in hold a dialog session with the prompt service.
 * Callers bind the library at run time by name through the *_PTR typedefs. */
#ifndef KEYCORE_QXUIAPI_H
#define KEYCORE_QXUIAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXUIAPI_EXPORT
#define QXUIAPI_EXPORT
#endif

/* Results. 0, 1, 3, 4 and 5 are the prompt service's own answers; the others are
 * the library's and never come from the user. */
#define UIRV_OK 0x00u                /* done */
#define UIRV_CANCELED 0x01u          /* the user cancelled or closed the dialog */
#define UIRV_STATE_ERROR 0x03u       /* the service refused the request in this state */
#define UIRV_NOT_READY 0x04u         /* no answer yet (only from UI_Waiting_GetCmd, UI_PIN_Finish) */
#define UIRV_TOKEN_NOT_PRESENT 0x05u /* the session's key is no longer present */
#define UIRV_IO_ERROR 0x10u          /* connection lost, or a send or bounded reply timed out */
#define UIRV_NO_SERVICE 0x11u        /* the service cannot be reached or started */
#define UIRV_PEER_REFUSED 0x12u      /* the service socket belongs to another user */
#define UIRV_BAD_REPLY 0x13u         /* malformed reply or a reply code the protocol does not know */
#define UIRV_BAD_ARGUMENTS 0x14u     /* null pointer or text too long for one packet */
#define UIRV_NO_SESSION 0x15u        /* no open session on this thread */
#define UIRV_INTERNAL 0x16u          /* unexpected failure inside the library */

/* Values carried by the requests (the prompt service's own numbering). */

/* PINDialogType (UI_PIN_Show). */
#define UI_PIN_DLG_VERIFY_USER 0u  /* the verification dialog: one PIN field */
#define UI_PIN_DLG_VERIFY_SO 1u
#define UI_PIN_DLG_CHANGE_USER 2u
#define UI_PIN_DLG_CHANGE_SO 3u
#define UI_PIN_DLG_UNBLOCK_USER 4u
#define UI_PIN_DLG_SET_USER 5u   /* new PIN only */
#define UI_PIN_DLG_RESET_USER 6u /* new PIN only */

/* PINFinishResult (UI_PIN_Finish). */
#define UI_PIN_FINISH_SUCCESS 0u
#define UI_PIN_FINISH_FAILED 1u
#define UI_PIN_FINISH_LOCKED 2u
#define UI_PIN_FINISH_NO_MESSAGE 3u
#define UI_PIN_FINISH_TIMEOUT 4u
#define UI_PIN_FINISH_DEFAULT_PIN_REFUSED 5u
#define UI_PIN_FINISH_NO_MESSAGE_INIT 6u

/* WaitDialogType (UI_Waiting_Show). */
#define UI_WAIT_GENERATE_KEY 0u
#define UI_WAIT_SEND_SIGN_DATA 1u
#define UI_WAIT_VERIFY_USER_PIN 2u
#define UI_WAIT_CHANGE_USER_PIN 3u
#define UI_WAIT_UNBLOCK_USER_PIN 4u
#define UI_WAIT_CONFIRM_TRANSACTION 5u /* the only one the user can close */
#define UI_WAIT_RESTORE_KEY 6u
#define UI_WAIT_GENERATE_KEY_CONFIGURED 7u
#define UI_WAIT_VERIFY_SO_PIN 8u
#define UI_WAIT_CHANGE_SO_PIN 9u
#define UI_WAIT_SET_USER_PIN 10u

/* WaitShowInfo: items "N=value" separated by "|". */
#define UI_WAITINFO_ITEM_SEPARATOR '|'
#define UI_WAITINFO_VALUE_SEPARATOR '='
#define UI_WAITINFO_IMAGE 0            /* animation file name in the library directory */
#define UI_WAITINFO_PIN_COUNTDOWN 1    /* seconds: PIN confirmation dialogs (2, 3, 4, 8, 9, 10) */
#define UI_WAITINFO_OP_COUNTDOWN 2     /* seconds: key generation (0, 7), signature data (1), transaction (5) */
#define UI_WAITINFO_BLOCK_TIME_MS 3    /* default 1000 */
#define UI_WAITINFO_RESTORE_COUNTDOWN 4 /* seconds: restore dialog (6) */
#define UI_WAITINFO_REFRESH_MS 5       /* default 1000; types 1 and 5 */

/* UI_Waiting_GetCmd: the user closed the wait dialog. */
#define UI_WAIT_CMD_NONE 0u
#define UI_WAIT_CMD_CLOSED_BY_USER 6u

/* UI_List_Show modes. */
#define UI_LIST_MODE_SHOW 0u
#define UI_LIST_MODE_NONE 1u /* nothing shown; the selection answers -1 */

/* UI_MessageBox: title and text keys the service translates, and the type the
 * application initialisation passes (the service does not read the type). */
#define UI_MSG_TITLE_WARNING "Title_Warning"
#define UI_MSG_INITDEV_TIP "InitDev_Tip"
#define UI_MSG_PIN_INITPIN_TO_SIGN "PIN_InitPIN_To_Sign"
#define UI_MSGBOX_TYPE_INIT_WARNING 49u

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
