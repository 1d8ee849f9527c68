/*
 * qx_binding.h - run-time binding of the shared libraries (target
 * keycore_binding, compiled into every deliverable that loads them).
 *
 * No deliverable links another: each library is opened at run time from a
 * directory and every function is looked up by name into a process-wide
 * pointer named exactly like the function (QXK_Connect, LogA, UI_PIN_Show).
 * One name list per library, in binding order, drives both the pointer
 * definitions and the look-ups:
 *   QXKAPI_FUNCTION_LIST  libqxkapi.so    26 names
 *   QXLOG_FUNCTION_LIST   libqxlog.so      2 names (missing ones fall back to
 *                                           LogADoNothing / LogWDoNothing)
 *   QXALG_FUNCTION_LIST   libqxalg.so     35 names (qxalg_api.h)
 *   AUX_FUNCTION_LIST     libaux.so        6 names (aux_api.h)
 *   QXUI_FUNCTION_LIST    libqxuiapi.so   12 names
 * The pointers live in the deliverable that compiles this code and are never
 * exported. Do not include the libraries' own prototype headers (qxkapi.h,
 * QXLog.h, qxuiapi.h) next to this one: the pointers take their names.
 */
#ifndef KEYCORE_QX_BINDING_H
#define KEYCORE_QX_BINDING_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "aux_api.h"
#include "qxalg_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- libqxkapi: function types as qxkapi.h declares them ---- */
typedef unsigned long FN_QXK_EstablishContext(void** phContext);
typedef unsigned long FN_QXK_ReleaseContext(void* hContext);
typedef unsigned long FN_QXK_GetDevList(void* hContext, const char* szFilter, unsigned long* pdwTokenIDs,
                                        int* pnCount);
typedef unsigned long FN_QXK_GetDevDescr(void* hContext, unsigned long dwTokenID, char* szName);
typedef unsigned long FN_QXK_WaitForDevEvent(void* hContext, const char* szFilter, unsigned long* pdwTokenID,
                                             short wWait);
typedef unsigned long FN_QXK_CancelWaitForDevEvent(void* hContext);
typedef unsigned long FN_QXK_Connect(void* hContext, unsigned long dwTokenID, void** phToken,
                                     unsigned long dwTimeout);
typedef unsigned long FN_QXK_Disconnect(void* hToken);
typedef unsigned long FN_QXK_BeginTransaction(void* hToken);
typedef unsigned long FN_QXK_EndTransaction(void* hToken);
typedef unsigned long FN_QXK_TransmitAPDU(void* hToken, unsigned char* pbCommand, int nCommandLen,
                                          unsigned char* pbResponse, int* pnResponseLen);
typedef unsigned long FN_QXK_TransmitAPDUwithRetryMech(void* hToken, unsigned char* pbCommand, int nCommandLen,
                                                       unsigned char* pbResponse, int* pnResponseLen,
                                                       unsigned long dwTimeClass, short wRetry);
typedef unsigned long FN_QXK_IsDevPresent(void* hToken);
typedef unsigned long FN_QXK_SetCurrentADF(void* hToken, unsigned long dwADF);
typedef unsigned long FN_QXK_GetCurrentADF(void* hToken, unsigned long* pdwADF);
typedef unsigned long FN_QXK_ClearADFPinCache(void* hToken, unsigned long dwADF, unsigned long dwReserved);
typedef unsigned long FN_QXK_ClearADFDataCache(void* hToken, unsigned long dwADF);
typedef unsigned long FN_QXK_ClearAllDataCache(void* hToken);
typedef unsigned long FN_QXK_GetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                                          unsigned long dwOffset, unsigned long dwLength, void* pbData,
                                          unsigned long* pdwDataLen);
typedef unsigned long FN_QXK_SetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                                          unsigned long dwOffset, const void* pbData, unsigned long dwLen);
typedef unsigned long FN_QXK_DelDataCache(void* hToken, unsigned long dwDataID);
typedef unsigned long FN_QXK_LineProtectSearchLineID(void* hToken, unsigned long dwProcessID,
                                                     unsigned long* pdwLineID);
typedef unsigned long FN_QXK_LineProtectRegisterLineID(void* hToken, unsigned long dwProcessID,
                                                       unsigned long dwLineID, const unsigned char* pbCloseCmd,
                                                       unsigned long dwCloseCmdLen);
typedef unsigned long FN_QXK_LineProtectReleaseLineID(void* hToken, unsigned long dwProcessID,
                                                      unsigned long dwLineID);
typedef unsigned long FN_QXK_GetPINCache(void* hToken, unsigned long dwProcessID, unsigned char* pbData,
                                         int* pnLen);
typedef unsigned long FN_QXK_SetPINCache(void* hToken, unsigned long dwProcessID, const unsigned char* pbData,
                                         int nLen, int nLifeTime);

#define QXKAPI_LIBRARY_FILE "libqxkapi.so"
#define QXKAPI_FUNCTION_COUNT 26
#define QXKAPI_FUNCTION_LIST(X)                                                                     \
    X(QXK_EstablishContext) X(QXK_ReleaseContext) X(QXK_GetDevList) X(QXK_GetDevDescr)              \
    X(QXK_WaitForDevEvent) X(QXK_CancelWaitForDevEvent) X(QXK_Connect) X(QXK_Disconnect)            \
    X(QXK_BeginTransaction) X(QXK_EndTransaction) X(QXK_TransmitAPDU)                               \
    X(QXK_TransmitAPDUwithRetryMech) X(QXK_IsDevPresent) X(QXK_SetCurrentADF) X(QXK_GetCurrentADF)  \
    X(QXK_ClearADFPinCache) X(QXK_ClearADFDataCache) X(QXK_ClearAllDataCache) X(QXK_GetDataCache)   \
    X(QXK_SetDataCache) X(QXK_DelDataCache) X(QXK_LineProtectSearchLineID)                          \
    X(QXK_LineProtectRegisterLineID) X(QXK_LineProtectReleaseLineID) X(QXK_GetPINCache)             \
    X(QXK_SetPINCache)

/* ---- libqxlog ---- */
typedef void FN_LogA(const char* szTag, unsigned long, unsigned long, const char* szFormat, ...);
typedef void FN_LogW(const wchar_t* szTag, unsigned long, unsigned long, const wchar_t* szFormat, ...);
#define QXLOG_LIBRARY_FILE "libqxlog.so"
#define QXLOG_FUNCTION_COUNT 2
#define QXLOG_FUNCTION_LIST(X) X(LogW) X(LogA)

/* ---- libqxuiapi: function types as qxuiapi.h declares them ---- */
typedef unsigned long FN_UI_BeginSession(uint64_t tokenID, int flag);
typedef unsigned long FN_UI_EndSession(void);
typedef unsigned long FN_UI_PIN_Show(uint32_t dialogType);
typedef unsigned long FN_UI_PIN_GetPIN(unsigned char** ppPIN1, size_t* pLen1, unsigned char** ppPIN2,
                                       size_t* pLen2);
typedef unsigned long FN_UI_PIN_Retry(long triesLeft);
typedef unsigned long FN_UI_PIN_Finish(uint32_t finishResult);
typedef unsigned long FN_UI_Waiting_Show(uint32_t waitType, const char* szShowInfo, size_t showInfoLen);
typedef unsigned long FN_UI_Waiting_GetCmd(uint64_t* pCmd);
typedef unsigned long FN_UI_Waiting_Finish(void);
typedef unsigned long FN_UI_List_Show(uint32_t mode, const char* szNames);
typedef unsigned long FN_UI_List_GetSel(uint64_t* pIndex);
typedef unsigned long FN_UI_MessageBox(uint32_t type, const char* szTitle, const char* szText);
#define QXUI_LIBRARY_FILE "libqxuiapi.so"
#define QXUI_FUNCTION_COUNT 12
#define QXUI_FUNCTION_LIST(X)                                                                     \
    X(UI_BeginSession) X(UI_EndSession) X(UI_PIN_Show) X(UI_PIN_GetPIN) X(UI_PIN_Retry)           \
    X(UI_PIN_Finish) X(UI_Waiting_Show) X(UI_Waiting_GetCmd) X(UI_Waiting_Finish) X(UI_List_Show) \
    X(UI_List_GetSel) X(UI_MessageBox)

#ifndef QX_BINDING_TYPES_ONLY
/* The process-wide pointers (defined by the loaders, one per name). */
#define QX_BINDING_DECLARE_POINTER(name) extern FN_##name* name;
QXKAPI_FUNCTION_LIST(QX_BINDING_DECLARE_POINTER)
QXLOG_FUNCTION_LIST(QX_BINDING_DECLARE_POINTER)
QXALG_FUNCTION_LIST(QX_BINDING_DECLARE_POINTER)
AUX_FUNCTION_LIST(QX_BINDING_DECLARE_POINTER)
QXUI_FUNCTION_LIST(QX_BINDING_DECLARE_POINTER)
QX_BINDING_DECLARE_POINTER(AuxGetSetting)
#undef QX_BINDING_DECLARE_POINTER
#endif

/* Loaders. szDir ends in '/' or is null (bare file name; LoadLib_Log: the
 * calling module's folder). 1 when the library is open and every name bound
 * (LoadLib_Log: whenever it could be opened), else 0. A directory plus file
 * name that does not fit 263 characters fails the load. */
short LoadLib_QXKAPI(long reserved, char* szDir);
short LoadLib_Log(long reserved, char* szDir);
short LoadLib_Alg(long reserved, char* szDir);
short LoadLib_Aux(long reserved, char* szDir);
short LoadLib_UI(long reserved, char* szDir);
/* Binds AuxGetSetting from the open libaux (only the code that needs a
 * built-in secret or constant does); 1 when found. */
short BindAuxGetSetting(void);
/* Close the library when open; dlclose's result, or 0 when it was not open. */
int FreeLib_QXKAPI(void);
int FreeLib_Log(void);
int FreeLib_Alg(void);
int FreeLib_Aux(void);
int FreeLib_UI(void);

/* The folder of the module holding the calling code, with its trailing
 * slash, into szPath (at least 4096 bytes); 1, or 0 when the run-time
 * linker cannot name the module. The folder is that of the module's real
 * file: a module reached through a symbolic link finds the libraries beside
 * the file it links to. A path without a slash gives "". */
short module_path(char* szPath);
/* The same folder under the name the token manager, the key-model plug-in
 * and both providers call it by at start-up. */
short get_module_path(char* szPath);

/* The do-nothing log functions LogA and LogW point at until bound. */
void LogADoNothing(const char* szTag, unsigned long, unsigned long, const char* szFormat, ...);
void LogWDoNothing(const wchar_t* szTag, unsigned long, unsigned long, const wchar_t* szFormat, ...);

#define QX_MODULE_PATH_SIZE 4096u
#define QX_LIBRARY_PATH_SIZE 264u

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEYCORE_QX_BINDING_H */
