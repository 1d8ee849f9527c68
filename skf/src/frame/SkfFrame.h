// SkfFrame.h - what every SKF_ and QXSKF_ function shares: the export
// macro, the guard that keeps exceptions inside the library, the log line
// helpers, the key transaction and the configuration record.
//
// Pattern of an exported pair (see src/device/DeviceEntries.cpp):
//
//   SKF_API ULONG QXSKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
//   {   // thin: the work is in the module's class or functions
//       return skf::Guarded([&] { return skf::device::GetDevInfo(hDev, pDevInfo); });
//   }
//   SKF_API ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
//   {
//       SKF_LOG("Enter SKF_GetDevInfo (DEVHANDLE hDev = 0x%x, DEVINFO *pDevInfo = 0x%x)", ...);
//       if (!skf::Devices().IsRegistered(hDev)) return SAR_INVALIDHANDLEERR;  // entry line only
//       const ULONG ulRet = QXSKF_GetDevInfo(hDev, pDevInfo);
//       SKF_LOG("Exit  SKF_GetDevInfo (...),ulRet=0x%x", ..., ulRet);
//       return ulRet;
//   }
//
// Registries change inside the QXSKF_ implementations (they make and drop
// the handle numbers), so the QXSKF_ exports work on their own as well.
#ifndef SKF_FRAME_H
#define SKF_FRAME_H

#include <string.h>

#include <new>
#include <string>

#include "AlgDll.h"
#include "AuxDll.h"
#include "DeviceTurns.h"
#include "Guarded.h"
#include "SkfRecords.h"
#include "TokenDll.h"
#include "skf.h"

#define SKF_API extern "C" __attribute__((visibility("default")))
#define SKF_API_CXX __attribute__((visibility("default")))
// One line of the shared log, in the log's own conversions (%x, %s, %B, %i).
#define SKF_LOG(...) LogA("SKF", 0, 0, __VA_ARGS__)

namespace skf {

// Runs an implementation (qx::Guarded); nothing unwinds into the caller.
template <class F>
ULONG Guarded(F&& body) noexcept
{
    return qx::Guarded<ULONG>(std::forward<F>(body), SAR_FAIL, SAR_MEMORYERR);
}

// ---- log helpers ----
// *p as the log prints a count (0 for a null pointer).
inline unsigned Deref(const ULONG* p)
{
    return p ? *p : 0u;
}
inline unsigned Deref(const HANDLE* p)
{
    return p ? HandleValue(*p) : 0u;
}
inline unsigned Deref(const BOOL* p)
{
    return p ? static_cast<unsigned>(static_cast<uint16_t>(*p)) : 0u;
}
// Text for %s (never null).
inline const char* Text(const char* s)
{
    return s ? s : "";
}
// The length a secret shows as in a log line, instead of its value.
inline unsigned SecretLength(const char* s)
{
    return s ? static_cast<unsigned>(strnlen(s, 0x10000)) : 0u;
}
// A multi-string (names each closed by a NUL, a final NUL) as one text with
// the names joined by '#'; reads at most `size` bytes.
std::string JoinNames(const char* list, size_t size);

// ---- caller buffers ----
// The length answer of a function that hands out `needed` bytes: with no
// buffer, *pulLen becomes `needed` and *rv SAR_OK; with a buffer smaller than
// *pulLen says, *pulLen becomes `needed` and *rv SAR_BUFFER_TOO_SMALL. True
// when *rv holds such an answer; false when the buffer takes the bytes.
inline bool LengthAnswered(const void* buffer, ULONG* pulLen, size_t needed, ULONG* rv)
{
    if (buffer && *pulLen >= needed) return false;
    *rv = buffer ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    *pulLen = static_cast<ULONG>(needed);
    return true;
}

// ---- configuration ----
const QuillVelaConfig* Config();
// Longest PIN the token manager takes as a PIN (a longer one would be read
// as a serialised PIN blob).
constexpr size_t kMaxPinChars = 64;
// SAR_OK when the PIN's length lies within the configured limits and the
// token manager's; SAR_PIN_LEN_RANGE otherwise. Counts at most kMaxPinChars + 1.
ULONG CheckPinLength(const char* pin);
inline size_t PinLength(const char* pin)
{
    return pin ? strnlen(pin, kMaxPinChars + 1) : 0;
}

// ---- the key's transaction ----
// Begins a transaction on the device and ends it when the scope ends, on
// every path. ok() is false when the token manager refused to begin one.
// The calling thread first waits for its turn of the device (DeviceTurns.h),
// held until the transaction has ended.
class DeviceTransaction {
public:
    explicit DeviceTransaction(long hDev);
    ~DeviceTransaction();
    DeviceTransaction(const DeviceTransaction&) = delete;
    DeviceTransaction& operator=(const DeviceTransaction&) = delete;
    bool ok() const { return m_result == 0; }
    unsigned long result() const { return m_result; }

private:
    long m_hDev;
    ScopedTurn m_turn;
    unsigned long m_result;
};

// The key's transaction with an application's DF made current inside it: a
// handle works in its own application, whichever one the key was in last
// (another application's creation or handle moves the key). The DF is
// authenticated to (QXExternAuth) only when the token server records another
// one as current. ok() is false when either step failed.
class ApplicationTransaction {
public:
    ApplicationTransaction(long hDev, uint16_t appFid);
    ApplicationTransaction(const ApplicationTransaction&) = delete;
    ApplicationTransaction& operator=(const ApplicationTransaction&) = delete;
    bool ok() const { return m_selected; }

private:
    DeviceTransaction m_transaction;
    bool m_selected;
};

// ---- results of the token manager as SAR codes ----
inline unsigned long Low16(unsigned long r)
{
    return r & 0xFFFFUL;
}
// Any failure: SAR_FAIL.
inline ULONG SarFromResult(unsigned long r)
{
    return r == 0 ? SAR_OK : SAR_FAIL;
}
// PIN verification and change.
ULONG SarFromPinResult(unsigned long r);
// Operations on files: 6982 user not logged in; with `creating`, 6FFF/6981
// no room; with `reading`, 6A86 invalid parameter; any other failure SAR_FAIL.
ULONG SarFromFileResult(unsigned long r, bool creating = false, bool reading = false);

// ---- record lookups with the implementations' own null check ----
// The record of a registered handle, else null (the caller answers
// SAR_INVALIDHANDLEERR).
std::shared_ptr<SKFDev> DeviceOf(DEVHANDLE hDev);
std::shared_ptr<SKFApp> ApplicationOf(HAPPLICATION hApplication);
std::shared_ptr<SKFContainer> ContainerOf(HCONTAINER hContainer);
// True when the token-manager handle can be used (neither 0 nor all ones).
inline bool UsableDevice(const SKFDev& dev)
{
    return dev.hDev != 0 && dev.hDev != -1L;
}
// The device record of a registered device handle, or of an application,
// when its token-manager handle can be used; else null.
std::shared_ptr<SKFDev> ConnectedDeviceOf(DEVHANDLE hDev);
std::shared_ptr<SKFDev> DeviceOfApplication(const std::shared_ptr<SKFApp>& app);

// What the functions on a container handle take of its records.
struct ContainerView {
    long hDev = 0;            // the token manager's device handle
    uint16_t appFid = 0;      // the DF of its application
    unsigned long index = 0;  // the container's index on the key
    char name[SKFContainer::kNameSize] = {};
    std::shared_ptr<SKFDev> device;  // for the key records made on it
};
// False when the handle is not registered or its device cannot be used.
bool ViewContainer(HCONTAINER hContainer, ContainerView* view);

// ---- a key that has gone ----
// What the token server lists of a key: present, gone (the list was had and
// does not name it), or unknown (no list could be had: the way to the token
// server failed).
enum class KeyPresence { Present, Gone, Unknown };
KeyPresence SlotPresence(long hContext, unsigned long slotID);
// True when a token-manager result is an answer: a status word of the key,
// a PIN the key or the user refused or did not give (a cancelled or failed
// dialog), a request the token manager refused; false for a failure on the
// way to the key (the token server, the reader, an exchange or a file read
// that broke off).
bool AnsweredByKeyOrUser(unsigned long r);
// A failed step of an operation on the device's key, as the caller should
// read it: SAR_DEVICE_REMOVED when the key has gone (pulled, or known only
// to a token server that has ended), `refusal` (the step's own answer) when
// the key or the user answered, else SAR_FAIL, a device error. Lists the
// keys only after a failure.
ULONG SarFromKeyFailure(const SKFDev& dev, unsigned long r, ULONG refusal);

// ---- the user PIN ----
// Verifies the user PIN through the token manager without a PIN of the
// caller's, with cache use on: the PIN comes from the token server's PIN
// cache or the prompt service's dialog. The token manager's result.
unsigned long VerifyUserPin(long hDev);

}  // namespace skf

#endif  // SKF_FRAME_H
