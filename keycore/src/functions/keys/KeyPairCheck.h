// KeyPairCheck.h - the sample transaction that QXCheckKeyPairWithCert signs.
#ifndef KEYCORE_KEYS_KEY_PAIR_CHECK_H
#define KEYCORE_KEYS_KEY_PAIR_CHECK_H

namespace keycore {

// The sample transaction text as Base64: UTF-8 (341 bytes decoded) or GB 2312
// (335 bytes); the two differ only in the encoding of the display words.
const char* SampleTradeBase64(bool utf8);

}  // namespace keycore

#endif  // KEYCORE_KEYS_KEY_PAIR_CHECK_H
