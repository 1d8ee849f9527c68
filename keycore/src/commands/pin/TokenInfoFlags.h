// TokenInfoFlags.h - the PIN flags word on the key that mirrors the PIN
// flags of the PKCS#11 token information, kept in step after each PIN
// verification, change and unblock.
#ifndef KEYCORE_TOKEN_INFO_FLAGS_H
#define KEYCORE_TOKEN_INFO_FLAGS_H

#include <cstdint>

#include "keycore_result.h"

#define CKF_USER_PIN_COUNT_LOW 0x00010000UL
#define CKF_USER_PIN_FINAL_TRY 0x00020000UL
#define CKF_USER_PIN_LOCKED 0x00040000UL
#define CKF_USER_PIN_TO_BE_CHANGED 0x00080000UL
#define CKF_SO_PIN_COUNT_LOW 0x00100000UL
#define CKF_SO_PIN_FINAL_TRY 0x00200000UL
#define CKF_SO_PIN_LOCKED 0x00400000UL
#define CKF_SO_PIN_TO_BE_CHANGED 0x00800000UL

enum TokenInfoUpdateKind { TOKENINFO_VERIFY = 1, TOKENINFO_CHANGE = 2, TOKENINFO_UNBLOCK = 3 };

// The new flags word after a PIN operation of a role answered r (remain:
// tries left after it); pure, so the rules are tested on their own.
uint32_t NextTokenInfoFlags(uint32_t flags, RoleofUser role, unsigned long r, unsigned long remain,
                            TokenInfoUpdateKind kind);

// Status word of the read/write; the word is little-endian on the key.
unsigned long get_tokeninfo_flag(long hDev, uint32_t* pFlags);
unsigned long set_tokeninfo_flag(long hDev, uint32_t flags);
// 0, 0x80000215 when the word cannot be read, 0x80000216 when it cannot be written.
unsigned long update_tokeninfo_flag(long hDev, RoleofUser role, unsigned long r, unsigned long remain,
                                    TokenInfoUpdateKind kind);

#endif  // KEYCORE_TOKEN_INFO_FLAGS_H
