// TokenInfoImage.cpp - conversion between the token-information image on the
// key and the caller's PKCS#11 record.
#include "functions/token/TokenInfoImage.h"

#include <cstdint>
#include <cstring>

namespace keycore {

namespace {

// The text fields take 32 + 32 + 16 + 16 = 96 bytes, eleven integers of 4 bytes end at 140, two
// versions of 2 bytes at 144, and the time at 160.
constexpr std::size_t kIntegersAt = 96;
constexpr std::size_t kIntegerCount = 11;
constexpr std::size_t kVersionsAt = 140;
constexpr std::size_t kTimeAt = 144;

// The eleven integers of the record in their order.
unsigned long* Integers(TokenInfoRecord& r, std::size_t i)
{
    // This order is the storage order on the key; changing it would misread images already
    // written.
    unsigned long* const fields[kIntegerCount] = {
        &r.flags,          &r.ulMaxSessionCount,   &r.ulSessionCount,     &r.ulMaxRwSessionCount,
        &r.ulRwSessionCount, &r.ulMaxPinLen,       &r.ulMinPinLen,        &r.ulTotalPublicMemory,
        &r.ulFreePublicMemory, &r.ulTotalPrivateMemory, &r.ulFreePrivateMemory};
    return fields[i];
}

}  // namespace

void TokenInfoImageFromRecord(const TokenInfoRecord& record, unsigned char image[kTokenInfoImageLen])
{
    memset(image, 0, kTokenInfoImageLen);
    memcpy(image, record.label, 32);
    memcpy(image + 32, record.manufacturerID, 32);
    memcpy(image + 64, record.model, 16);
    memcpy(image + 80, record.serialNumber, 16);
    // Integers needs a modifiable record, so a copy stands in for the const one.
    TokenInfoRecord copy = record;
    for (std::size_t i = 0; i < kIntegerCount; ++i) {
        // Each integer is stored in 32 bits; where unsigned long is wider, the upper part is not
        // kept.
        const uint32_t v = static_cast<uint32_t>(*Integers(copy, i));
        // Lowest byte first on every host: 0x01020304 is stored as 04 03 02 01.
        for (int b = 0; b < 4; ++b) image[kIntegersAt + 4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    memcpy(image + kVersionsAt, record.hardwareVersion, 2);
    memcpy(image + kVersionsAt + 2, record.firmwareVersion, 2);
    memcpy(image + kTimeAt, record.utcTime, 16);
}

void TokenInfoRecordFromImage(const unsigned char image[kTokenInfoImageLen], TokenInfoRecord& record)
{
    // Also zeroes padding, since ReadTokenInfoBody copies the record out as raw bytes.
    memset(&record, 0, sizeof record);
    memcpy(record.label, image, 32);
    memcpy(record.manufacturerID, image + 32, 32);
    memcpy(record.model, image + 64, 16);
    memcpy(record.serialNumber, image + 80, 16);
    for (std::size_t i = 0; i < kIntegerCount; ++i) {
        uint32_t v = 0;
        // Widened before shifting, because a byte of 0x80 or more moved up 24 bits would overflow
        // a signed int.
        for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(image[kIntegersAt + 4 * i + b]) << (8 * b);
        *Integers(record, i) = v;
    }
    memcpy(record.hardwareVersion, image + kVersionsAt, 2);
    memcpy(record.firmwareVersion, image + kVersionsAt + 2, 2);
    memcpy(record.utcTime, image + kTimeAt, 16);
}

}  // namespace keycore
