/* qx_pkcs11.h - PKCS#11 v2.20 types and values as the system uses them.
 *
 * The standard definitions come from p11-kit's pkcs11.h (compatibility
 * names: CK_ATTRIBUTE, pValue, ulValueLen, ...). Values that header lacks and
 * the vendor values of this system are added here, in one place. */
#ifndef QX_PKCS11_H
#define QX_PKCS11_H

#include <p11-kit/pkcs11.h>

/* PKCS#11 v2.20 names the same attribute both ways; p11-kit keeps one. */
#ifndef CKA_SUBPRIME_BITS
#define CKA_SUBPRIME_BITS CKA_SUB_PRIME_BITS
#endif

#endif /* QX_PKCS11_H */
