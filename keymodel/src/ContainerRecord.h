// ContainerRecord.h - the bytes of the container index (file 6): one 4-byte
// entry per container, the 44-byte names, the file IDs that belong to a
// container and the decoded record _QXContainerInfo. Pure functions, no key.
#ifndef KEYMODEL_CONTAINER_RECORD_H
#define KEYMODEL_CONTAINER_RECORD_H

#include <cstddef>
#include <cstdint>

#include "qx_app_files.h"
#include "qx_container_info.h"
#include "keycore_values.h"

namespace keymodel {

// The plug-in holds at most this many entries; a larger configured count is
// used as 32 (only eight private-key files exist anyway).
constexpr unsigned kMaxContainers = 32;
constexpr std::size_t kContainerNameLen = 44;
constexpr unsigned long kIndexFID = QX_EF_DFINDEX;
constexpr const char kDefaultContainerName[] = "QXDefaultContainer-for-smartcardlogon";

// Status bits of byte 0 (StatusOfContainer).
enum ContainerStatusValue : unsigned { kStatusFree = 0, kStatusIncomplete = 1, kStatusWithCert = 2 };

// Key types of an entry (3 bits each).
enum EntryKeyType : unsigned { kKeyNone = 0, kKeyRSA1024 = 1, kKeyRSA2048 = 2, kKeyRSA3 = 3, kKeySM2 = 7 };

// Present-flags of byte 1.
enum EntryFlag : uint8_t {
    kSignPubKey = 0x01,
    kSignPriKey = 0x02,
    kSignCert = 0x04,
    kExchPubKey = 0x08,
    kExchPriKey = 0x10,
    kExchCert = 0x20,
};
constexpr uint8_t kSignPairFlags = kSignPubKey | kSignPriKey | kSignCert;
constexpr uint8_t kExchPairFlags = kExchPubKey | kExchPriKey | kExchCert;

// S_ContainerInfo: one entry of the index as stored.
struct ContainerEntry {
    uint8_t b[4] = {0, 0, 0, 0};

    unsigned status() const { return b[0] & 3u; }
    // Status 3 is handled like 1.
    bool used() const { return status() != kStatusFree; }
    unsigned signKeyType() const { return (b[0] >> 2) & 7u; }
    unsigned exchKeyType() const { return (b[0] >> 5) & 7u; }
    uint8_t flags() const { return b[1]; }
    uint8_t signPriKeyFID() const { return b[2]; }
    uint8_t exchPriKeyFID() const { return b[3]; }

    void setStatus(unsigned s) { b[0] = static_cast<uint8_t>((b[0] & ~3u) | (s & 3u)); }
    void setSignKeyType(unsigned t) { b[0] = static_cast<uint8_t>((b[0] & ~0x1Cu) | ((t & 7u) << 2)); }
    void setExchKeyType(unsigned t) { b[0] = static_cast<uint8_t>((b[0] & ~0xE0u) | ((t & 7u) << 5)); }
};

// The configured container count as the plug-in uses it (at most 32).
unsigned UsableContainerCount(unsigned long configured);

// Byte offsets in file 6 (N containers, M data-object bytes).
inline unsigned long EntryOffset(unsigned long index) { return 4 * index; }
inline unsigned long NameOffset(unsigned long n, unsigned long m, unsigned long index)
{
    return 4 * n + m + kContainerNameLen * index;
}

// QXA_AsymAID of an entry key type: 1 -> 2, 2 -> 3, 3 -> 4, 7 -> 10, else 11.
unsigned AsymAIDOfKeyType(unsigned keyType);
// Entry key type of a QXA_AsymAID: 2 -> 1, 3 -> 2, 4 -> 3, 10 -> 7; 0 for any other.
unsigned KeyTypeOfAsymAID(unsigned alg);

// getFID: the file ID of a file type in container index (0 when none).
unsigned long ContainerFileID(unsigned type, unsigned long index, unsigned long n, const ContainerEntry& entry);

// The present-flag that a container file type stands for (0 for none).
uint8_t PresentFlagOfType(unsigned type);

// __TransKeyContainerInfo: the decoded record of one entry.
_QXContainerInfo DecodeContainerEntry(unsigned long index, unsigned long n, const ContainerEntry& entry);

// The 44 name bytes for a name: cut to 44 characters, NUL-padded.
void EncodeContainerName(const char* name, uint8_t out[kContainerNameLen]);
// Whether a stored 44-byte name is the given name (the whole name,
// compared without regard to case; an empty name is nobody's).
bool ContainerNameIs(const uint8_t stored[kContainerNameLen], const char* name);

// Certificate file (types 3 and 10): BE length L = certificate length + 4,
// 11 00, the certificate length little-endian, the DER certificate.
constexpr std::size_t kCertHeaderLen = 6;
constexpr std::size_t kContainerFileMax = 8192;  // the largest container file the plug-in handles
constexpr std::size_t kMaxObjectData = kContainerFileMax - 2;
constexpr std::size_t kMaxCertificate = kContainerFileMax - kCertHeaderLen;
void EncodeCertificateHeader(std::size_t certLen, uint8_t out[kCertHeaderLen]);
// The certificate length of a header; kCertEmpty when the header says the
// file is empty (0 or 0xFFFF), kCertDamaged when it contradicts itself.
constexpr long kCertEmpty = -1;
constexpr long kCertDamaged = -2;
long DecodeCertificateHeader(const uint8_t header[kCertHeaderLen]);

}  // namespace keymodel

#endif
