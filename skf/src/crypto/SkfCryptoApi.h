// SkfCryptoApi.h - the frame's prototypes of the QXSKF_ implementations
// (exported, default visibility), which the cryptographic files define.
#ifndef QXSKF_CRYPTO_API_H
#define QXSKF_CRYPTO_API_H

#include "QxskfApi.h"

#endif /* QXSKF_CRYPTO_API_H */
