// CertRecordFuzz.cpp - what the tool reads from a key as it stands: the bytes
// of a container's certificate file through the certificate record and the
// texts shown of it, and the first 32 bytes as a label.
#include <QtGlobal>

#include <cstdint>
#include <cstring>

#include "CertData.h"
#include "CertText.h"
#include "CertTime.h"
#include "DeviceInfo.h"

namespace {
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(Quiet), true);
    (void)quiet;

    const CertData cert(data, static_cast<unsigned long>(size));
    if (cert.IsDecoded()) {
        SubjectColumnText(cert);
        IssuerColumnText(cert);
        for (const CertX509NameEntry& entry : cert.issuerEntries) NameEntryText(entry);
        SerialNumberValue(cert.serialNumber);
        FormatCertTime(cert.notBefore);
        FormatCertTime(cert.notAfter);
        CertData::GetHexStrFromData(reinterpret_cast<const unsigned char*>(cert.serialNumber.constData()),
                                    cert.serialNumber.size());
    }

    char label[DeviceInfo::kLabelBytes + 1] = {};
    std::memcpy(label, data, size < sizeof label - 1 ? size : sizeof label - 1);
    DeviceInfo::DecodeLabel(label);
    return 0;
}
