// DesWeakKeys.h - the published DES weak, semi-weak and possibly weak keys
// (odd-parity bytes), which DES key generation never hands out.
#ifndef P11_DES_WEAK_KEYS_H
#define P11_DES_WEAK_KEYS_H

#include "qx_pkcs11.h"

namespace p11 {

// True when the 8 bytes are one of the 4 weak, 12 semi-weak or 48 possibly
// weak keys, compared exactly (parity bits included).
bool des_check_weak_key(const CK_BYTE key[8]);

}  // namespace p11

#endif  // P11_DES_WEAK_KEYS_H
