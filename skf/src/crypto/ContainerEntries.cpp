// ContainerEntries.cpp - the exported container and certificate functions:
// the SKF_ frames with their log lines and handle checks (the QXSKF_
// implementations are in Containers.cpp). Certificates are printed as their
// lengths.
#include "EntryLog.h"
#include "QxskfApi.h"

using namespace skf;

// Logs the call, checks the application handle, passes the arguments on unchanged and logs the
// result. An unregistered handle returns before the second log line, so an Enter line with no Exit
// line in the log points to a rejected handle.
SKF_API ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)
{
    // This runs ahead of every check, so the helpers that format the arguments have to cope with
    // unregistered handles and null pointers.
    SKF_LOG(
        "Enter SKF_CreateContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s, HCONTAINER "
        "*phContainer = 0x%x)",
        HandleValue(hApplication), Text(szContainerName), Deref(phContainer));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_CreateContainer(hApplication, szContainerName, phContainer);
    // The new handle is read only on success. After a failure the line shows 0, not whatever the
    // caller's variable held before.
    SKF_LOG(
        "Exit  SKF_CreateContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s, HCONTAINER "
        "*phContainer = 0x%x),ulRet=0x%x",
        HandleValue(hApplication), Text(szContainerName), ulRet == SAR_OK ? Deref(phContainer) : 0u, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName)
{
    SKF_LOG("Enter SKF_DeleteContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s)",
            HandleValue(hApplication), Text(szContainerName));
    // Only the application handle is checked here. The name goes on as given, so judging it is
    // left to QXSKF_DeleteContainer.
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DeleteContainer(hApplication, szContainerName);
    SKF_LOG("Exit  SKF_DeleteContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s),ulRet=0x%x",
            HandleValue(hApplication), Text(szContainerName), ulRet);
    return ulRet;
}

// Takes the same path as SKF_CreateContainer, including the 0 logged in place of the handle when
// the call fails.
SKF_API ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)
{
    SKF_LOG(
        "Enter SKF_OpenContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s, HCONTAINER "
        "*phContainer = 0x%x)",
        HandleValue(hApplication), Text(szContainerName), Deref(phContainer));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_OpenContainer(hApplication, szContainerName, phContainer);
    SKF_LOG(
        "Exit  SKF_OpenContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s, HCONTAINER "
        "*phContainer = 0x%x),ulRet=0x%x",
        HandleValue(hApplication), Text(szContainerName), ulRet == SAR_OK ? Deref(phContainer) : 0u, ulRet);
    return ulRet;
}

// The container's own handle is checked here, against the container registry and not the
// application one.
SKF_API ULONG SKF_CloseContainer(HCONTAINER hContainer)
{
    SKF_LOG("Enter SKF_CloseContainer (HCONTAINER hContainer = 0x%x)", HandleValue(hContainer));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_CloseContainer(hContainer);
    // By now the container may be closed, so the log line may use hContainer only as a number and
    // must not reach through it.
    SKF_LOG("Exit  SKF_CloseContainer (HCONTAINER hContainer = 0x%x),ulRet=0x%x", HandleValue(hContainer), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize)
{
    // The name buffer is output and may hold anything at this point, so its address is logged and
    // not its text.
    SKF_LOG(
        "Enter SKF_EnumContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = 0x%x, ULONG *pulSize "
        "= 0x%x)",
        HandleValue(hApplication), Addr(szContainerName), Deref(pulSize));
    if (!Applications().IsRegistered(hApplication)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_EnumContainer(hApplication, szContainerName, pulSize);
    // Names are joined only when the call succeeded and a buffer was given. With a null buffer
    // there is no list to read, and after a failure its content cannot be relied on. The string is
    // a named local because the log call below uses its c_str pointer.
    const std::string names =
        ulRet == SAR_OK && szContainerName ? JoinNames(szContainerName, Deref(pulSize)) : std::string();
    SKF_LOG(
        "Exit  SKF_EnumContainer (HAPPLICATION hApplication = 0x%x, LPSTR szContainerName = %s, ULONG *pulSize "
        "= 0x%x),ulRet=0x%x",
        HandleValue(hApplication), names.c_str(), Deref(pulSize), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType)
{
    SKF_LOG("Enter SKF_GetContainerType (HCONTAINER hContainer = 0x%x)", HandleValue(hContainer));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_GetContainerType(hContainer, pulContainerType);
    // The type appears in this line only, since it is an output that has no meaning on entry. It
    // is printed whatever ulRet says, so read it together with the result code.
    SKF_LOG("Exit  SKF_GetContainerType (HCONTAINER hContainer = 0x%x, ULONG *pulContainerType = 0x%x),ulRet=0x%x",
            HandleValue(hContainer), Deref(pulContainerType), ulRet);
    return ulRet;
}

SKF_API ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen)
{
    // The %B format takes two arguments, the pointer and a length, so the argument list is one
    // longer than the format suggests. The length passes through ShownLength with the verdict of
    // CertificateAccepted, because the caller's values have not been checked yet when this line is
    // written.
    SKF_LOG(
        "Enter SKF_ImportCertificate (HCONTAINER hContainer = 0x%x, BOOL bSignFlag = %d, BYTE *pbCert = %B, "
        "ULONG ulCertLen = 0x%x)",
        HandleValue(hContainer), static_cast<int>(bSignFlag), pbCert,
        ShownLength(CertificateAccepted(pbCert, ulCertLen), ulCertLen), ulCertLen);
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ImportCertificate(hContainer, bSignFlag, pbCert, ulCertLen);
    SKF_LOG(
        "Exit  SKF_ImportCertificate (HCONTAINER hContainer = 0x%x, BOOL bSignFlag = %d, ULONG ulCertLen = 0x%x),"
        "ulRet=0x%x",
        HandleValue(hContainer), static_cast<int>(bSignFlag), ulCertLen, ulRet);
    return ulRet;
}

SKF_API ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen)
{
    // The certificate buffer is still to be filled, so only its address is logged here.
    SKF_LOG(
        "Enter SKF_ExportCertificate (HCONTAINER hContainer = 0x%x, BOOL bSignFlag = %d, BYTE *pbCert = 0x%x, "
        "ULONG *pulCertLen = 0x%x)",
        HandleValue(hContainer), static_cast<int>(bSignFlag), Addr(pbCert), Deref(pulCertLen));
    if (!Containers().IsRegistered(hContainer)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_ExportCertificate(hContainer, bSignFlag, pbCert, pulCertLen);
    // Here the buffer is logged through %B, with its pointer and length chosen by OutIf and OutLen
    // from the result code. Both belong to the one %B and must stay next to each other in this
    // order.
    SKF_LOG(
        "Exit  SKF_ExportCertificate (HCONTAINER hContainer = 0x%x, BOOL bSignFlag = %d, BYTE *pbCert = %B, "
        "ULONG *pulCertLen = 0x%x),ulRet=0x%x",
        HandleValue(hContainer), static_cast<int>(bSignFlag), skf::OutIf(ulRet, pbCert),
        skf::OutLen(ulRet, pbCert, pulCertLen), Deref(pulCertLen), ulRet);
    return ulRet;
}

// A variant of the certificate import that takes the handle as a long, a key spec in place of the
// sign flag, and the length ahead of the buffer. Neither log line mentions pCert.
SKF_API_CXX ULONG SKF_WriteCert(long hContainer, unsigned int ulKeySpec, unsigned int ulLen, unsigned char* pCert)
{
    // The cast gives the handle back only where long is as wide as a pointer. It is done first
    // because both the log and the registry need the HCONTAINER form.
    HCONTAINER h = reinterpret_cast<HCONTAINER>(hContainer);
    SKF_LOG("Enter SKF_WriteCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x, unsigned int ulLen = 0x%x)",
            HandleValue(h), ulKeySpec, ulLen);
    if (!Containers().IsRegistered(h)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_WriteCert(h, ulKeySpec, ulLen, pCert);
    SKF_LOG(
        "Exit  SKF_WriteCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x, unsigned int ulLen = 0x%x),"
        "ulRet=0x%x",
        HandleValue(h), ulKeySpec, ulLen, ulRet);
    return ulRet;
}

SKF_API_CXX ULONG SKF_ReadCert(long hContainer, unsigned int ulKeySpec, unsigned int* pulLen, unsigned char* pCert)
{
    HCONTAINER h = reinterpret_cast<HCONTAINER>(hContainer);
    // The length is read through a null test here and again on exit, since a null pulLen is still
    // possible when the line is written.
    SKF_LOG("Enter SKF_ReadCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x, unsigned int *pulLen = 0x%x)",
            HandleValue(h), ulKeySpec, pulLen ? *pulLen : 0u);
    if (!Containers().IsRegistered(h)) return SAR_INVALIDHANDLEERR;
    // The cast below lets the callee write a ULONG into the caller's unsigned int. If ULONG were
    // wider, that write would run past the variable, so a build with such a type stops here.
    static_assert(sizeof(ULONG) == sizeof(unsigned int), "ULONG is 32 bits");
    const ULONG ulRet = QXSKF_ReadCert(h, ulKeySpec, reinterpret_cast<ULONG*>(pulLen), pCert);
    SKF_LOG(
        "Exit  SKF_ReadCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x, unsigned int *pulLen = 0x%x),"
        "ulRet=0x%x",
        HandleValue(h), ulKeySpec, pulLen ? *pulLen : 0u, ulRet);
    return ulRet;
}

// Passes the handle straight on to QXSKF_CreateCert, so each call that returns from it logs both
// an Enter and an Exit line, whatever the handle was.
SKF_API_CXX ULONG SKF_CreateCert(long hContainer, unsigned int ulKeySpec, unsigned int ulCertLen)
{
    HCONTAINER h = reinterpret_cast<HCONTAINER>(hContainer);
    SKF_LOG(
        "Enter SKF_CreateCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x, unsigned int ulCertLen = "
        "0x%x)",
        HandleValue(h), ulKeySpec, ulCertLen);
    const ULONG ulRet = QXSKF_CreateCert(h, ulKeySpec, ulCertLen);
    SKF_LOG(
        "Exit  SKF_CreateCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x, unsigned int ulCertLen = "
        "0x%x),ulRet=0x%x",
        HandleValue(h), ulKeySpec, ulCertLen, ulRet);
    return ulRet;
}

// Uses the key spec alone to say which certificate of the container is meant. The handle has to be
// registered before the request goes on, as in SKF_WriteCert and SKF_ReadCert.
SKF_API_CXX ULONG SKF_DelectCert(long hContainer, unsigned int ulKeySpec)
{
    HCONTAINER h = reinterpret_cast<HCONTAINER>(hContainer);
    SKF_LOG("Enter SKF_DelectCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x)", HandleValue(h), ulKeySpec);
    if (!Containers().IsRegistered(h)) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = QXSKF_DelectCert(h, ulKeySpec);
    SKF_LOG("Exit  SKF_DelectCert (long hContainer = 0x%x, unsigned int ulKeySpec = 0x%x),ulRet=0x%x", HandleValue(h),
            ulKeySpec, ulRet);
    return ulRet;
}
