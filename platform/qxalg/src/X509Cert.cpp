// X.509 decoding and verification over OpenSSL, in the library's own context.
#include "X509Cert.h"

#include "CryptoContext.h"
#include "Digest.h"
#include "Ossl.h"
#include "Rsa.h"
#include "Sm2.h"
#include "qxa_ids.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

namespace qxalg {

namespace {

// Decodes a DER certificate into the fields the library stores, and checks signatures with the
// public key inside a certificate. Both entry points parse the input afresh into an owned X509
// object bound to the library's own context, and the names, serial number and key they read are
// borrowed from that object, so it must outlive them. RSA signatures are handed to the RSA module,
// while SM2 ones are checked here by building the digest from the signer's Z value and the data.
// Keys of other types decode with algorithm 0 and fail verification.
X509Ptr parse(const unsigned char* der, std::size_t len) {
    if (der == nullptr || len == 0 || len > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    X509* cert = X509_new_ex(CryptoContext::instance().libctx(), nullptr);
    if (cert == nullptr) return nullptr;
    const unsigned char* p = der;
    if (d2i_X509(&cert, &p, static_cast<long>(len)) == nullptr) {
        // d2i_X509 frees the object it was given when it fails.
        return nullptr;
    }
    return X509Ptr(cert);
}

// Encodes twice: the first call, with no buffer, returns the length, and the second fills the
// buffer. The encoder moves p forward, so a separate pointer is passed. An absent value gives
// empty output and success.
template <class T, int (*Encode)(const T*, unsigned char**)>
bool encodeDer(const T* value, Bytes& out) {
    out.clear();
    if (value == nullptr) return true;
    int n = Encode(value, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    return Encode(value, &p) == n;
}

int encodeName(const X509_NAME* name, unsigned char** out) { return i2d_X509_NAME(name, out); }
int encodeInteger(const ASN1_INTEGER* value, unsigned char** out) { return i2d_ASN1_INTEGER(value, out); }

bool commonName(const X509_NAME* name, Bytes& out) {
    out.clear();
    if (name == nullptr) return true;
    // Starting from -1 finds the first common name; later ones are ignored. A name without one
    // leaves the label empty and still succeeds.
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return true;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // Converts whichever ASN.1 string type the entry uses. OpenSSL allocates the buffer, so it
    // must be freed after the copy.
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n < 0) return false;
    out.assign(utf8, utf8 + n);
    OPENSSL_free(utf8);
    return true;
}

// An SM2 key can appear either as its own type or as a generic EC key on the SM2 curve, so both
// forms are tested.
bool isSm2Key(const EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "SM2")) return true;
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {0};
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
    return OBJ_txt2nid(group) == NID_sm2 || std::strcmp(group, "SM2") == 0;
}

unsigned long keyAlgorithm(const EVP_PKEY* key) {
    if (key == nullptr) return 0;
    if (EVP_PKEY_is_a(key, "RSA")) {
        switch (EVP_PKEY_get_bits(key)) {
            case 1024: return QXA_ASYM_RSA1024;
            case 2048: return QXA_ASYM_RSA2048;
            case 4096: return QXA_ASYM_RSA4096;
            // Other sizes, such as 3072 bits, have no identifier and report 0.
            default: return 0;
        }
    }
    return isSm2Key(key) ? QXA_ASYM_SM2 : 0;
}

}  // namespace

// Fields are filled one after another, so on failure out may hold a mix of new and earlier values.
bool decodeCertificate(const unsigned char* der, std::size_t len, CertificateFields& out) {
    X509Ptr cert = parse(der, len);
    if (!cert) return false;
    if (!commonName(X509_get_subject_name(cert.get()), out.label)) return false;
    if (!encodeDer<ASN1_INTEGER, encodeInteger>(X509_get0_serialNumber(cert.get()), out.serial)) return false;
    if (!encodeDer<X509_NAME, encodeName>(X509_get_subject_name(cert.get()), out.subject)) return false;
    if (!encodeDer<X509_NAME, encodeName>(X509_get_issuer_name(cert.get()), out.issuer)) return false;

    out.identifier.clear();
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
    if (ski != nullptr && ASN1_STRING_length(ski) > 0) {
        out.identifier.assign(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski));
    } else {
        // Without a subject key identifier, the SHA-1 of the public key bits stands in for it.
        // Only the bit string's contents are hashed, not its tag, length or unused-bits count.
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert.get());
        if (bits != nullptr) {
            out.identifier.resize(20);
            if (!hashOnce(QXA_HASH_SHA1, ASN1_STRING_get0_data(bits), static_cast<std::size_t>(ASN1_STRING_length(bits)),
                          out.identifier.data())) {
                return false;
            }
        }
    }
    // A key that OpenSSL cannot decode gives 0 here and does not fail the certificate.
    out.keyAlg = keyAlgorithm(X509_get0_pubkey(cert.get()));
    return true;
}

bool verifyWithCertificate(const unsigned char* der, std::size_t len, const unsigned char* data, std::size_t dataLen,
                           const unsigned char* sig, std::size_t sigLen, int hashId) {
    // The lengths are narrowed to int for rsaVerify further down.
    if (data == nullptr || sig == nullptr || dataLen > 0x7FFFFFFF || sigLen > 0x7FFFFFFF) return false;
    X509Ptr cert = parse(der, len);
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr) return false;

    if (EVP_PKEY_is_a(key, "RSA")) {
        RsaKey rsa;
        // The certificate owns this key and rsa.pkey will release it too, so an extra reference is
        // taken first. Without it the key would be freed twice.
        if (EVP_PKEY_up_ref(key) != 1) return false;
        rsa.pkey.reset(key);
        // In bytes: 256 for a 2048-bit key.
        rsa.modulusLen = EVP_PKEY_get_size(key);
        if (rsa.modulusLen < kRsaMinModulusLen || rsa.modulusLen > kRsaMaxModulusLen) return false;
        return rsaVerify(rsa, hashId, data, static_cast<int>(dataLen), 1, sig, static_cast<int>(sigLen));
    }
    if (isSm2Key(key)) {
        // The signature must be the raw 64 bytes r || s, not a DER sequence, and SM3 is the only
        // digest accepted.
        if (hashId != QXA_HASH_SM3 || sigLen != 64) return false;
        unsigned char point[65];
        std::size_t pointLen = 0;
        // Expects the uncompressed form: 0x04, then 32 bytes of X and 32 of Y. X therefore starts
        // at offset 1 and Y at 33.
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen) != 1 ||
            pointLen != 65 || point[0] != 0x04) {
            return false;
        }
        const Sm2Curve& curve = Sm2Curve::recommended();
        unsigned char z[32], e[32];
        if (!curve.userHash(kSm2DefaultUserId, sizeof kSm2DefaultUserId, point + 1, point + 33, z)) return false;
        std::unique_ptr<HashContext> sm3 = newHashContext(QXA_HASH_SM3);
        // The signed digest is SM3(Z || data), so Z must go in before the data; the reverse order
        // would reject valid signatures.
        if (!sm3 || !sm3->update(z, 32) || !sm3->update(data, dataLen) || !sm3->final(e)) return false;
        return sm2Verify(curve, point + 1, e, sig);
    }
    return false;
}

}  // namespace qxalg
