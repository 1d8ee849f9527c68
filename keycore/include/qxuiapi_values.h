/* Values of the prompt client library libqxuiapi: its results and the values its
 * requests carry. Apart from qxuiapi.h, so that a caller that binds the library's
 * functions at run time under their own names can use the values too. */
#ifndef KEYCORE_QXUIAPI_VALUES_H
#define KEYCORE_QXUIAPI_VALUES_H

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

#endif /* KEYCORE_QXUIAPI_VALUES_H */
