// SkfCodes.h - the SAR results and GM/T 0006 identifiers of the public
// header, for the cryptographic functions.
#ifndef QXSKF_CRYPTO_SKF_CODES_H
#define QXSKF_CRYPTO_SKF_CODES_H

#include "skf.h"

#endif  // QXSKF_CRYPTO_SKF_CODES_H
