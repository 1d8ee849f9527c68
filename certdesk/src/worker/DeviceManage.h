// DeviceManage.h - the device manager worker: the tool's only path to the
// token manager. It binds the token manager, the algorithm library and the
// auxiliary library; one instance (the event worker) waits for key arrival
// and removal on a thread of its own, the other (the operation worker) keeps
// the device model filled and performs every key operation on its thread,
// in request order, answering each with a result code, a title and a message.
//
// Every call into the token manager is made on the operation worker's thread
// (the event worker only opens, waits on and releases its device context), so
// one key is used by one thread at a time. PINs never pass through the tool:
// the token manager asks for them through the prompt service.
#ifndef CERTDESK_DEVICE_MANAGE_H
#define CERTDESK_DEVICE_MANAGE_H

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

#include "DeviceModel.h"
#include "ResultMessages.h"

struct QuillVelaConfig;

class DeviceManage : public QObject {
    Q_OBJECT
public:
    explicit DeviceManage(QObject* parent = nullptr);
    ~DeviceManage() override;

    // Binds libkeycore.so, libqxalg.so and libaux.so from the library folder
    // (ending in "/", at most 255 bytes with the file name) and loads the
    // configuration record; false (with a warning line) at the first failure.
    static bool InitDeviceEnvironments(QString libpath);
    // Unbinds the three libraries; only once no worker runs any more.
    static void FreeDeviceEnvironments();
    // The configuration record (null before InitDeviceEnvironments succeeded).
    static const QuillVelaConfig* Config();

    // The operation worker's model (not owned).
    void setDeviceModel(DeviceModel* model);

    // Ends SlotEventLoop from another thread: clears the running flag and
    // cancels a wait in progress. A cancel can come too early for a wait that
    // is just starting, so the caller repeats it until the thread has ended.
    void StopSlotEventLoop();

signals:
    void SendSlotEvent(int dwRet, int slotID);
    void refreshDevice();
    void DeviceRemoved(int slotID);
    void ShowMessageBox(int type, QString title, QString text);
    void SendResult(int result, QString title, QString message);
    void KeySNReaded(int slotID);
    // Event worker: a device context was opened and the waits on it begin.
    // Its first wait takes the key list as it then stands as its starting
    // point, so what changed before (a token server that was restarted meanwhile
    // numbers every key afresh) is never reported as an event.
    void EventContextOpened();

public slots:
    void SlotEvent(int dwRet, int slotID);
    void SlotEventLoop();
    unsigned long EnumAllDevices();
    // Operation worker, on EventContextOpened: brings the model in line with
    // the token manager's key list; a record no longer listed is handled as
    // a removal, a listed key without a record as an arrival.
    void SyncDeviceList();
    // Every request below names its key by KeyIdentity (slot ID and serial
    // number, as the user chose it). A key that is no longer present under
    // both, or whose device no longer answers with that serial number, is
    // not addressed: the operations then send their result for
    // CKR_DEVICE_REMOVED (the key left), the queries answer as noted.
    //
    // Re-reads the key's information; false when the key left.
    bool RefreshTokenInfo(KeyIdentity key);
    // False also when the key left.
    bool IsDefaultUserPIN(KeyIdentity key);
    void SetDefaultUserPIN(KeyIdentity key);
    // The key's PIN-cache flag: the token manager's result (non-zero: the
    // flag could not be read and `cached` stays false), or CKR_DEVICE_REMOVED.
    unsigned long IsPINCached(KeyIdentity key, bool* cached);
    // Writes the key's PIN-cache flag: the token manager's result, or
    // CKR_DEVICE_REMOVED when the key left.
    unsigned long SetPINCached(KeyIdentity key, bool pincached);
    void ExternAuth(KeyIdentity key);
    bool VerifyUserPin(KeyIdentity key, QString pin);
    bool ChangeUserPin(KeyIdentity key, QString oldpin, QString newpin);
    bool FormatToken(KeyIdentity key, QString pin);
    int ChangeDeviceLabel(KeyIdentity key, QString newlabel);
    bool DeleteNoCertContainer(KeyIdentity key);
    bool CertDetect(KeyIdentity key);
    // Operation worker, before the tool ends: closes every key's device and
    // releases the device context.
    void CloseDevices();

public:
    // The record of the key when it is still the one named (present under
    // its slot ID with that serial number, its device answering with it);
    // null otherwise.
    DevicePtr PresentKey(const KeyIdentity& key) const;

private:
    // Whether the token manager lists the slot ID now.
    bool SlotListed(unsigned long slotID) const;
    bool AddDeviceToModel(int slotID);
    unsigned long RefreshTokenInfo(const DevicePtr& record, long handle);
    unsigned long GetTokenCertificate(const DevicePtr& record, long handle);
    void CloseDevice(const DevicePtr& record);
    // The record of the operation's key; when it left, its "key left"
    // result is sent and null returned.
    DevicePtr OperationRecord(const KeyIdentity& key, KeyOperation operation);
    // The token manager's result of an operation on `key`; a failure of a
    // key that is no longer present, or no longer answers, is reported as
    // its removal.
    unsigned long UnlessKeyLeft(const KeyIdentity& key, unsigned long result) const;
    // Whether a container of the key holds a certificate together with its
    // key pair (what the certificate test would sign with).
    bool KeyPairWithCertificate(const DevicePtr& record) const;
    // Sends the operation's title and message (and the warning line where
    // the table asks for one).
    void Report(KeyOperation operation, unsigned long result);

    DeviceModel* m_model = nullptr;
    long m_context = 0;             // guarded by m_contextMutex (read by StopSlotEventLoop)
    std::atomic<bool> m_running{true};
    QMutex m_contextMutex;
};

#endif  // CERTDESK_DEVICE_MANAGE_H
