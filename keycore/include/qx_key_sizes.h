/*
 * qx_key_sizes.h - which asymmetric identifiers are RSA, and the RSA key
 * sizes a key holds. The token manager, the key-model plug-in and the
 * providers decide by these, so that they never disagree on a size.
 *
 *   QX_IsRSA            the RSA family: 2, 3 and 4. The token manager's key
 *                       generation, signing and verification pass 4 on like
 *                       2 and 3, and the key model answers for it.
 *   QX_IsKeyRSASize     the sizes a key holds: RSA-1024 (2) and RSA-2048 (3).
 *   QX_RSAModulusBytes  128 and 256 for those two; 0 for every other
 *                       identifier, 4 included: no key holds an RSA key of
 *                       that size (its key-file form would not fit the
 *                       263-byte public-key file), so the key model refuses
 *                       it (5) before any command, and the providers do not
 *                       offer it.
 */
#ifndef QX_KEY_SIZES_H
#define QX_KEY_SIZES_H

#include "qxa_ids.h"

#ifdef __cplusplus
#define QX_KEY_SIZES_FUNCTION constexpr inline
#else
#define QX_KEY_SIZES_FUNCTION static inline
#endif

/* The longest modulus a key holds (RSA-2048), in bytes. */
#define QX_RSA_MAX_MODULUS_BYTES 256u

QX_KEY_SIZES_FUNCTION int QX_IsRSA(QXA_AsymAID alg)
{
    return alg == QXA_ASYM_RSA1024 || alg == QXA_ASYM_RSA2048 || alg == QXA_ASYM_RSA4096;
}

QX_KEY_SIZES_FUNCTION unsigned long QX_RSAModulusBytes(QXA_AsymAID alg)
{
    return alg == QXA_ASYM_RSA1024 ? 128u : alg == QXA_ASYM_RSA2048 ? 256u : 0u;
}

QX_KEY_SIZES_FUNCTION int QX_IsKeyRSASize(QXA_AsymAID alg)
{
    return QX_RSAModulusBytes(alg) != 0;
}

#ifdef __cplusplus
static_assert(QX_RSA_MAX_MODULUS_BYTES == MAX_RSA_MODULUS_LEN, "the RSA records hold the longest modulus");
#else
_Static_assert(QX_RSA_MAX_MODULUS_BYTES == MAX_RSA_MODULUS_LEN, "the RSA records hold the longest modulus");
#endif

#undef QX_KEY_SIZES_FUNCTION

#endif /* QX_KEY_SIZES_H */
