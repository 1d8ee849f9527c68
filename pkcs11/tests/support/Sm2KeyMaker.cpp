// Sm2KeyMaker.cpp - SM2 key pairs on a virtual key through the token manager,
// and OpenSSL's side of SM2 for the tests.
#include "Sm2KeyMaker.h"

#include <dlfcn.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

#include "keycore_api.h"
#include "keycore_container_api.h"
#include "keycore_key_api.h"
#include "qx_app_files.h"

namespace p11_test {

namespace {

// Makes SM2 key pairs on a device through functions looked up by name in the token manager's
// library, and does SM2 in software with OpenSSL as the counterpart. The constructor opens
// library, context and device and keeps a failure in m_error, which Make checks before it touches
// the device. Callers see fixed-width raw values, 32 bytes per coordinate, r, s or C3, while
// OpenSSL reads and writes DER, so signatures and ciphertexts pass through a pair of converters
// each way. Points travel as X || Y, and FromParams puts back the 0x04 marker OpenSSL expects.
constexpr size_t kCoordinate = 32;
// SM2 hashes the user identity in ahead of the message, so signer and verifier must use the same
// one or a good signature fails.
const char kDefaultId[] = "1234567812345678";

// A null library gives a null function, so a failed dlopen shows up in the callers' null checks
// and the destructor needs no case of its own.
template <class F>
F* Bound(void* library, const char* name)
{
    return library ? reinterpret_cast<F*>(dlsym(library, name)) : nullptr;
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Builds a key from raw parts: with a null scalar only the public half, otherwise a pair. The
// result is null when OpenSSL refuses the values, for example a point off the curve.
Pkey FromParams(const Bytes* scalar, const Bytes& point)
{
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The vector is filled with 0x04, the mark of an uncompressed point, and all but its first
    // byte is then overwritten: 64 bytes of X || Y become 65.
    Bytes encoded(point.size() + 1, 0x04);
    std::memcpy(encoded.data() + 1, point.data(), point.size());
    Bn d(scalar ? BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr) : nullptr);
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size());
    // The builder keeps only a pointer to the number, so d has to outlive OSSL_PARAM_BLD_to_param.
    if (d) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
        EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

// r || s of a DER ECDSA-Sig-Value and back.
Bytes RawSignature(const Bytes& der)
{
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes raw;
    if (!sig) return raw;
    raw.resize(2 * kCoordinate);
    // DER drops leading zeros, so each number is padded on the left to 32 bytes; a 31-byte r would
    // otherwise shift s out of its place.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), kCoordinate);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + kCoordinate, kCoordinate);
    ECDSA_SIG_free(sig);
    return raw;
}

// Takes exactly 64 bytes; any other length gives an empty result, which VerifySm2 treats as a
// failed check.
Bytes DerSignature(const Bytes& raw)
{
    Bytes der;
    if (raw.size() != 2 * kCoordinate) return der;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes over both numbers, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), kCoordinate, nullptr),
                   BN_bin2bn(raw.data() + kCoordinate, kCoordinate, nullptr));
    // The first call only measures. The second advances the pointer it is given, hence the
    // separate p.
    const int len = i2d_ECDSA_SIG(sig, nullptr);
    if (len > 0) {
        der.resize(static_cast<size_t>(len));
        unsigned char* p = der.data();
        i2d_ECDSA_SIG(sig, &p);
    }
    ECDSA_SIG_free(sig);
    return der;
}

// Prepares an SM3 digest context for signing or verifying, or returns null with everything freed.
// The identity is set on the key context before the init call, because it goes into the digest
// ahead of any message data.
EVP_MD_CTX* Sm3Context(EVP_PKEY* key, bool sign)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx, kDefaultId, sizeof kDefaultId - 1) != 1) {
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
        return nullptr;
    }
    // Attached before the init call so that it uses this context with its identity instead of
    // creating one without it.
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const int ok = sign ? EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key)
                        : EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key);
    if (ok != 1) {
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
        return nullptr;
    }
    return md;  // the caller frees the key context too: the digest context does not own it
}

// OpenSSL's SM2 ciphertext is DER: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
Bytes RawCipher(const Bytes& der)
{
    const unsigned char* p = der.data();
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    Bytes raw;
    if (!seq || sk_ASN1_TYPE_num(seq) != 4) {
        sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
        return raw;
    }
    raw.resize(2 * kCoordinate);
    for (int i = 0; i < 2; ++i) {
        Bn v(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr));
        BN_bn2binpad(v.get(), raw.data() + i * kCoordinate, kCoordinate);
    }
    // Element 2 is C3 and element 3 is C2, so appending them in turn gives C1 || C3 || C2, with C1
    // as bare X || Y.
    for (int i = 2; i < 4; ++i) {
        const ASN1_OCTET_STRING* s = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
        raw.insert(raw.end(), s->data, s->data + s->length);
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return raw;
}

// The reverse of RawCipher. C1 and C3 take 96 bytes and C2 needs at least one more, so 96 bytes or
// fewer give an empty result. A 101-byte input splits into X at 0, Y at 32, C3 at 64 and a 5-byte
// C2 at 96.
Bytes DerCipher(const Bytes& raw)
{
    Bytes der;
    if (raw.size() <= 3 * kCoordinate) return der;
    ASN1_SEQUENCE_ANY* seq = sk_ASN1_TYPE_new_null();
    for (int i = 0; i < 2; ++i) {
        Bn v(BN_bin2bn(raw.data() + i * kCoordinate, kCoordinate, nullptr));
        ASN1_TYPE* t = ASN1_TYPE_new();
        // The ASN1_TYPE owns the new integer, which is a copy, so v can free its number at the end
        // of each pass.
        ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(v.get(), nullptr));
        sk_ASN1_TYPE_push(seq, t);
    }
    const size_t parts[2][2] = {{2 * kCoordinate, kCoordinate}, {3 * kCoordinate, raw.size() - 3 * kCoordinate}};
    for (const auto& part : parts) {
        ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(s, raw.data() + part[0], static_cast<int>(part[1]));
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
        sk_ASN1_TYPE_push(seq, t);
    }
    // With a null out pointer the encoder allocates the buffer itself, which is why it is released
    // with OPENSSL_free.
    unsigned char* out = nullptr;
    const int len = i2d_ASN1_SEQUENCE_ANY(seq, &out);
    if (len > 0) der.assign(out, out + len);
    OPENSSL_free(out);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return der;
}

}  // namespace

// Does not throw on a device error: it stops at the first failing step and describes it in
// m_error. Handles obtained up to then stay in the members for the destructor to release.
Sm2KeyMaker::Sm2KeyMaker(const std::string& reader, const std::string& userPin, const std::string& libDir)
{
    const std::string path = (libDir.empty() ? std::string(QX_LIB_DIR) : libDir) + "/" KEYCORE_LIBRARY_FILE;
    m_library = dlopen(path.c_str(), RTLD_NOW);
    auto establish = Bound<FN_NDEstablishContext>(m_library, "NDEstablishContext");
    auto openByName = Bound<FN_NDOpenByName>(m_library, "NDOpenByName");
    auto list = Bound<FN_NDGetSlotList>(m_library, "NDGetSlotList");
    auto open = Bound<FN_NDOpen>(m_library, "NDOpen");
    auto auth = Bound<FN_QXExternAuth>(m_library, "QXExternAuth");
    auto verify = Bound<FN_QXVerifyPIN>(m_library, "QXVerifyPIN");
    if (!establish || !openByName || !list || !open || !auth || !verify) {
        m_error = path + " cannot be bound";
        return;
    }
    Bytes pin(userPin.begin(), userPin.end());
    unsigned long remain = 0, token = 0, count = 0;
    if (establish(&m_context) != 0) {
        m_error = "no device context";
        return;
    }
    const bool opened = reader.empty() ? list(m_context, 1, &token, &count) == 0 && count > 0 &&
                                             open(m_context, token, &m_dev) == 0
                                       : openByName(m_context, reader.c_str(), &m_dev) == 0;
    // The application is selected before the PIN is checked, and a failed step skips those after
    // it.
    if (!opened)
        m_error = "the key cannot be opened";
    else if (auth(m_dev, QX_DEFAULT_APP_FID) != 0)
        m_error = "the application cannot be selected";
    else if (verify(m_dev, ROLE_USER, pin.data(), pin.size(), &remain, 0) != 0)
        m_error = "the user PIN is refused";
}

// Device, then context, then library: the two release functions live in the library, so it must be
// closed last.
Sm2KeyMaker::~Sm2KeyMaker()
{
    if (auto close = Bound<FN_NDClose>(m_library, "NDClose"); close && m_dev) close(m_dev);
    if (auto release = Bound<FN_NDReleaseContext>(m_library, "NDReleaseContext"); release && m_context)
        release(m_context);
    if (m_library) dlclose(m_library);
}

// Creates the container, generates the pair into a free key file, binds that file to the container
// and stores a certificate of the public key there. The usage chosen by signature has to match in
// generation, binding and certificate file type. The error pointer must not be null, and it is
// written only on failure.
Pkey Sm2KeyMaker::Make(const std::string& container, bool signature, std::string* error)
{
    auto fail = [error](const std::string& what) {
        *error = what;
        return Pkey();
    };
    if (!m_error.empty()) return fail(m_error);
    auto newContainer = Bound<FN_QXNewContainer>(m_library, "QXNewContainer");
    auto freeFid = Bound<FN_QXGetFreePriKeyFID>(m_library, "QXGetFreePriKeyFID");
    auto generate = Bound<FN_QXAsymGenerateKeyPair>(m_library, "QXAsymGenerateKeyPair");
    auto bind = Bound<FN_QXBindPriKeyToContainer>(m_library, "QXBindPriKeyToContainer");
    auto write = Bound<FN_QXWriteFileToContainer>(m_library, "QXWriteFileToContainer");
    if (!newContainer || !freeFid || !generate || !bind || !write) return fail("libkeycore.so cannot be bound");
    unsigned long index = 0;
    unsigned char fid = 0;
    const UsageOfKeyPair usage = signature ? KEY_USAGE_SIGNATURE : KEY_USAGE_EXCHANGE;
    if (newContainer(m_dev, container.c_str(), 1, &index) != 0) return fail("no container " + container);
    if (freeFid(m_dev, &fid) != 0) return fail("no free key file");
    Bytes file(256);
    // Goes in as the room in the buffer and comes back as the length of the public key written.
    unsigned long len = file.size();
    if (unsigned long rv = generate(m_dev, QXA_ASYM_SM2, usage, fid, file.data(), &len, 0))
        return fail("generation answered " + std::to_string(rv));
    if (len != 68) return fail("a public-key file of " + std::to_string(len) + " bytes");
    if (bind(m_dev, index, fid, usage, QXA_ASYM_SM2) != 0) return fail("binding refused");
    // Each 32-byte coordinate follows two other bytes: X is at 2 to 33 and Y at 36 to 67, which
    // makes up the 68 bytes checked above.
    Bytes point(file.begin() + 2, file.begin() + 34);
    point.insert(point.end(), file.begin() + 36, file.begin() + 68);
    Pkey key = Sm2PublicKey(point);
    if (!key) return fail("the key's point is not on the curve");
    // The key object here holds only the public half and cannot sign its own certificate, so a
    // throwaway RSA key signs it.
    Pkey signer = MakeRsaKey(1024);
    Bytes certificate = MakeCertificate(key.get(), signer.get(), container);
    if (certificate.empty()) return fail("no certificate");
    if (write(m_dev, index, signature ? FILE_SIGN_CERT : FILE_EXCH_CERT, certificate.data(), certificate.size()) != 0)
        return fail("the certificate cannot be written");
    return key;
}

Pkey Sm2PublicKey(const Bytes& point)
{
    return point.size() == 2 * kCoordinate ? FromParams(nullptr, point) : Pkey();
}

// Computes the public point as the scalar times the curve's generator, then hands both to
// FromParams without the leading 0x04. Any failure on the way gives null.
Pkey Sm2PrivateKey(const Bytes& scalar)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* pub = EC_POINT_new(group);
    Bn d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    Bytes encoded(65);
    Pkey key;
    if (EC_POINT_mul(group, pub, d.get(), nullptr, nullptr, nullptr) == 1 &&
        EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(), nullptr) == 65)
        key = FromParams(&scalar, Bytes(encoded.begin() + 1, encoded.end()));
    EC_POINT_free(pub);
    EC_GROUP_free(group);
    return key;
}

// Accepts only the 65-byte uncompressed form and drops its marker; otherwise the result is empty.
Bytes Sm2Point(EVP_PKEY* key)
{
    Bytes encoded(65);
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size(), &len) != 1 ||
        len != 65)
        return Bytes();
    return Bytes(encoded.begin() + 1, encoded.end());
}

Pkey MakeSm2Key()
{
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

bool VerifySm2(EVP_PKEY* key, const Bytes& message, const Bytes& signature)
{
    const Bytes der = DerSignature(signature);
    EVP_MD_CTX* md = Sm3Context(key, false);
    if (!md || der.empty()) {
        EVP_MD_CTX_free(md);
        return false;
    }
    // Fetched before the digest context is freed, since it can only be reached through md and has
    // to be freed separately.
    EVP_PKEY_CTX* pctx = EVP_MD_CTX_get_pkey_ctx(md);
    const bool ok = EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

Bytes SignSm2(EVP_PKEY* key, const Bytes& message)
{
    EVP_MD_CTX* md = Sm3Context(key, true);
    // Ample room: two DER integers of at most 33 bytes with their headers come to 72.
    Bytes der(128);
    size_t len = der.size();
    Bytes raw;
    if (md && EVP_DigestSign(md, der.data(), &len, message.data(), message.size()) == 1) {
        der.resize(len);
        raw = RawSignature(der);
    }
    if (md) EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(md));
    EVP_MD_CTX_free(md);
    return raw;
}

Bytes EncryptSm2(EVP_PKEY* key, const Bytes& plain)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // The extra 256 bytes hold C1, C3 and the DER headers around the ciphertext.
    Bytes der(plain.size() + 256);
    size_t len = der.size();
    Bytes raw;
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_encrypt(ctx, der.data(), &len, plain.data(), plain.size()) == 1) {
        der.resize(len);
        raw = RawCipher(der);
    }
    EVP_PKEY_CTX_free(ctx);
    return raw;
}

Bytes DecryptSm2(EVP_PKEY* key, const Bytes& cipher)
{
    const Bytes der = DerCipher(cipher);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // The raw ciphertext is 96 bytes longer than its plaintext, so its size is always enough room.
    Bytes plain(cipher.size());
    size_t len = plain.size();
    Bytes out;
    if (ctx && !der.empty() && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, plain.data(), &len, der.data(), der.size()) == 1)
        out.assign(plain.begin(), plain.begin() + static_cast<long>(len));
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes Sm3(const Bytes& data)
{
    Bytes digest(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sm3(), nullptr);
    return digest;
}

}  // namespace p11_test
