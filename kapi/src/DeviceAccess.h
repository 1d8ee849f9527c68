// The device access functions behind the exported QXK_ entry points: each
// checks its arguments and handles, exchanges one request with the token
// server on the handle's context and turns the reply into outputs.
#pragma once

#include <vector>

// Takes a caller from a context handle to a token handle and through the work done on it.
// EstablishContext gives the first, Connect uses it with a token ID to make the second, and
// releasing the context ends the token handles made through it. Both kinds are plain void*, so the
// compiler does not notice when one is passed for the other. Allocation in these functions can
// throw, so a C caller has to be shielded from exceptions.
class CContext;

namespace qxkapi {

unsigned long EstablishContext(void** phContext);
unsigned long ReleaseContext(void* hContext);
// A null pdwTokenIDs asks for the count alone. No capacity is passed, so a non-null array needs
// room for the 128 IDs a list may hold.
unsigned long GetDevList(void* hContext, const char* szFilter, unsigned long* pdwTokenIDs, int* pnCount);
unsigned long GetDevDescr(void* hContext, unsigned long dwTokenID, char* szName);
// dwTimeout, in milliseconds, limits later retries on a busy key, not the connect itself; 0 sets
// no limit.
unsigned long Connect(void* hContext, unsigned long dwTokenID, void** phToken, unsigned long dwTimeout);
unsigned long Disconnect(void* hToken);
unsigned long BeginTransaction(void* hToken);
unsigned long EndTransaction(void* hToken);
unsigned long TransmitAPDU(void* hToken, const unsigned char* pbCommand, int nCommandLen,
                           unsigned char* pbResponse, int* pnResponseLen);
unsigned long IsDevPresent(void* hToken);
unsigned long SetCurrentADF(void* hToken, unsigned long dwADF);
unsigned long GetCurrentADF(void* hToken, unsigned long* pdwADF);
unsigned long ClearADFPinCache(void* hToken, unsigned long dwADF, unsigned long dwReserved);
unsigned long GetPINCache(void* hToken, unsigned long dwProcessID, unsigned char* pbData, int* pnLen);
unsigned long SetPINCache(void* hToken, unsigned long dwProcessID, const unsigned char* pbData,
                          int nLen, int nLifeTime);
unsigned long ClearAllDataCache(void* hToken);
unsigned long ClearADFDataCache(void* hToken, unsigned long dwADF);
unsigned long GetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                           unsigned long dwOffset, unsigned long dwLength, void* pbData,
                           unsigned long* pdwDataLen);
unsigned long SetDataCache(void* hToken, unsigned long dwVersion, unsigned long dwDataID,
                           unsigned long dwOffset, const void* pbData, unsigned long dwLen);
unsigned long DelDataCache(void* hToken, unsigned long dwDataID);
// Overloads the function that takes a CContext&: this one looks the handle up, then calls that
// one.
unsigned long WaitForDevEvent(void* hContext, const char* szFilter, unsigned long* pdwTokenID, short wWait);
unsigned long CancelWaitForDevEvent(void* hContext);
unsigned long SearchLineID(void* hToken, unsigned long dwProcessID, unsigned long* pdwLineID);
unsigned long RegisterLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID,
                             const unsigned char* pbCloseCmd, unsigned long dwCloseCmdLen);
unsigned long ReleaseLineID(void* hToken, unsigned long dwProcessID, unsigned long dwLineID);

// The device list of a registered context as a vector (at most 128 IDs).
unsigned long GetDevListIDs(CContext& context, const char* szFilter, std::vector<unsigned long>* ids);

}  // namespace qxkapi
