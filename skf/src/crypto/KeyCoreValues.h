// KeyCoreValues.h - the values the cryptographic functions hand the token
// manager: key-pair usages, container files, kinds of signing input and of
// key import.
#ifndef SKF_CRYPTO_KEY_CORE_VALUES_H
#define SKF_CRYPTO_KEY_CORE_VALUES_H

#include "keycore_api.h"
#include "qx_container_info.h"

namespace skf {

// Key-pair usages (UsageOfKeyPair) and certificate files (TypeOfFile).
constexpr unsigned int kUsageExchange = 1;
constexpr unsigned int kUsageSignature = 2;
constexpr unsigned int kFileSignCert = 3;
constexpr unsigned int kFileExchCert = 10;
// Signing input (TypeOfSignInputData): a ready block or digest, a whole message.
constexpr unsigned int kSignInputReady = 0;
constexpr unsigned int kSignInputMessage = 2;
// A temporary public key, and a key pair wrapped under a session key.
constexpr AsymKeyImportType kImportPublicKey = ASYM_IMPORT_PUBLIC;
constexpr AsymKeyImportType kImportWrappedPair = static_cast<AsymKeyImportType>(2);

}  // namespace skf

#endif  // SKF_CRYPTO_KEY_CORE_VALUES_H
