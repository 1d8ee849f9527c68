/* libqxkapi: client side of the token server's socket protocol.
 * Callers normally bind these functions by name at run time (dlopen/dlsym);
 * this header declares them for programs that link the library directly. */
#ifndef QXKAPI_H
#define QXKAPI_H

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXK_API
/* Default visibility keeps these names in the dynamic symbol table even in a build with
   -fvisibility=hidden; without it dlsym would not find them. A build may define QXK_API itself
   beforehand. */
#define QXK_API __attribute__((visibility("default")))
#endif

/* Every function returns 0 or a token server result (0x80000101..0x80000703). */
QXK_API unsigned long QXK_EstablishContext(void** phContext);
/* Tokens connected through the context are usable only while it is registered, so releasing it
   ends their use too. */
QXK_API unsigned long QXK_ReleaseContext(void* hContext);
QXK_API unsigned long QXK_GetDevList(void* hContext, const char* szFilter,
                                     unsigned long* pdwTokenIDs, int* pnCount);
QXK_API unsigned long QXK_GetDevDescr(void* hContext, unsigned long dwTokenID, char* szName);
/* dwTimeout limits the retries on a busy key, in milliseconds; 0 means no limit. The token is tied
   to the server connection it was made on: once that is lost, its requests get
   TSR_INVALID_TOKEN_ID and the caller has to connect again. */
QXK_API unsigned long QXK_Connect(void* hContext, unsigned long dwTokenID, void** phToken,
                                  unsigned long dwTimeout);
QXK_API unsigned long QXK_Disconnect(void* hToken);
/* Each successful call needs one QXK_EndTransaction, also when an exchange in between failed, or
   other connections keep finding the key busy. */
QXK_API unsigned long QXK_BeginTransaction(void* hToken);
QXK_API unsigned long QXK_EndTransaction(void* hToken);
QXK_API unsigned long QXK_TransmitAPDUwithRetryMech(void* hToken, unsigned char* pbCommand,
                                                    int nCommandLen, unsigned char* pbResponse,
                                                    int* pnResponseLen, unsigned long dwTimeClass,
                                                    short wRetry);
/* The length written to pnResponseLen includes the two status bytes: GET CHALLENGE for 8 bytes
   gives 10. */
QXK_API unsigned long QXK_TransmitAPDU(void* hToken, unsigned char* pbCommand, int nCommandLen,
                                       unsigned char* pbResponse, int* pnResponseLen);
QXK_API unsigned long QXK_IsDevPresent(void* hToken);
QXK_API unsigned long QXK_SetCurrentADF(void* hToken, unsigned long dwADF);
QXK_API unsigned long QXK_GetCurrentADF(void* hToken, unsigned long* pdwADF);
QXK_API unsigned long QXK_ClearADFPinCache(void* hToken, unsigned long dwADF,
                                           unsigned long dwReserved);
/* No capacity is passed: pbData must have room for COMM_MAX_DATA bytes, and pnLen is output only.
   TSR_NOT_INITIALIZED means that nothing is cached. */
QXK_API unsigned long QXK_GetPINCache(void* hToken, unsigned long dwProcessID,
                                      unsigned char* pbData, int* pnLen);
QXK_API unsigned long QXK_SetPINCache(void* hToken, unsigned long dwProcessID,
                                      const unsigned char* pbData, int nLen, int nLifeTime);
QXK_API unsigned long QXK_ClearAllDataCache(void* hToken);
QXK_API unsigned long QXK_ClearADFDataCache(void* hToken, unsigned long dwADF);
/* With dwLength 0 this is a size query, and pbData may be null; pdwDataLen then receives the
   cached length. */
QXK_API unsigned long QXK_GetDataCache(void* hToken, unsigned long dwVersion,
                                       unsigned long dwDataID, unsigned long dwOffset,
                                       unsigned long dwLength, void* pbData,
                                       unsigned long* pdwDataLen);
QXK_API unsigned long QXK_SetDataCache(void* hToken, unsigned long dwVersion,
                                       unsigned long dwDataID, unsigned long dwOffset,
                                       const void* pbData, unsigned long dwLen);
QXK_API unsigned long QXK_DelDataCache(void* hToken, unsigned long dwDataID);
/* An event is reported through a nonzero result, TSR_DEV_INSERTED or TSR_DEV_REMOVED, so nonzero
   does not by itself mean failure here. */
QXK_API unsigned long QXK_WaitForDevEvent(void* hContext, const char* szFilter,
                                          unsigned long* pdwTokenID, short wWait);
/* The blocked wait then returns TSR_WAIT_CANCELLED. */
QXK_API unsigned long QXK_CancelWaitForDevEvent(void* hContext);
QXK_API unsigned long QXK_LineProtectSearchLineID(void* hToken, unsigned long dwProcessID,
                                                  unsigned long* pdwLineID);
/* pbCloseCmd may be null only when dwCloseCmdLen is 0. */
QXK_API unsigned long QXK_LineProtectRegisterLineID(void* hToken, unsigned long dwProcessID,
                                                    unsigned long dwLineID,
                                                    const unsigned char* pbCloseCmd,
                                                    unsigned long dwCloseCmdLen);
QXK_API unsigned long QXK_LineProtectReleaseLineID(void* hToken, unsigned long dwProcessID,
                                                   unsigned long dwLineID);

#ifdef __cplusplus
}
#endif

#endif /* QXKAPI_H */
