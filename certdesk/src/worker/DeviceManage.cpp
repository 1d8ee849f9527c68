// DeviceManage.cpp - the device manager worker: library binding, the
// device-event loop, the device model's contents and the key operations.
//
// The token manager is reached only here, through the shared binding's
// pointers (namespace kc below).
#include "DeviceManage.h"

#include <QDebug>
#include <QList>
#include <QMutexLocker>
#include <QThread>

#include <cstring>
#include <vector>

#include "KeyCoreBinding.h"
#include "ResultMessages.h"
#include "keycore_result.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "qx_container_info.h"
#include "quillvela_config.h"

namespace kc = skfkc;

namespace {

// Capacity of the arrays handed to NDGetSlotList. The loops over the result stop here too, so a
// reported count of 40 would still read only 32 entries.
constexpr unsigned long kMaxSlots = 32;
constexpr size_t kSlotNameSize = 264;      // NDGetSlotName writes at most this
// Also the largest ATR length that RefreshTokenInfo accepts before it takes the version bytes from
// the buffer.
constexpr size_t kATRSize = 71;
constexpr size_t kSNSize = 64;
constexpr size_t kLabelSize = 128;
constexpr size_t kProviderSize = 384;
constexpr size_t kContainerNameSize = 1024;
// Pause before each attempt to open an event context, the first included, so that a token manager
// that keeps refusing is not called in a tight loop.
constexpr unsigned long kEventRetryMs = 100;
// The serial number of a key whose own could not be read.
constexpr char kNoSerialNumber[] = "No Serial Number";

// One pointer for the whole process, not one per DeviceManage object. It is null until
// InitDeviceEnvironments has passed its last step, and again after FreeDeviceEnvironments.
const QuillVelaConfig* g_config = nullptr;

// Lower-case digits without padding: 26 becomes "0x1a".
QString Hex(unsigned long value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

}  // namespace

DeviceManage::DeviceManage(QObject* parent) : QObject(parent)
{
    // Requests reach the operation worker through queued connections.
    qRegisterMetaType<KeyIdentity>("KeyIdentity");
}

// Closes no device handle and releases no context. CloseDevices has to do that beforehand, while
// the library pointers are still bound.
DeviceManage::~DeviceManage() = default;

// Binds the three libraries in turn and then loads the configuration, which needs the Aux library.
// The first failure returns false and leaves what was already loaded in place;
// FreeDeviceEnvironments is the counterpart that unloads.
bool DeviceManage::InitDeviceEnvironments(QString libpath)
{
    qInfo() << "InitDeviceEnvironments(): libpath=" << libpath;
    QByteArray dir = libpath.toLocal8Bit();
    // The limit counts bytes in the local encoding, not characters, and leaves room for the
    // terminating zero: 259 bytes pass, 260 are refused.
    if (dir.size() > 259) {  // the loaders' 260-byte name buffer
        qWarning() << "LoadLib_KeyCore Failed!";
        return false;
    }
    if (LoadLib_KeyCore(0, dir.data()) == 0) {
        qWarning() << "LoadLib_KeyCore Failed!";
        return false;
    }
    if (LoadLib_Alg(0, dir.data()) == 0) {
        qWarning() << "LoadLib_Alg Failed!";
        return false;
    }
    if (LoadLib_Aux(0, dir.data()) == 0) {
        qWarning() << "LoadLib_Aux Failed!";
        return false;
    }
    g_config = AuxLoadQuillVelaIni(nullptr);
    if (!g_config) {
        qWarning() << "AuxLoadQuillVelaIni Failed!";
        return false;
    }
    return true;
}

// Call this only when no worker can still reach a kc pointer. The configuration pointer is dropped
// before the Aux library that supplied it, and the libraries go in the reverse of their loading
// order.
void DeviceManage::FreeDeviceEnvironments()
{
    g_config = nullptr;
    FreeLib_Aux();
    FreeLib_Alg();
    FreeLib_KeyCore();
}

const QuillVelaConfig* DeviceManage::Config()
{
    return g_config;
}

// Without a model SlotEvent only emits refreshDevice, EnumAllDevices returns CKR_ARGUMENTS_BAD and
// PresentKey finds no key.
void DeviceManage::setDeviceModel(DeviceModel* model)
{
    m_model = model;
}

// ---- device events ------------------------------------------------------

void DeviceManage::SlotEventLoop()
{
    qInfo() << "SlotEventLoop in";
    while (m_running.load()) {
        QThread::msleep(kEventRetryMs);
        // A stop may have come during the pause, when there was no context to cancel; checking
        // again avoids opening one for nothing.
        if (!m_running.load()) break;
        qInfo() << "SlotEventLoop:NDEstablishContext...";
        long context = 0;
        const unsigned long opened = kc::pNDEstablishContext(&context);
        if (opened != 0) {
            qInfo() << "SlotEventLoop:NDEstablishContext failed, return" << Hex(opened);
            continue;
        }
        {
            // Publishing the context lets StopSlotEventLoop cancel the wait from another thread.
            // If the stop came just before this, it found no context, but the inner loop's test of
            // m_running then ends the loop without waiting.
            QMutexLocker lock(&m_contextMutex);
            m_context = context;
        }
        emit EventContextOpened();
        unsigned long slotID = 0;
        while (m_running.load()) {
            qInfo() << "SlotEventLoop:NDWaitForDevEvent(" << Hex(static_cast<unsigned long>(context)) << ","
                    << Hex(slotID) << ", TRUE)";
            const unsigned long event = kc::pNDWaitForDevEvent(context, &slotID, 1);
            qInfo() << "NDWaitForDevEvent return" << Hex(event);
            if (event == KCE_INSERTED || event == KCE_REMOVED) {
                emit SendSlotEvent(static_cast<int>(event), static_cast<int>(slotID));
                continue;
            }
            if (event == KCE_NO_EVENT) continue;
            break;  // cancelled or failed: a new context
        }
        {
            // The context is withdrawn under the lock before it is released. StopSlotEventLoop
            // cancels while holding the same lock, so it cannot pass on a context that has already
            // been released.
            QMutexLocker lock(&m_contextMutex);
            m_context = 0;
        }
        kc::pNDReleaseContext(context);
    }
    qInfo() << "exited";
}

// Meant to be called from another thread than the loop's. The flag is cleared before the cancel,
// so the woken loop sees it and leaves instead of opening a new context.
void DeviceManage::StopSlotEventLoop()
{
    m_running.store(false);
    QMutexLocker lock(&m_contextMutex);
    if (m_context && kc::pNDCancelWaitForDevEvent) kc::pNDCancelWaitForDevEvent(m_context);
}

// Applies one insertion or removal to the model. SyncDeviceList calls it as well, with events it
// works out itself, so both routes open and close devices in the same way.
void DeviceManage::SlotEvent(int dwRet, int slotID)
{
    qInfo() << "SlotEvent: dwRet=" << dwRet;
    // Going through unsigned int stops sign extension where unsigned long has 64 bits: 0x80000001
    // carried in an int would otherwise become 0xFFFFFFFF80000001 and match no event code.
    const unsigned long event = static_cast<unsigned int>(dwRet);
    if (m_model && event == KCE_REMOVED) {
        // The record leaves the model before its handle is closed, so a lookup by slot no longer
        // finds it when DeviceRemoved is emitted.
        const DevicePtr removed = m_model->RemoveDeviceBySlotID(slotID);
        CloseDevice(removed);
        qInfo() << "SlotEvent CKR_DEVICE_REMOVED: slotID=" << slotID;
        emit DeviceRemoved(slotID);
    } else if (m_model && event == KCE_INSERTED) {
        qInfo() << "SlotEvent CKR_KEY_CHANGED: slotID=" << slotID;
        AddDeviceToModel(slotID);
    }
    emit refreshDevice();
}

// ---- the key list -------------------------------------------------------

unsigned long DeviceManage::EnumAllDevices()
{
    qInfo() << "EnumAllDevices called";
    if (!m_model) return CKR_ARGUMENTS_BAD;
    if (!m_context) {
        qInfo() << "EnumAllDevices: NDEstablishContext...";
        long context = 0;
        const unsigned long r = kc::pNDEstablishContext(&context);
        qInfo() << "EnumAllDevices: NDEstablishContext return" << Hex(r);
        if (r != 0) return r;
        QMutexLocker lock(&m_contextMutex);
        m_context = context;
    }
    unsigned long ids[kMaxSlots] = {};
    unsigned long count = 0;
    const unsigned long r = kc::pNDGetSlotList(m_context, kMaxSlots, ids, &count);
    qInfo() << "EnumAllDevices: NDGetSlotList(" << Hex(static_cast<unsigned long>(m_context)) << "," << kMaxSlots
            << ", list," << count << ")";
    qInfo() << "EnumAllDevices: NDGetSlotList return" << Hex(r);
    if (r != 0) return r;
    for (unsigned long i = 0; i < count && i < kMaxSlots; ++i) AddDeviceToModel(static_cast<int>(ids[i]));
    emit refreshDevice();
    return 0;
}

// Compares the slot list with the model and replays the differences as events. With slots 3 and 5
// in the model and 5 and 7 listed, 3 is removed, 7 is inserted and the record of 5 stays as it is.
void DeviceManage::SyncDeviceList()
{
    if (!m_model) return;
    if (!m_context) {
        // No key list could be read yet (no token server at start-up).
        EnumAllDevices();
        return;
    }
    unsigned long ids[kMaxSlots] = {};
    unsigned long count = 0;
    const unsigned long r = kc::pNDGetSlotList(m_context, kMaxSlots, ids, &count);
    qInfo() << "SyncDeviceList: NDGetSlotList return" << Hex(r) << count;
    // A failed query must not be taken for an empty list, which would remove every key from the
    // model.
    if (r != 0) return;
    QList<int> listed;
    for (unsigned long i = 0; i < count && i < kMaxSlots; ++i) listed << static_cast<int>(ids[i]);
    // The slot IDs are gathered first because SlotEvent takes records out of the model, which
    // would disturb a walk by index.
    QList<int> gone;
    for (int i = 0; i < m_model->GetDeviceListSize(); ++i) {
        const DevicePtr record = m_model->GetDeviceByIndex(i);
        if (record && !listed.contains(record->GetSlotID())) gone << record->GetSlotID();
    }
    for (int slotID : gone) SlotEvent(static_cast<int>(KCE_REMOVED), slotID);
    for (int slotID : listed)
        if (!m_model->GetDeviceBySlotID(slotID)) SlotEvent(static_cast<int>(KCE_INSERTED), slotID);
}

// Opens the key and fills a new record before the model gets it, so the model does not show a
// half-read key. False means that the slot name or the open failed and nothing was added;
// SyncDeviceList then tries again, as the slot is still absent from the model.
bool DeviceManage::AddDeviceToModel(int slotID)
{
    auto record = std::make_shared<DeviceInfo>(slotID);
    const unsigned long slot = static_cast<unsigned int>(slotID);
    char name[kSlotNameSize] = {};
    qInfo() << "AddDeviceToModel: NDGetSlotName(" << Hex(static_cast<unsigned long>(m_context)) << "," << Hex(slot)
            << ")";
    unsigned long r = kc::pNDGetSlotName(m_context, slot, name);
    name[kSlotNameSize - 1] = '\0';
    qInfo() << "AddDeviceToModel: NDGetSlotName return" << Hex(r) << name;
    if (r != 0) return false;

    long handle = 0;
    qInfo() << "AddDeviceToModel: NDOpen(" << Hex(static_cast<unsigned long>(m_context)) << "," << Hex(slot) << ")";
    r = kc::pNDOpen(m_context, slot, &handle);
    qInfo() << "AddDeviceToModel: NDOpen return" << Hex(r);
    if (r != 0) return false;
    // From here the record carries the open handle, and CloseDevice is what gives it back.
    record->SetDeviceHandle(handle);

    RefreshTokenInfo(record, handle);  // what could be read is kept
    GetTokenCertificate(record, handle);
    // AddDevice can hand back a record, whose handle is closed here; a null one is ignored by
    // CloseDevice.
    CloseDevice(m_model->AddDevice(record));
    emit KeySNReaded(slotID);
    return true;
}

// The handle is cleared before the close, so a second call does nothing and PresentKey turns the
// record down even if someone still holds it.
void DeviceManage::CloseDevice(const DevicePtr& record)
{
    if (!record) return;
    const long handle = record->GetDeviceHandle();
    record->SetDeviceHandle(0);
    if (handle) kc::pNDClose(handle);
}

// Device handles are closed before the context they were opened in is released. Zeroing m_context
// keeps a second call from releasing it again.
void DeviceManage::CloseDevices()
{
    if (m_model)
        for (const DevicePtr& record : m_model->TakeAllDevices()) CloseDevice(record);
    QMutexLocker lock(&m_contextMutex);
    if (m_context) kc::pNDReleaseContext(m_context);
    m_context = 0;
}

// Reads the properties one after another and stops at the first failure, returning its code; the
// fields set until then keep their new values. A serial number that cannot be read is the
// exception: the placeholder is stored and reading goes on.
unsigned long DeviceManage::RefreshTokenInfo(const DevicePtr& record, long handle)
{
    unsigned char atr[kATRSize] = {};
    unsigned long atrLength = 0;
    unsigned long r = kc::pQXGetATR(handle, atr, &atrLength);
    qInfo() << "RefreshTokenInfo: QXGetATR return" << Hex(r);
    if (r != 0) return r;
    // The highest index used below is 11, so at least 12 bytes are needed; a shorter or oversized
    // length leaves the version unset.
    if (atrLength > 11 && atrLength <= kATRSize) {
        // Packs ATR bytes 6, 7, 8 and 11 from high to low: 01, 02, 03 and 04 give 0x01020304. The
        // detour through int32_t sign-extends the value where long has 64 bits, so a byte 6 of
        // 0x80 or more sets the upper half as well.
        const int32_t version = static_cast<int32_t>((uint32_t(atr[6]) << 24) | (uint32_t(atr[7]) << 16) |
                                                     (uint32_t(atr[8]) << 8) | uint32_t(atr[11]));
        record->SetHardwareVersion(static_cast<unsigned long>(static_cast<long>(version)));
    }

    r = kc::pQXExternAuth(handle, QX_DEFAULT_APP_FID);
    qInfo() << "RefreshTokenInfo: QXExternAuth return" << Hex(r);
    if (r != 0) return r;

    char sn[kSNSize] = {};
    r = kc::pQXReadSN(handle, sn);
    sn[kSNSize - 1] = '\0';
    qInfo() << "RefreshTokenInfo: QXReadSN return" << Hex(r);
    record->SetSN(r == 0 ? sn : kNoSerialNumber);

    char label[kLabelSize] = {};
    r = kc::pQXReadLabel(handle, label, 1);
    label[kLabelSize - 1] = '\0';
    qInfo() << "RefreshTokenInfo: QXReadLabel return" << Hex(r);
    if (r != 0) return r;
    record->SetDeviceLabel(label);

    unsigned long space = 0;
    // The second argument selects the figure: 1 is stored as the total space, 0 as the space left.
    r = kc::pQXGetFreeSpace(handle, 1, &space);
    qInfo() << "RefreshTokenInfo: QXGetFreeSpace return" << Hex(r);
    if (r != 0) return r;
    record->SetCardSpaceMax(space);
    r = kc::pQXGetFreeSpace(handle, 0, &space);
    qInfo() << "RefreshTokenInfo: QXGetFreeSpace return" << Hex(r);
    if (r != 0) return r;
    record->SetCardSpaceLeft(space);

    unsigned long tries = 0;
    r = kc::pQXGetPINRemainTimes(handle, ROLE_USER, &tries);
    qInfo() << "RefreshTokenInfo: QXGetPINRemainTimes return" << Hex(r);
    if (r != 0) return r;
    record->SetUserPINRetryLeft(tries);
    r = kc::pQXGetPINRemainTimes(handle, ROLE_ADMIN, &tries);
    qInfo() << "RefreshTokenInfo: QXGetPINRemainTimes return" << Hex(r);
    if (r != 0) return r;
    record->SetAdminPINRetryLeft(tries);

    char provider[kProviderSize] = {};
    r = kc::pQXGetProviderName(handle, provider);
    provider[kProviderSize - 1] = '\0';
    qInfo() << "RefreshTokenInfo: QXGetProviderName return" << Hex(r);
    if (r != 0) return r;
    record->SetCSPName(provider);

    short changed = 0;
    r = kc::pQXIsDefaultPINChanged(handle, ROLE_USER, &changed);
    // The library reports whether the PIN was changed, the record holds whether it is still the
    // default, hence the inversion.
    if (r == 0) record->SetUserPinDefault(changed == 0);
    return r;
}

// The result says only whether the key is present, not whether the properties could be read.
bool DeviceManage::RefreshTokenInfo(KeyIdentity key)
{
    const DevicePtr record = PresentKey(key);
    if (record) RefreshTokenInfo(record, record->GetDeviceHandle());
    return record != nullptr;
}

// Rebuilds the record's certificate list from the containers on the key. Any enumeration error
// ends the walk, a certificate that cannot be read or decoded is passed over, and the return value
// is 0 in either case.
unsigned long DeviceManage::GetTokenCertificate(const DevicePtr& record, long handle)
{
    qInfo() << "GetTokenCertificate called";
    record->CleanCertDataList();
    std::vector<unsigned char> buffer;
    unsigned long index = 0;
    // The flag is 1 only for the first call, which starts the enumeration; later calls continue
    // it, with index carried over.
    for (short first = 1;; first = 0) {
        char name[kContainerNameSize] = {};
        const unsigned long r = kc::pQXEnumContainer(handle, 0, first, &index, name);
        name[kContainerNameSize - 1] = '\0';
        qInfo() << "GetTokenCertificate: QXEnumContainer return" << Hex(r) << ", wContainerNameIndex=" << index
                << ", szContainerName=" << name;
        if (r != 0) break;
        // The exchange certificate first, then the signature certificate.
        for (const unsigned int kind : {FILE_EXCH_CERT, FILE_SIGN_CERT}) {
            _QXContainerInfo info;
            std::memset(&info, 0, sizeof info);
            unsigned long result = kc::pQXGetContainerInfo(handle, index, &info);
            qInfo() << "GetTokenCertificate: QXGetContainerInfo return" << Hex(result);
            if (result != 0) continue;
            // Keeps the low byte of the private key's file ID, of the same kind as the
            // certificate: 0x1234 would give 0x34.
            const uint8_t keyFileID =
                static_cast<uint8_t>((kind == FILE_EXCH_CERT ? info.FID_ExchPriKey : info.FID_SignPriKey) & 0xFF);

            unsigned long size = 0;
            // The first call, with a null buffer, asks only for the size. Empty files and sizes
            // above the limit are dropped before memory is allocated for them.
            result = kc::pQXReadFileFromContainer(handle, index & 0xFF, kind, nullptr, &size);
            qInfo() << "GetTokenCertificate: QXReadFileFromContainer return" << Hex(result);
            if (result != 0 || size == 0 || size > CertData::kMaxDerLength) continue;
            buffer.assign(size, 0);
            unsigned long length = size;
            result = kc::pQXReadFileFromContainer(handle, index & 0xFF, kind, buffer.data(), &length);
            qInfo() << "GetTokenCertificate: QXReadFileFromContainer read" << length << "bytes, return" << Hex(result);
            // A length beyond the allocated size would make CertData read past the buffer.
            if (result != 0 || length > size) continue;

            auto cert = std::make_shared<CertData>(buffer.data(), length);
            if (!cert->IsDecoded()) continue;
            cert->containerIndex = index;
            cert->keyFileID = keyFileID;
            record->AddCertData(cert);
        }
    }
    return 0;
}

// ---- operations ---------------------------------------------------------

bool DeviceManage::SlotListed(unsigned long slotID) const
{
    unsigned long ids[kMaxSlots] = {};
    unsigned long count = 0;
    // A failed query counts as not listed, so PresentKey refuses the key when the token manager
    // cannot confirm the slot.
    if (!m_context || kc::pNDGetSlotList(m_context, kMaxSlots, ids, &count) != 0) return false;
    for (unsigned long i = 0; i < count && i < kMaxSlots; ++i)
        if (ids[i] == slotID) return true;
    return false;
}

// Gate for the requests that name a key: it returns the record only if the slot and serial number
// the user chose still belong to a key that is there, else null. Checking the serial number
// prevents a PIN change or a format from reaching another key.
DevicePtr DeviceManage::PresentKey(const KeyIdentity& key) const
{
    const DevicePtr record = m_model && key.IsValid() ? m_model->GetDeviceBySlotID(key.slotID) : DevicePtr();
    if (!record || record->GetSN() != key.serial) return DevicePtr();
    // The removal may not have reached the model yet: the token manager must
    // still list the slot (a key that comes back gets a new slot ID), and
    // its device must be that key.
    const long handle = record->GetDeviceHandle();
    // A zero handle marks a record that CloseDevice has already dealt with.
    if (!handle || !SlotListed(static_cast<unsigned long>(key.slotID))) return DevicePtr();
    char sn[kSNSize] = {};
    const unsigned long r = kc::pQXReadSN(handle, sn);
    sn[kSNSize - 1] = '\0';
    if (r == CKR_OK) return QString::fromUtf8(sn) == key.serial ? record : DevicePtr();
    // A key whose serial number could never be read is known by its slot alone.
    return r != CKR_DEVICE_REMOVED && record->GetSN() == QLatin1String(kNoSerialNumber) ? record : DevicePtr();
}

// False also covers a missing key and a failed query, so it does not prove that the PIN was
// changed.
bool DeviceManage::IsDefaultUserPIN(KeyIdentity key)
{
    const DevicePtr record = PresentKey(key);
    if (!record) return false;
    short changed = 1;
    return kc::pQXIsDefaultPINChanged(record->GetDeviceHandle(), ROLE_USER, &changed) == 0 && changed == 0;
}

void DeviceManage::SetDefaultUserPIN(KeyIdentity key)
{
    const DevicePtr record = PresentKey(key);
    if (!record) return;
    qInfo() << "ExecSetUserPIN slotID:" << key.slotID;
    for (;;) {
        // No PIN is passed in. The call is repeated for as long as DefaultPinOutcomeFor asks for
        // it, so success, or another failure, is what ends the loop.
        const unsigned long r = kc::pQXChangePIN(record->GetDeviceHandle(), ROLE_USER, nullptr, 0, nullptr, 0, nullptr);
        const DefaultPinOutcome outcome = DefaultPinOutcomeFor(r);
        if (outcome.again) continue;  // the default PIN itself was entered as the new one
        if (r == 0) record->SetUserPinDefault(false);
        // A kind of 0 means that there is nothing to tell the user. This request answers through
        // ShowMessageBox, not through Report.
        if (outcome.kind != 0) emit ShowMessageBox(outcome.kind, outcome.title, outcome.message);
        return;
    }
}

// The output is written even when the call fails, as false; check the return value to tell "not
// cached" from "could not be read".
unsigned long DeviceManage::IsPINCached(KeyIdentity key, bool* cached)
{
    *cached = false;
    const DevicePtr record = PresentKey(key);
    if (!record) return CKR_DEVICE_REMOVED;
    unsigned char value = 0;
    const unsigned long r = kc::pQXGetAppFlags(record->GetDeviceHandle(), APPFLG_PIN_CACHE, &value);
    qInfo() << "DeviceManage::QXGetAppFlags: value=" << value << "dwStatus=" << Hex(r);
    *cached = r == 0 && value != 0;
    return r;
}

unsigned long DeviceManage::SetPINCached(KeyIdentity key, bool pincached)
{
    const DevicePtr record = PresentKey(key);
    if (!record) return CKR_DEVICE_REMOVED;
    qInfo() << "DeviceManage::QXSetAppFlags: value=" << (pincached ? 1 : 0);
    const unsigned long r = kc::pQXSetAppFlags(record->GetDeviceHandle(), APPFLG_PIN_CACHE, pincached ? 1 : 0);
    qInfo() << "DeviceManage::QXSetAppFlags: dwStatus=" << Hex(r);
    return r;
}

void DeviceManage::ExternAuth(KeyIdentity key)
{
    const DevicePtr record = PresentKey(key);
    if (record) kc::pQXExternAuth(record->GetDeviceHandle(), QX_DEFAULT_APP_FID);
}

// Turns a result code into the operation's message and emits it as SendResult, successes and
// cancellations included.
void DeviceManage::Report(KeyOperation operation, unsigned long result)
{
    const ResultMessage m = MessageFor(operation, result);
    if (m.warn) qWarning() << m.title << "result" << result;
    emit SendResult(static_cast<int>(result), m.title, m.message);
}

// Like PresentKey, but a missing key is also reported as the operation's result. Callers therefore
// just return on null; a second Report would send two results for one request.
DevicePtr DeviceManage::OperationRecord(const KeyIdentity& key, KeyOperation operation)
{
    const DevicePtr record = PresentKey(key);
    if (!record) {
        qInfo() << "the requested key left: slotID=" << key.slotID;
        Report(operation, CKR_DEVICE_REMOVED);
    }
    return record;
}

// Replaces a failure by CKR_DEVICE_REMOVED when the key has gone, so the user hears about the
// removal and not about a puzzling error. The operation has already run when this is called, since
// its result is the argument.
unsigned long DeviceManage::UnlessKeyLeft(const KeyIdentity& key, unsigned long result) const
{
    if (result == CKR_OK || result == CKR_CANCEL || result == CKR_DEVICE_REMOVED) return result;
    // The removal may not be known yet, and the presence check can be
    // answered without the key: a key that leaves answers no command.
    const DevicePtr record = PresentKey(key);
    // The random bytes are thrown away; only whether the key answers matters.
    unsigned char probe[8] = {};
    if (record && kc::pQXGetRandom(record->GetDeviceHandle(), sizeof probe, probe) == CKR_OK) return result;
    qInfo() << "the requested key left during the operation: slotID=" << key.slotID << "result" << Hex(result);
    return CKR_DEVICE_REMOVED;
}

// Rereads the containers of the certificates in the record and looks for a private key beside a
// certificate of the same kind. A signature key with only an exchange certificate does not count.
bool DeviceManage::KeyPairWithCertificate(const DevicePtr& record) const
{
    for (const CertPtr& cert : record->GetCertDataList()) {
        _QXContainerInfo info;
        memset(&info, 0, sizeof info);
        if (kc::pQXGetContainerInfo(record->GetDeviceHandle(), cert->containerIndex, &info) != 0) continue;
        if ((info.bValid_SignPriKey && info.bValid_SignCert) || (info.bValid_ExchPriKey && info.bValid_ExchCert))
            return true;
    }
    return false;
}

// The PIN argument is ignored and null goes to the library. The remaining tries are read again
// whatever the result, since a failed attempt can lower them, and the record is updated before the
// result is reported.
bool DeviceManage::VerifyUserPin(KeyIdentity key, QString)
{
    const DevicePtr record = OperationRecord(key, KeyOperation::VerifyUserPin);
    if (!record) return false;
    const long h = record->GetDeviceHandle();
    unsigned long tries = 0;
    const unsigned long r = UnlessKeyLeft(key, kc::pQXVerifyPIN(h, ROLE_USER, nullptr, 0, &tries, 0));
    if (kc::pQXGetPINRemainTimes(h, ROLE_USER, &tries) == 0) record->SetUserPINRetryLeft(tries);
    Report(KeyOperation::VerifyUserPin, r);
    return r == 0;
}

// Both PIN arguments are ignored, as in VerifyUserPin. Tries and default-PIN state are queried
// again even after a failure, and a query that fails leaves the record's old value.
bool DeviceManage::ChangeUserPin(KeyIdentity key, QString, QString)
{
    const DevicePtr record = OperationRecord(key, KeyOperation::ChangeUserPin);
    if (!record) return false;
    const long h = record->GetDeviceHandle();
    unsigned long tries = 0;
    const unsigned long r = UnlessKeyLeft(key, kc::pQXChangePIN(h, ROLE_USER, nullptr, 0, nullptr, 0, &tries));
    qInfo() << "QXChangePIN return" << Hex(r);
    if (kc::pQXGetPINRemainTimes(h, ROLE_USER, &tries) == 0) record->SetUserPINRetryLeft(tries);
    short changed = 0;
    if (kc::pQXIsDefaultPINChanged(h, ROLE_USER, &changed) == 0) record->SetUserPinDefault(changed == 0);
    Report(KeyOperation::ChangeUserPin, r);
    return r == 0;
}

bool DeviceManage::FormatToken(KeyIdentity key, QString)
{
    const DevicePtr record = OperationRecord(key, KeyOperation::FormatToken);
    if (!record) return false;
    const long h = record->GetDeviceHandle();
    const unsigned long r = UnlessKeyLeft(key, kc::pQXInitADF(h, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0));
    // The certificates are dropped from the record only after a successful format; after a failure
    // the old list stays.
    if (r == 0) record->CleanCertDataList();
    unsigned long tries = 0;
    // The administrator's tries are refreshed even if the format failed, unlike the user PIN's
    // values below.
    if (kc::pQXGetPINRemainTimes(h, ROLE_ADMIN, &tries) == 0) record->SetAdminPINRetryLeft(tries);
    // The holder's new user PIN: its tries and whether it is the default PIN.
    if (r == 0 && kc::pQXGetPINRemainTimes(h, ROLE_USER, &tries) == 0) record->SetUserPINRetryLeft(tries);
    short changed = 0;
    if (r == 0 && kc::pQXIsDefaultPINChanged(h, ROLE_USER, &changed) == 0) record->SetUserPinDefault(changed == 0);
    Report(KeyOperation::FormatToken, r);
    return r == 0;
}

int DeviceManage::ChangeDeviceLabel(KeyIdentity key, QString newlabel)
{
    const DevicePtr record = OperationRecord(key, KeyOperation::ChangeDeviceLabel);
    if (!record) return static_cast<int>(CKR_DEVICE_REMOVED);
    // The token manager judges the length by the UTF-8 bytes (32 at most).
    QByteArray label = newlabel.toUtf8();
    const unsigned long r = UnlessKeyLeft(key, kc::pQXWriteLabel(record->GetDeviceHandle(), label.data(), 1));
    // The record takes the text that was sent; the label is not read back from the key.
    if (r == 0) record->SetDeviceLabel(newlabel);
    Report(KeyOperation::ChangeDeviceLabel, r);
    return static_cast<int>(r);
}

// The return value tells only that the key was there and the command was issued; the outcome
// itself travels through Report.
bool DeviceManage::DeleteNoCertContainer(KeyIdentity key)
{
    const DevicePtr record = OperationRecord(key, KeyOperation::DeleteNoCertContainer);
    if (!record) return false;
    const unsigned long r =
        UnlessKeyLeft(key, kc::pQXDelIncompleteContainers(record->GetDeviceHandle(), static_cast<QXA_AsymAID>(0)));
    Report(KeyOperation::DeleteNoCertContainer, r);
    return true;
}

bool DeviceManage::CertDetect(KeyIdentity key)
{
    const DevicePtr record = OperationRecord(key, KeyOperation::CertDetect);
    if (!record) return false;
    const unsigned long r = UnlessKeyLeft(key, kc::pQXCheckKeyPairWithCert(record->GetDeviceHandle()));
    // This one code covers two situations, so it bypasses Report: KeyPairWithCertificate finds out
    // whether a key and certificate pair exists, and the message is chosen from that.
    // UnlessKeyLeft has already turned the failure of a removed key into CKR_DEVICE_REMOVED.
    if (r == KCR_FILE_READ_FAILED) {
        // Nothing was tested: the one reason of the two that holds.
        const ResultMessage m = CertDetectUntestedMessage(KeyPairWithCertificate(record));
        emit SendResult(static_cast<int>(r), m.title, m.message);
        return false;
    }
    Report(KeyOperation::CertDetect, r);
    return r == 0;
}
