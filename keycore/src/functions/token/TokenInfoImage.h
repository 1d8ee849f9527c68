// TokenInfoImage.h - the 160-byte token-information image of the
// application's file 2 and the PKCS#11 token-information record that callers
// exchange with it (CK_TOKEN_INFO with the platform's 64-bit unsigned long).
#ifndef KEYCORE_TOKEN_INFO_IMAGE_H
#define KEYCORE_TOKEN_INFO_IMAGE_H

#include <cstddef>

#include "qx_app_files.h"
namespace keycore {

constexpr std::size_t kTokenInfoImageLen = QX_TOKENINFO_IMAGE_LEN;

// CK_TOKEN_INFO as PKCS#11 lays it out on this platform.
struct TokenInfoRecord {
    unsigned char label[32];
    unsigned char manufacturerID[32];
    unsigned char model[16];
    unsigned char serialNumber[16];
    unsigned long flags;
    unsigned long ulMaxSessionCount;
    unsigned long ulSessionCount;
    unsigned long ulMaxRwSessionCount;
    unsigned long ulRwSessionCount;
    unsigned long ulMaxPinLen;
    unsigned long ulMinPinLen;
    unsigned long ulTotalPublicMemory;
    unsigned long ulFreePublicMemory;
    unsigned long ulTotalPrivateMemory;
    unsigned long ulFreePrivateMemory;
    unsigned char hardwareVersion[2];  // major, minor
    unsigned char firmwareVersion[2];
    unsigned char utcTime[16];
};
static_assert(offsetof(TokenInfoRecord, flags) == 96 && offsetof(TokenInfoRecord, hardwareVersion) == 184 &&
                  offsetof(TokenInfoRecord, utcTime) == 188,
              "CK_TOKEN_INFO with 64-bit integers");
// The bytes of a caller's record that are read or written (its trailing
// padding is left alone).
constexpr std::size_t kTokenInfoRecordBytes = offsetof(TokenInfoRecord, utcTime) + 16;

// Record -> image: integers keep their low 32 bits, little-endian.
void TokenInfoImageFromRecord(const TokenInfoRecord& record, unsigned char image[kTokenInfoImageLen]);
// Image -> record: each 32-bit integer widened.
void TokenInfoRecordFromImage(const unsigned char image[kTokenInfoImageLen], TokenInfoRecord& record);

}  // namespace keycore

#endif  // KEYCORE_TOKEN_INFO_IMAGE_H
