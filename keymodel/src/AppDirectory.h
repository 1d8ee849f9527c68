// AppDirectory.h - the application directory on the key: its creation with
// every file, key and PIN record (device slot 16), its initialisation for a
// new holder (slot 15) and the deletion of one file (slot 17).
#ifndef KEYMODEL_APP_DIRECTORY_H
#define KEYMODEL_APP_DIRECTORY_H

#include <cstddef>
#include <cstdint>

#include "qx_app_files.h"
class CProtectedPIN;

namespace keymodel {

constexpr std::size_t kVelaVerInfoLen = sizeof(_QXVELAVERINFO_);
constexpr std::size_t kTokenInfoImageLen = QX_TOKENINFO_IMAGE_LEN;
constexpr std::size_t kLabelLen = 32;
// A PIN record of the key holds at most this many characters.
constexpr std::size_t kStoredPINMax = 32;

unsigned long CreateADF(long hDev, const char* name, const unsigned char* userPIN, unsigned long userPINLen,
                        unsigned char userRetry, const unsigned char* soPIN, unsigned long soPINLen,
                        unsigned char soRetry, const char* label, uint16_t dfID, uint16_t dfRights);
unsigned long InitADF(long hDev, const char* label, CProtectedPIN* userPIN);
unsigned long EraseEF(long hDev, uint16_t fid);

// File images, for the tests too.
// _QXVELAVERINFO_ (file 1): provider name (cut to 63 characters), N and M;
// its PIN fields stay empty, since anyone may read the file.
void BuildVelaVerInfo(const char* provider, unsigned n, unsigned m, unsigned char out[kVelaVerInfoLen]);
// The token-information image (file 2, bytes 0-159).
void BuildTokenInfoImage(const char* label, uint32_t maxPIN, uint32_t minPIN, unsigned char out[kTokenInfoImageLen]);
// A PIN record of EF_KEYS: the 10-byte header (role 1 administrator, 2 user)
// and the PIN; returns its length, 0 when the PIN or the count does not fit.
std::size_t BuildPINRecord(unsigned role, unsigned char retry, const unsigned char* pin, std::size_t pinLen,
                           unsigned char* out, std::size_t room);

}  // namespace keymodel

#endif
