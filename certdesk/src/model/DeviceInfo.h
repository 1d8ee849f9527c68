// DeviceInfo.h - one present key: its properties as read from the key and the
// certificates of its containers.
//
// The operation worker writes a record and the GUI thread reads it, so every
// field is read and written under the record's own mutex; records and
// certificates are shared (std::shared_ptr), so one that a window still
// shows outlives its key's removal.
#ifndef CERTDESK_DEVICE_INFO_H
#define CERTDESK_DEVICE_INFO_H

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <memory>

#include "CertData.h"

class DeviceInfo {
public:
    // Bytes of the label on the key.
    static constexpr int kLabelBytes = 32;

    explicit DeviceInfo(int slotID = 0);

    int GetSlotID() const;
    void SetSlotID(int slotID);
    long GetDeviceHandle() const;
    void SetDeviceHandle(long handle);
    unsigned long GetHardwareVersion() const;
    void SetHardwareVersion(unsigned long version);
    unsigned long GetCardSpaceMax() const;
    void SetCardSpaceMax(unsigned long bytes);
    unsigned long GetCardSpaceLeft() const;
    void SetCardSpaceLeft(unsigned long bytes);
    unsigned long GetUserPINRetryLeft() const;
    void SetUserPINRetryLeft(unsigned long tries);
    unsigned long GetAdminPINRetryLeft() const;
    void SetAdminPINRetryLeft(unsigned long tries);
    QString GetSN() const;
    void SetSN(const char* sn);  // UTF-8
    QString GetCSPName() const;
    void SetCSPName(const char* name);  // UTF-8
    bool IsUserPINDefault() const;
    void SetUserPinDefault(bool isDefault);
    bool AlreadyTipsDefault() const;
    void SetAlreadyTipsDefault(bool asked);
    QString GetDeviceLabel() const;
    void SetDeviceLabel(const QString& label);
    // The label bytes as read from the key (up to kLabelBytes, ending at the
    // first zero byte): UTF-8 when IsUTF8 says so, else GBK.
    void SetDeviceLabel(const char* bytes);

    // The label test: bytes below 0x80 stand alone; 0xC0-0xDF take one and
    // 0xE0-0xEF two continuation bytes (0x80-0xBF); anything else at a
    // character's start is not UTF-8. A sequence cut by the end still counts
    // as UTF-8.
    static bool IsUTF8(const void* data, long length);
    // The label text of up to kLabelBytes bytes (see SetDeviceLabel).
    static QString DecodeLabel(const char* bytes);

    void AddCertData(CertPtr cert);
    CertPtr GetCertData(int index) const;  // null when out of range
    QList<CertPtr> GetCertDataList() const;
    void RemoveCertAt(int index);
    void CleanCertDataList();

private:
    mutable QMutex m_mutex;
    int m_slotID;
    QString m_label;
    long m_handle = 0;
    unsigned long m_hardwareVersion = 0;
    unsigned long m_spaceMax = 0;
    unsigned long m_spaceLeft = 0;
    unsigned long m_userTries = 0;
    unsigned long m_adminTries = 0;
    QString m_sn;
    QString m_cspName;
    bool m_userPinDefault = false;
    QList<CertPtr> m_certs;
    bool m_alreadyTipsDefault = false;
};

using DevicePtr = std::shared_ptr<DeviceInfo>;

// The key a request is meant for, as the user chose it: its slot ID and
// serial number. A request finds its key by both when it runs, so a key that
// left meanwhile (or another key now in its place) is never addressed.
struct KeyIdentity {
    int slotID = -1;
    QString serial;

    static KeyIdentity Of(const DevicePtr& device)
    {
        return device ? KeyIdentity{device->GetSlotID(), device->GetSN()} : KeyIdentity{};
    }
    bool IsValid() const { return slotID >= 0; }
    bool operator==(const KeyIdentity& other) const { return slotID == other.slotID && serial == other.serial; }
};
Q_DECLARE_METATYPE(KeyIdentity)

#endif  // CERTDESK_DEVICE_INFO_H
