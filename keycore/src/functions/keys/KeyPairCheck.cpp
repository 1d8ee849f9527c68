// KeyPairCheck.cpp - QXCheckKeyPairWithCert: a sample transaction signed with
// a container's key pair (an SM2 one, then an RSA one) and checked with that
// container's certificate. Success only when a signature verifies.
#include <memory>

#include "functions/keys/KeyPairCheck.h"

#include "SecureBuffer.h"
#include "core/KeyCoreGlobals.h"
#include "functions/containers/ContainerFunctions.h"
#include "functions/keys/KeyFrame.h"

using namespace keycore;

namespace {

// The sample transaction in the trade-text form, as Base64: UTF-8 (341 bytes)
// and GB 2312 (335 bytes); they differ only in the display words.
const char kSampleTradeUTF8[] =
    "fnx+VHJhZGVUeXBlPUtleVBhaXJDaGVja358fkFjY291bnQ9NjIyMjAyMDIwMDExMjIzMzQ0NX58flBheWVlPVF1aWxsVmVsYSBrZXkgcGFp"
    "ciBjaGVja358fkFtb3VudD0wLjAwfnx+Q3VycmVuY3k9Q05Zfnx+RGF0ZT0yMDI2MTIxN358flRpbWU9MTIwMDAwfnx+U2VyaWFsPVFYMDAw"
    "MDAwMDAwMDAwMDAwMDAwMDAwMDAxfnx+RGlzcGxheT3kuqTmmJPnoa7orqTmtYvor5V+fH5NZW1vPVNpZ25lZCBvbmx5IHRvIGNoZWNrIHRo"
    "YXQgdGhlIGtleSBwYWlyIG9mIGEgY29udGFpbmVyIG1hdGNoZXMgaXRzIGNlcnRpZmljYXRlOyBubyBwYXltZW50IGlzIG1hZGUgYW5kIG5v"
    "dGhpbmcgaXMgZGViaXRlZC4=";
const char kSampleTradeGB2312[] =
    "fnx+VHJhZGVUeXBlPUtleVBhaXJDaGVja358fkFjY291bnQ9NjIyMjAyMDIwMDExMjIzMzQ0NX58flBheWVlPVF1aWxsVmVsYSBrZXkgcGFp"
    "ciBjaGVja358fkFtb3VudD0wLjAwfnx+Q3VycmVuY3k9Q05Zfnx+RGF0ZT0yMDI2MTIxN358flRpbWU9MTIwMDAwfnx+U2VyaWFsPVFYMDAw"
    "MDAwMDAwMDAwMDAwMDAwMDAwMDAxfnx+RGlzcGxheT29u9LXyLfIz7LiytR+fH5NZW1vPVNpZ25lZCBvbmx5IHRvIGNoZWNrIHRoYXQgdGhl"
    "IGtleSBwYWlyIG9mIGEgY29udGFpbmVyIG1hdGNoZXMgaXRzIGNlcnRpZmljYXRlOyBubyBwYXltZW50IGlzIG1hZGUgYW5kIG5vdGhpbmcg"
    "aXMgZGViaXRlZC4=";

}  // namespace

const char* keycore::SampleTradeBase64(bool utf8) { return utf8 ? kSampleTradeUTF8 : kSampleTradeGB2312; }

namespace {

constexpr unsigned char kEncodingUTF8 = 2;
constexpr unsigned long kDataInvalid = 0x20;  // CKR_DATA_INVALID
constexpr unsigned long kMessageRoom = 1024, kSignatureRoom = 1024;

struct Candidate {
    bool present = false;
    unsigned long fid = 0;
    QXA_AsymAID alg = QXA_ASYM_SM2;
    unsigned int certFile = FILE_SIGN_CERT;
    unsigned long container = 0;
    QXA_HashAID hash = QXA_HASH_SM3;
};

struct Message {
    unsigned char bytes[kMessageRoom] = {0};
    int len = 0;
};

bool DecodeSample(long hDev, Message& m)
{
    unsigned char encoding = 0;
    const bool utf8 = QXGetAppFlags(hDev, APPFLG_TRADE_ENCODING, &encoding) == CKR_OK && encoding == kEncodingUTF8;
    m.len = sizeof m.bytes;
    return QXA_Base64_Decode &&
           QXA_Base64_Decode(SampleTradeBase64(utf8), m.bytes, &m.len) == 1 && m.len > 0 &&
           m.len <= static_cast<int>(sizeof m.bytes);
}

// Slot A: one SM2 pair (hash SM3); slot B: one RSA pair (hash SHA-1). A
// signature pair with its certificate replaces an earlier candidate; an
// exchange pair with its certificate only fills an empty slot.
void ChooseCandidates(long hDev, Candidate& a, Candidate& b)
{
    const unsigned long count =
        g_pConfig ? g_pConfig->dwContainerCount : SlotFromHandle(hDev)->Config.dwContainerCount;
    for (unsigned long i = 0; i < count; ++i) {
        _QXContainerInfo info;
        memset(&info, 0, sizeof info);
        QXGetContainerInfo(hDev, i, &info);
        const bool sign = info.bValid_SignPriKey && info.bValid_SignCert;
        const bool exch = !sign && info.bValid_ExchPriKey && info.bValid_ExchCert;
        if (!sign && !exch) continue;
        const unsigned int type = sign ? info.SignCertType : info.ExchCertType;
        Candidate& slot = type == QXA_ASYM_SM2 ? a : b;
        if (exch && slot.present) continue;
        slot.present = true;
        slot.fid = (sign ? info.FID_SignPriKey : info.FID_ExchPriKey) & 0xFF;
        slot.alg = static_cast<QXA_AsymAID>(type);
        slot.certFile = sign ? FILE_SIGN_CERT : FILE_EXCH_CERT;
        slot.container = i;
        slot.hash = &slot == &a ? QXA_HASH_SM3 : QXA_HASH_SHA1;
    }
}

enum class Outcome { Verified, Stop, Next, Skipped };

// Signs the message with one candidate and checks it with its certificate.
// A slot without a candidate, or whose hash the key does not confirm, is
// skipped: it does not hide the failure of a slot that was tried.
Outcome CheckCandidate(long hDev, const Candidate& c, Message& m, unsigned long& result)
{
    const unsigned long bit = 1UL << ((static_cast<unsigned long>(c.hash) - 1) % 64);
    if (!c.present || (SlotFromHandle(hDev)->dwTradeAlgMask & bit) == 0) return Outcome::Skipped;
    unsigned char signature[kSignatureRoom] = {0};
    unsigned long signatureLen = sizeof signature;
    const unsigned long signed_ = QXAsymSign(hDev, c.hash, c.alg, CERT_USAGE_ANY, c.fid, SIGN_INPUT_MESSAGE, m.bytes,
                                             static_cast<unsigned long>(m.len), signature, &signatureLen);
    if (signed_ == CKR_CANCEL || signed_ == KCR_KEY_TIMEOUT || signed_ == CKR_PIN_LOCKED) {
        result = signed_;
        return Outcome::Stop;
    }
    if (signed_ != CKR_OK) {
        result = signed_;
        return Outcome::Next;
    }
    unsigned long certLen = 0;
    result = QXReadFileFromContainer(hDev, c.container, c.certFile, nullptr, &certLen);
    if (result != CKR_OK) return Outcome::Next;
    std::unique_ptr<unsigned char[]> cert(new (std::nothrow) unsigned char[certLen + 1]());
    if (!cert) {
        result = CKR_GENERAL_ERROR;
        return Outcome::Stop;
    }
    result = QXReadFileFromContainer(hDev, c.container, c.certFile, cert.get(), &certLen);
    if (result != CKR_OK) return Outcome::Next;
    if (QXA_VerifyUseX509Cert &&
        QXA_VerifyUseX509Cert(cert.get(), static_cast<int>(certLen), m.bytes, m.len, signature,
                              static_cast<int>(signatureLen), c.hash) != 0) {
        result = CKR_OK;
        return Outcome::Verified;
    }
    // The certificate does not belong to this key pair: never a success.
    result = CKR_SIGNATURE_INVALID;
    return Outcome::Next;
}

unsigned long CheckKeyPairWithCert(long hDev)
{
    Message message;
    qx::ScopedWipe wipe(message.bytes, sizeof message.bytes);
    if (!DecodeSample(hDev, message)) return kDataInvalid;
    Candidate sm2, rsa;
    ChooseCandidates(hDev, sm2, rsa);
    unsigned long result = KCR_FILE_READ_FAILED;
    for (const Candidate* c : {&sm2, &rsa}) {
        const Outcome o = CheckCandidate(hDev, *c, message, result);
        if (o == Outcome::Verified || o == Outcome::Stop) return result;
    }
    return result;
}

}  // namespace

extern "C" unsigned long QXCheckKeyPairWithCert(long hDev)
{
    return Guarded([&]() -> unsigned long {
        CLock_KeyCoreAPI guard(hDev);
        LogA(KC_TAG, 0, 0, "Enter QXCheckKeyPairWithCert hDev=0x%x", X32(hDev));
        if (KeyCoreResult r = CheckTokenHandle(hDev)) return r;
        const unsigned long r = CheckKeyPairWithCert(hDev);
        LogA(KC_TAG, 0, 0, "Exit  QXCheckKeyPairWithCert hDev=0x%x,dwRet=0x%x", X32(hDev), X32(r));
        return r;
    });
}
