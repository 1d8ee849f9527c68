// The device access library functions the prompt service calls to notice that
// a session's key has been removed, bound at run time (or faked by tests).
#ifndef PROMPTOR_KAPI_FUNCTIONS_H
#define PROMPTOR_KAPI_FUNCTIONS_H

struct KapiFunctions {
    unsigned long (*EstablishContext)(void** phContext) = nullptr;
    unsigned long (*Connect)(void* hContext, unsigned long dwTokenID, void** phToken, unsigned long dwTimeout) =
        nullptr;
    unsigned long (*IsDevPresent)(void* hToken) = nullptr;
    unsigned long (*Disconnect)(void* hToken) = nullptr;
    unsigned long (*ReleaseContext)(void* hContext) = nullptr;

    bool Complete() const { return EstablishContext && Connect && IsDevPresent && Disconnect && ReleaseContext; }
};

#endif  // PROMPTOR_KAPI_FUNCTIONS_H
