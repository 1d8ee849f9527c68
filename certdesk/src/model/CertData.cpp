// CertData.cpp - decoding a certificate with OpenSSL.
#include "CertData.h"

#include <QDebug>

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "CertTime.h"

// Copies the parts of a DER certificate into plain Qt fields, so nothing owned by OpenSSL is
// needed after the constructor. CertData decodes step by step and returns at the first failure,
// with EntriesOf and PublicKeyOf doing the copying. The decoded flag is set last, so a record may
// already hold some fields and still not count as decoded; callers have to ask IsDecoded() first.
CertX509NameEntry::CertX509NameEntry(const char* v, int length, int t, const char* name)
    : value(v && length > 0 ? QByteArray(v, length) : QByteArray()), type(t)
{
    shortName = QByteArray(name ? name : "UNDEF").left(kMaxShortName);
    qDebug() << "CertX509NameEntry: " << value << "," << shortName;
}

namespace {

// Lets unique_ptr free the certificate on each early return of the constructor.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BNFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};

// Keeps the certificate's order and any repeated attributes. The pointers read here belong to the
// name, and each entry copies its bytes, so the result outlives the certificate.
QVector<CertX509NameEntry> EntriesOf(const X509_NAME* name)
{
    QVector<CertX509NameEntry> entries;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        const char* shortName = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
        entries.append(CertX509NameEntry(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                         ASN1_STRING_length(data), ASN1_STRING_type(data), shortName));
    }
    return entries;
}

QByteArray PublicKeyOf(X509* cert)
{
    // A get0 call lends the key: it belongs to the certificate and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    qInfo() << "GetTokenCertificate: X509_get_pubkey return " << static_cast<const void*>(key);
    if (key) {
        // The first call, with no buffer, only measures. The second writes and moves p past the
        // end, which is why p is separate from the array. If the lengths differ, the raw bit
        // string is used instead.
        const int length = i2d_PublicKey(key, nullptr);
        if (length > 0) {
            QByteArray bytes(length, '\0');
            auto* p = reinterpret_cast<unsigned char*>(bytes.data());
            if (i2d_PublicKey(key, &p) == length) return bytes;
        }
    }
    // A key OpenSSL cannot build: the bit string as it stands.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    if (!bits) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bits)), ASN1_STRING_length(bits));
}

}  // namespace

CertData::CertData(const unsigned char* bytes, unsigned long length)
{
    // A length of 65536 still passes and 65537 does not. The limit also keeps the casts to int and
    // long below in range.
    if (!bytes || length == 0 || length > kMaxDerLength) {
        qWarning() << "GetTokenCertificate: certificate of" << length << "bytes not decoded";
        return;
    }
    der = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char* p = bytes;
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    qInfo() << "GetTokenCertificate: d2i_X509 return " << static_cast<const void*>(cert.get());
    if (!cert) return;
    X509* x = cert.get();

    subjectEntries = EntriesOf(X509_get_subject_name(x));
    version = X509_get_version(x);
    qInfo() << "GetTokenCertificate: X509_get_version return " << version;

    bool okBefore = false, okAfter = false;
    notBefore = ASN1_GetTimeT(X509_get0_notBefore(x), &okBefore);
    notAfter = ASN1_GetTimeT(X509_get0_notAfter(x), &okAfter);
    qInfo() << "GetTokenCertificate: X509_get_notBefore return " << notBefore;
    qInfo() << "GetTokenCertificate: X509_get_notAfter return " << notAfter;
    // A validity time that cannot be converted ends the decoding, before the key, thumbprint,
    // issuer and serial number are filled.
    if (!okBefore || !okAfter) return;

    publicKey = PublicKeyOf(x);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (X509_digest(x, EVP_sha1(), digest, &digestLength) != 1) return;
    thumbprint = QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(digestLength));

    issuerEntries = EntriesOf(X509_get_issuer_name(x));

    std::unique_ptr<BIGNUM, BNFree> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr));
    if (!serial) return;
    // Sized by the number's magnitude: an encoded 00 9c becomes the single byte 9c, and a serial
    // number of zero gives an empty array.
    serialNumber = QByteArray(BN_num_bytes(serial.get()), '\0');
    BN_bn2bin(serial.get(), reinterpret_cast<unsigned char*>(serialNumber.data()));

    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, x);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char text[256] = {};
    // The final 1 asks for dotted numbers even where OpenSSL knows a name, such as
    // 1.2.840.113549.1.1.11. If this fails the text stays empty, yet the record still counts as
    // decoded.
    if (oid && OBJ_obj2txt(text, sizeof text, oid, 1) > 0) signatureAlgorithm = QString::fromLatin1(text);

    decoded = true;
}

QByteArray CertData::GetHexStrFromData(const unsigned char* data, int length)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray text;
    // Null data gives an empty text. The bytes 3a 0f give "3a 0f " with the last blank kept.
    for (int i = 0; data && i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
        text += ' ';
    }
    return text;
}
