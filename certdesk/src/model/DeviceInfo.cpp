// DeviceInfo.cpp - the record of one present key.
#include "DeviceInfo.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTextCodec>

#include <cstring>

// Keeps the properties and certificates of one key behind a single mutex. Each accessor locks for
// its own access only, so two calls in a row may see different states of the record. Raw label
// bytes are first tested and decoded by the static functions, which touch no member, and then
// stored through the QString setter. The mutex is not recursive, so a method that holds it must
// not call another accessor of the same record.
DeviceInfo::DeviceInfo(int slotID) : m_slotID(slotID) {}

// Generates a locked getter and setter for one field. The getter's return value is copied before
// the lock is released, since the locker is destroyed after the return expression is evaluated.
#define CERTDESK_FIELD(Type, Get, Set, field)   \
    Type DeviceInfo::Get() const                \
    {                                           \
        QMutexLocker lock(&m_mutex);            \
        return field;                           \
    }                                           \
    void DeviceInfo::Set(Type value)            \
    {                                           \
        QMutexLocker lock(&m_mutex);            \
        field = value;                          \
    }
CERTDESK_FIELD(int, GetSlotID, SetSlotID, m_slotID)
CERTDESK_FIELD(long, GetDeviceHandle, SetDeviceHandle, m_handle)
CERTDESK_FIELD(unsigned long, GetHardwareVersion, SetHardwareVersion, m_hardwareVersion)
CERTDESK_FIELD(unsigned long, GetCardSpaceMax, SetCardSpaceMax, m_spaceMax)
CERTDESK_FIELD(unsigned long, GetCardSpaceLeft, SetCardSpaceLeft, m_spaceLeft)
CERTDESK_FIELD(unsigned long, GetUserPINRetryLeft, SetUserPINRetryLeft, m_userTries)
CERTDESK_FIELD(unsigned long, GetAdminPINRetryLeft, SetAdminPINRetryLeft, m_adminTries)
CERTDESK_FIELD(bool, IsUserPINDefault, SetUserPinDefault, m_userPinDefault)
CERTDESK_FIELD(bool, AlreadyTipsDefault, SetAlreadyTipsDefault, m_alreadyTipsDefault)
#undef CERTDESK_FIELD

QString DeviceInfo::GetSN() const
{
    QMutexLocker lock(&m_mutex);
    return m_sn;
}

void DeviceInfo::SetSN(const char* sn)
{
    QMutexLocker lock(&m_mutex);
    // A null pointer is stored as an empty text.
    m_sn = QString::fromUtf8(sn ? sn : "");
}

QString DeviceInfo::GetCSPName() const
{
    QMutexLocker lock(&m_mutex);
    return m_cspName;
}

void DeviceInfo::SetCSPName(const char* name)
{
    QMutexLocker lock(&m_mutex);
    m_cspName = QString::fromUtf8(name ? name : "");
}

QString DeviceInfo::GetDeviceLabel() const
{
    QMutexLocker lock(&m_mutex);
    return m_label;
}

void DeviceInfo::SetDeviceLabel(const QString& label)
{
    QMutexLocker lock(&m_mutex);
    m_label = label;
}

void DeviceInfo::SetDeviceLabel(const char* bytes)
{
    // Decoding runs without the lock, and the QString overload takes it. Locking here as well
    // would deadlock.
    SetDeviceLabel(DecodeLabel(bytes));
}

// Steps from character to character: the lead byte sets how many continuation bytes must follow.
// The GBK bytes D6 D0 fail, because D6 asks for one continuation byte and D0 is above 0xBF. Null
// data or a length of 0 counts as UTF-8.
bool DeviceInfo::IsUTF8(const void* data, long length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    long i = 0;
    while (p && i < length) {
        const unsigned char lead = p[i];
        int follow = 0;
        if (lead < 0x80)
            follow = 0;
        else if (lead >= 0xC0 && lead <= 0xDF)
            follow = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            follow = 2;
        else
            return false;  // a continuation byte or 0xF0 and above at a character's start
        ++i;
        for (int k = 0; k < follow; ++k, ++i) {
            // A label cut at the size limit may end inside a character: eleven three-byte
            // characters need 33 bytes, so 32 hold ten and two bytes of the eleventh. Returning
            // false here would send such a label to the GBK branch.
            if (i >= length) return true;  // cut by the end
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
    }
    return true;
}

QString DeviceInfo::DecodeLabel(const char* bytes)
{
    if (!bytes) return QString();
    // The bounded search is needed because a label that fills all 32 bytes may have no zero byte
    // after it.
    const long length = static_cast<long>(strnlen(bytes, kLabelBytes));
    if (IsUTF8(bytes, length)) {
        const QString label = QString::fromUtf8(bytes, static_cast<int>(length));
        qInfo() << "DeviceInfo::SetDeviceLabel():UTF-8 deviceLabel=" << label;
        return label;
    }
    // The codec lookup gives null when Qt has no GBK codec; Latin-1 then still yields one
    // character per byte.
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    const QString label = gbk ? gbk->toUnicode(bytes, static_cast<int>(length))
                              : QString::fromLatin1(bytes, static_cast<int>(length));
    qDebug() << "DeviceInfo::SetDeviceLabel():GBK deviceLabel=" << label;
    return label;
}

void DeviceInfo::AddCertData(CertPtr cert)
{
    QMutexLocker lock(&m_mutex);
    m_certs.append(std::move(cert));
}

CertPtr DeviceInfo::GetCertData(int index) const
{
    QMutexLocker lock(&m_mutex);
    // The range check and the read share one lock, so the list cannot shrink between them.
    return index >= 0 && index < m_certs.size() ? m_certs.at(index) : CertPtr();
}

QList<CertPtr> DeviceInfo::GetCertDataList() const
{
    QMutexLocker lock(&m_mutex);
    // The caller gets its own list and can walk it without the lock; later additions and removals
    // do not show in it.
    return m_certs;
}

void DeviceInfo::RemoveCertAt(int index)
{
    QMutexLocker lock(&m_mutex);
    // Certificates behind the removed one move down by one, so indexes fetched earlier no longer
    // fit.
    if (index >= 0 && index < m_certs.size()) m_certs.removeAt(index);
}

void DeviceInfo::CleanCertDataList()
{
    QMutexLocker lock(&m_mutex);
    m_certs.clear();
}
