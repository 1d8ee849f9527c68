// Containers.cpp - key containers (create, delete, list, open, close, type)
// and the certificates of their two key pairs. A certificate written here is
// registered with the desktop's certificate store; the one it replaces is
// unregistered. Self-signed certificates are refused and an identical
// certificate is not written again.
#include <cstring>
#include <string>

#include "AcceptedInput.h"
#include "CertificateDer.h"
#include "QxskfApi.h"
#include "SecureBuffer.h"
#include "keycore_values.h"
#include "qx_binding.h"
#include "qx_container_info.h"

using namespace skf;

namespace {

constexpr std::size_t kMaxContainerName = 128;  // what GM/T callers may pass
constexpr std::size_t kRecordNameRoom = 99;     // what a container record keeps
constexpr std::size_t kCertRoom = kMaxCertificateLen;
constexpr std::size_t kNameRoom = 1024;          // DER names of the self-signed check
constexpr unsigned kMaxContainersWalked = 1024;  // a walk that never ends is cut here
const char kDefaultProvider[] = "Quillonix CSP v5.1 NKLB";

std::uint32_t OpenApplication(HAPPLICATION hApp, long* tmDev, std::uint16_t* appFid)
{
    std::shared_ptr<SKFApp> app = ApplicationOf(hApp);
    if (!app || !app->pDev) return SAR_INVALIDHANDLEERR;
    *tmDev = app->pDev->hDev;
    *appFid = app->wAppFID;
    return SAR_OK;
}

std::uint32_t OpenContainer(HCONTAINER hContainer, ContainerView* view)
{
    if (!hContainer || !ViewContainer(hContainer, view)) return SAR_INVALIDHANDLEERR;
    return SAR_OK;
}

// Walks the container index; visit returns true to stop.
template <class Visit>
void WalkContainers(long hDev, Visit visit)
{
    char name[264];
    unsigned long index = 0;
    for (unsigned n = 0; n < kMaxContainersWalked; ++n) {
        std::memset(name, 0, sizeof name);
        if (QXTokenDll.QXEnumContainerEx(hDev, 0UL, static_cast<short>(n == 0 ? 1 : 0), &index, name) != 0) return;
        name[kMaxContainerName] = '\0';
        if (visit(index, name)) return;
    }
}

// A certificate whose subject equals its issuer is refused; one that cannot
// be decoded is not. Every length is preset to its buffer's size.
bool SelfSigned(const BYTE* cert, std::size_t len)
{
    if (!QXA_DecodeX509Cert) return false;
    unsigned char label[256], serial[256], id[256], subject[kNameRoom], issuer[kNameRoom];
    int labelLen = sizeof label, serialLen = sizeof serial, idLen = sizeof id;
    int subjectLen = sizeof subject, issuerLen = sizeof issuer;
    unsigned long keyAlg = 0;
    if (!QXA_DecodeX509Cert(cert, static_cast<int>(len), label, &labelLen, serial, &serialLen, id, &idLen, subject,
                            &subjectLen, issuer, &issuerLen, &keyAlg))
        return false;
    return subjectLen > 0 && subjectLen == issuerLen &&
           std::memcmp(subject, issuer, static_cast<std::size_t>(subjectLen)) == 0;
}

std::uint32_t WriteCertificate(const ContainerView& view, const BYTE* cert, ULONG certLen, unsigned long keySpec)
{
    const unsigned int fileType = keySpec == 2 ? FILE_SIGN_CERT : FILE_EXCH_CERT;
    // The certificate proper; bytes after it are written but not compared.
    std::size_t derLen = DerLength(cert, certLen);
    if (derLen == 0) derLen = certLen;
    if (SelfSigned(cert, derLen)) return SAR_FAIL;

    qx::SecureBytes present(kCertRoom);
    unsigned long presentLen = kCertRoom;
    if (QXTokenDll.QXReadFileFromContainerEx(view.hDev, view.index, fileType, present.data(), &presentLen) == 0 &&
        presentLen <= kCertRoom) {
        if (presentLen == derLen && std::memcmp(present.data(), cert, derLen) == 0) return SAR_OK;
        QXAuxDll.AuxUnRegUserCertEx(present.data(), presentLen);
    }
    if (QXTokenDll.QXWriteFileToContainerEx(view.hDev, view.index, fileType, TokenInput(cert), certLen) != 0)
        return SAR_FAIL;

    char provider[264] = {};
    if (QXTokenDll.QXGetProviderNameEx(view.hDev, provider) != 0 || provider[0] == '\0')
        std::memcpy(provider, kDefaultProvider, sizeof kDefaultProvider);
    provider[255] = '\0';
    char container[sizeof view.name];
    std::memcpy(container, view.name, sizeof container);
    char registered[256] = {};
    QXAuxDll.AuxRegUserCertEx(cert, certLen, provider, container, keySpec, registered);
    return SAR_OK;
}

}  // namespace

extern "C" {

ULONG QXSKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)
{
    return Guarded([&]() -> ULONG {
        long tmDev = 0;
        std::uint16_t appFid = 0;
        if (!hApplication) return SAR_INVALIDHANDLEERR;
        if (!szContainerName) return SAR_NAMELENERR;
        std::uint32_t rv = OpenApplication(hApplication, &tmDev, &appFid);
        if (rv != SAR_OK) return rv;
        // A name the container record cannot keep whole is refused here,
        // before anything is created on the key.
        const std::size_t nameLen = strnlen(szContainerName, kMaxContainerName + 1);
        if (nameLen == 0 || nameLen > kRecordNameRoom) return SAR_NAMELENERR;
        if (QXTokenDll.QXExternAuthEx(tmDev, static_cast<unsigned long>(appFid)) != 0) return SAR_FAIL;
        ApplicationTransaction transaction(tmDev, appFid);
        if (!transaction.ok()) return SAR_FAIL;
        if (VerifyUserPin(tmDev) != 0) return SAR_USER_NOT_LOGGED_IN;
        if (!phContainer) return SAR_INVALIDHANDLEERR;
        unsigned long index = 0;
        if (QXTokenDll.QXNewContainerEx(tmDev, szContainerName, static_cast<short>(1), &index) != 0) return SAR_FAIL;
        HCONTAINER handle = RegisterContainer(ApplicationOf(hApplication), index, szContainerName);
        if (!handle) return SAR_MEMORYERR;
        *phContainer = handle;
        return SAR_OK;
    });
}

ULONG QXSKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName)
{
    return Guarded([&]() -> ULONG {
        long tmDev = 0;
        std::uint16_t appFid = 0;
        std::uint32_t rv = OpenApplication(hApplication, &tmDev, &appFid);
        if (rv != SAR_OK) return rv;
        if (!szContainerName) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(tmDev, appFid);
        if (!transaction.ok()) return SAR_FAIL;
        if (VerifyUserPin(tmDev) != 0) return SAR_USER_NOT_LOGGED_IN;
        bool found = false;
        unsigned long target = 0;
        WalkContainers(tmDev, [&](unsigned long index, const char* name) {
            if (std::strcmp(name, szContainerName) != 0) return false;
            found = true;
            target = index;
            return true;
        });
        if (!found) return SAR_CONTAINER_NOT_FOUND;
        return QXTokenDll.QXDelContainerEx(tmDev, target) == 0 ? SAR_OK : SAR_FAIL;
    });
}

ULONG QXSKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize)
{
    return Guarded([&]() -> ULONG {
        long tmDev = 0;
        std::uint16_t appFid = 0;
        std::uint32_t rv = OpenApplication(hApplication, &tmDev, &appFid);
        if (rv != SAR_OK) return rv;
        if (tmDev == 0 || tmDev == -1) return SAR_INVALIDHANDLEERR;
        if (!pulSize) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(tmDev, appFid);
        if (!transaction.ok()) return SAR_FAIL;
        std::string list;
        WalkContainers(tmDev, [&](unsigned long, const char* name) {
            if (name[0] != '\0') {
                list.append(name);
                list.push_back('\0');
            }
            return false;
        });
        list.push_back('\0');
        const ULONG needed = static_cast<ULONG>(list.size());
        if (ULONG answer = SAR_OK; skf::LengthAnswered(szContainerName, pulSize, needed, &answer)) return answer;
        std::memcpy(szContainerName, list.data(), needed);
        *pulSize = needed;
        return SAR_OK;
    });
}

ULONG QXSKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)
{
    return Guarded([&]() -> ULONG {
        long tmDev = 0;
        std::uint16_t appFid = 0;
        std::uint32_t rv = OpenApplication(hApplication, &tmDev, &appFid);
        if (rv != SAR_OK) return rv;
        if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
        const std::size_t nameLen = strnlen(szContainerName, kMaxContainerName + 1);
        if (nameLen > kMaxContainerName) return SAR_INVALIDPARAMERR;
        // No container of the key can carry a name the record cannot keep.
        if (nameLen > kRecordNameRoom) return SAR_CONTAINER_NOT_FOUND;
        ApplicationTransaction transaction(tmDev, appFid);
        if (!transaction.ok()) return SAR_FAIL;
        unsigned long index = 0;
        if (QXTokenDll.QXOpenContainerEx(tmDev, szContainerName, &index) != 0) return SAR_CONTAINER_NOT_FOUND;
        HCONTAINER handle = RegisterContainer(ApplicationOf(hApplication), index, szContainerName);
        if (!handle) return SAR_MEMORYERR;
        *phContainer = handle;
        return SAR_OK;
    });
}

ULONG QXSKF_CloseContainer(HCONTAINER hContainer)
{
    return Guarded([&]() -> ULONG {
        if (!hContainer) return SAR_INVALIDHANDLEERR;
        Containers().Remove(hContainer);
        return SAR_OK;
    });
}

ULONG QXSKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pulContainerType) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        _QXContainerInfo info{};
        if (QXTokenDll.QXGetContainerInfoEx(view.hDev, view.index, &info) != 0) return SAR_FAIL;
        // The exchange pair decides when its private key is there.
        if (!info.bValid_ExchPriKey && !info.bValid_SignPriKey) {
            *pulContainerType = 0;
            return SAR_OK;
        }
        const unsigned int aid = info.bValid_ExchPriKey ? info.ExchCertType : info.SignCertType;
        if (aid >= 1 && aid <= 4)
            *pulContainerType = 1;
        else if (aid == QXA_ASYM_SM2)
            *pulContainerType = 2;
        else if (aid >= 5 && aid <= 9)
            *pulContainerType = 3;
        else
            return SAR_FAIL;  // an algorithm this provider does not know
        return SAR_OK;
    });
}

ULONG QXSKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        // A certificate longer than a container file gives back is refused
        // before a byte of it is read.
        if (!CertificateAccepted(pbCert, ulCertLen)) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        return WriteCertificate(view, pbCert, ulCertLen, bSignFlag ? 2 : 1);
    });
}

ULONG QXSKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (!pulCertLen) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        // The signature certificate asked of a container without one gives
        // the exchange certificate, as signing uses the exchange pair there;
        // the exchange certificate asked for is only itself.
        qx::SecureBytes cert(kCertRoom);
        unsigned long len = kCertRoom;
        const auto read = [&](unsigned int fileType) {
            len = kCertRoom;
            return QXTokenDll.QXReadFileFromContainerEx(view.hDev, view.index, fileType, cert.data(), &len) == 0 &&
                   len <= kCertRoom;
        };
        const bool found = bSignFlag ? read(FILE_SIGN_CERT) || read(FILE_EXCH_CERT) : read(FILE_EXCH_CERT);
        if (!found) return SAR_FAIL;
        if (ULONG answer = SAR_OK; skf::LengthAnswered(pbCert, pulCertLen, len, &answer)) return answer;
        std::memcpy(pbCert, cert.data(), len);
        *pulCertLen = static_cast<ULONG>(len);
        return SAR_OK;
    });
}

ULONG QXSKF_WriteCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulLen, BYTE* pCert)
{
    if (ulKeySpec != 1 && ulKeySpec != 2) return SAR_INVALIDPARAMERR;
    return QXSKF_ImportCertificate(hContainer, ulKeySpec == 2 ? 1 : 0, pCert, ulLen);
}

ULONG QXSKF_ReadCert(HCONTAINER hContainer, ULONG ulKeySpec, ULONG* pulLen, BYTE* pCert)
{
    if (ulKeySpec != 1 && ulKeySpec != 2) return SAR_INVALIDPARAMERR;
    return QXSKF_ExportCertificate(hContainer, ulKeySpec == 2 ? 1 : 0, pCert, pulLen);
}

ULONG QXSKF_CreateCert(HCONTAINER, ULONG, ULONG)
{
    return SAR_OK;
}

ULONG QXSKF_DelectCert(HCONTAINER hContainer, ULONG ulKeySpec)
{
    return Guarded([&]() -> ULONG {
        ContainerView view;
        std::uint32_t rv = OpenContainer(hContainer, &view);
        if (rv != SAR_OK) return rv;
        if (ulKeySpec != 1 && ulKeySpec != 2) return SAR_INVALIDPARAMERR;
        ApplicationTransaction transaction(view.hDev, view.appFid);
        if (!transaction.ok()) return SAR_FAIL;
        const unsigned int fileType = ulKeySpec == 2 ? FILE_SIGN_CERT : FILE_EXCH_CERT;
        return QXTokenDll.QXDeleteFileInContainerEx(view.hDev, view.index, fileType) == 0 ? SAR_OK : SAR_FAIL;
    });
}

}  // extern "C"
