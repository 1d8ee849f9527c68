// AsymSlots.h - signatures of the plug-in's key-operation device slots, as
// the plug-in exports them.
#ifndef KEYCORE_CRYPTO_ASYM_SLOTS_H
#define KEYCORE_CRYPTO_ASYM_SLOTS_H

#include "keymodel_interface.h"

// Function-pointer types for calling the plug-in's key operations. Each must agree with the
// plug-in's export in parameter order and width, since a call through a mismatched type is
// undefined behaviour. The key's fid is one byte in the SM2 types but an unsigned long in the key
// generation and RSA types, so a value such as 0x0123 would reach an SM2 slot as 0x23.
typedef unsigned long (*PFN___SCardImportSM2Keys)(long hDev, unsigned int id, unsigned int wrapAlg,
                                                  unsigned char fid, unsigned int form, const unsigned char* data,
                                                  unsigned long len, unsigned int dataType);
typedef unsigned long (*PFN___SCardImportSM2KeysNoSymmParam)(long hDev, unsigned char fid, unsigned int form,
                                                             const void* key, unsigned long len);
typedef unsigned long (*PFN___SCardGenerateKey)(long hDev, unsigned long fid, unsigned int alg, unsigned int use,
                                                unsigned char* pub, unsigned long* pubLen, short showWait);
typedef unsigned long (*PFN___SCardRSACrypt)(long hDev, unsigned long fid, unsigned int alg, const unsigned char* in,
                                             unsigned long len, unsigned char* out, unsigned long* outLen);
// Only the block carries a length; the size of sig must be known to the callee by other means.
typedef unsigned long (*PFN___SCardRSAVerify)(long hDev, unsigned long fid, unsigned int alg,
                                              const unsigned char* block, unsigned long blockLen,
                                              const unsigned char* sig);
typedef unsigned long (*PFN___SCardSM2Crypt)(long hDev, unsigned char fid, const unsigned char* in,
                                             unsigned long len, unsigned char* out, unsigned long* outLen);

#endif  // KEYCORE_CRYPTO_ASYM_SLOTS_H
