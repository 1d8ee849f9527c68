// DeviceKeys.cpp - QXGetKeyValue and the two diversification routines.
#include "commands/device/DeviceKeys.h"

#include <string.h>

#include <mutex>

#include "SecureBuffer.h"
#include "core/KeyCoreGlobals.h"
#include "core/KeyCoreLog.h"
#include "device/DeviceTable.h"
#include "keycore_api.h"
#include "qx_binding.h"

namespace {

// Derives 16-byte device keys from the ATR bytes kept in the slot record. QXGetKeyValue hands over
// to DeriveKey, which holds the device lock, looks the key type up in kChains and runs one of two
// generators for the listed number of steps, each step taking the previous result as its input.
// The generators mix their input with tables and constants that Constants() loads once per
// process, so nothing can be derived until libaux and the algorithm library are bound.
constexpr int kTable = 128;
constexpr int kConst = 16;
constexpr int kExpanded = 256;
constexpr int kKey = 16;
constexpr int kWork = 128;  // the ATR's work buffer

struct DerivationConstants {
    unsigned char alg0[kTable], alg1[kTable], c0[kConst], c1[kConst];
    bool loaded = false;
};

// Copies the setting only when its length is exactly size. For a 128-byte table the call offers
// 129 bytes and must report 128; a shorter or longer value returns false and leaves out untouched.
bool ReadSetting(const char* key, unsigned char* out, unsigned long size)
{
    unsigned long len = size + 1;  // room for the NUL libaux adds
    unsigned char buffer[kTable + 1];
    qx::ScopedWipe wipe(buffer, sizeof(buffer));
    if (AuxGetSetting(AUX_SECTION_DEVICE_KEY, key, buffer, &len) != AUX_R_OK || len != size) return false;
    memcpy(out, buffer, size);
    return true;
}

// The constants, read once from libaux; null when they cannot be had.
const DerivationConstants* Constants()
{
    static DerivationConstants constants;
    static std::once_flag once;
    // The lambda returning normally completes the flag even when a binding or a setting is
    // missing, so the outcome of the first call holds for the life of the process.
    std::call_once(once, [] {
        if (!keycore::Bound().aux || !BindAuxGetSetting()) return;
        // The chain stops at the first setting that fails, and loaded becomes true only after all
        // four are in place, so a partly filled set is never handed out.
        constants.loaded = ReadSetting(AUX_KEY_ALG0, constants.alg0, kTable) &&
                           ReadSetting(AUX_KEY_ALG1, constants.alg1, kTable) &&
                           ReadSetting(AUX_KEY_C0, constants.c0, kConst) &&
                           ReadSetting(AUX_KEY_C1, constants.c1, kConst);
    });
    return constants.loaded ? &constants : nullptr;
}

bool AlgorithmsReady() { return keycore::Bound().alg && Constants() != nullptr; }

// Works in place: data is both source and destination. The callers pass 256 bytes, a whole number
// of 8-byte DES blocks.
bool Encrypt(QXA_SymmMode mode, const unsigned char* key, const unsigned char* iv, unsigned char* data, int len)
{
    return QXA_Encrypt(QXA_SYMM_DES2, mode, key, kKey, 0, iv, data, len, data) != 0;
}

// P[i] = in[i mod n], then the key-schedule style exchanges.
void Shuffle(const unsigned char* in, int n, unsigned char* p)
{
    // n must not be zero, since it is the divisor; both generators have already required 8 to 64.
    for (int i = 0; i < kExpanded; ++i) p[i] = in[i % n];
    int j = 0;
    for (int i = 0; i < kExpanded; ++i) {
        // Both indexes stay within 0 to 255, and only swaps follow, so p keeps the same bytes in
        // another order. If p[0] is 5, the first round gives j = 5 and exchanges p[0] with p[5].
        j = (j + i + p[i]) % kExpanded;
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

short Expand(bool second, unsigned char* in, int n, unsigned char* x)
{
    if (!in || !x || n < 1 || !AlgorithmsReady()) return 0;
    const DerivationConstants* k = Constants();
    const unsigned char* alg = second ? k->alg1 : k->alg0;
    const unsigned char* c = second ? k->c1 : k->c0;
    for (int i = 0; i < kExpanded; ++i) {
        // Picks an input byte for each output position. With c[2] = 7, i = 2 and n = 16, the first
        // variant takes 3 * 7 % 16 = 5 and the second 7 * 2 % 16 = 14. The factors are never
        // negative, so pos stays below n.
        long pos = second ? (static_cast<long>(c[i % kConst]) * i) % n
                          : (static_cast<long>(i + 1) * c[i % kConst]) % n;
        x[i] = static_cast<unsigned char>(in[pos] ^ alg[i % kTable]);
    }
    unsigned char key[kKey], h[20];
    qx::ScopedWipe wipeKey(key, sizeof(key)), wipeH(h, sizeof(h));
    memset(h, 0, sizeof(h));
    for (int i = 0; i < kKey; ++i) key[i] = static_cast<unsigned char>(c[i] ^ alg[32 + i]);
    // The order is part of the result: the digest is taken over the ECB output and then serves as
    // the IV of the CBC pass over the same buffer. On failure x may hold intermediate data, so
    // callers must look at the return value.
    if (!Encrypt(QXA_MODE_ECB, key, nullptr, x, kExpanded)) return 0;
    if (!QXA_Hash(second ? QXA_HASH_MD5 : QXA_HASH_MD4, x, kExpanded, h)) return 0;
    if (!Encrypt(QXA_MODE_CBC, key, h, x, kExpanded)) return 0;
    return 1;
}

}  // namespace

short ExpandDATA0(unsigned char* in, int len, unsigned char* out) { return Expand(false, in, len, out); }
short ExpandDATA1(unsigned char* in, int len, unsigned char* out) { return Expand(true, in, len, out); }

short MKGenerateAlg0(unsigned char* out, unsigned char* in, int n)
{
    if (!in || !out || n > 64 || n < 8 || !AlgorithmsReady()) return 0;
    const DerivationConstants* k = Constants();
    unsigned char p[kExpanded], x[kExpanded], d[kWork], k1[kKey], e[kKey], k2[kKey];
    qx::ScopedWipe w1(p, sizeof(p)), w2(x, sizeof(x)), w3(d, sizeof(d)), w4(k1, sizeof(k1)), w5(e, sizeof(e)),
        w6(k2, sizeof(k2));
    Shuffle(in, n, p);
    // The highest index is 3 * 15 + 5 = 50, inside the 128-byte table.
    for (int i = 0; i < kKey; ++i) k1[i] = k->alg0[3 * i + 5];
    memset(e, 0, sizeof(e));
    QXA_Encrypt(QXA_SYMM_DES2, QXA_MODE_ECB, k1, kKey, 0, nullptr, p + 16, kKey, e);
    memset(d, 0, sizeof(d));
    memcpy(d, in, static_cast<size_t>(n));
    // The mask goes into the copy d, which leaves the caller's input unchanged. Only the first 16
    // bytes are masked, or fewer when n is smaller.
    for (int i = 0; i < kKey && i < n; ++i) d[i] ^= e[i];
    if (!ExpandDATA0(d, n, x)) return 0;
    if (!QXA_Hash(QXA_HASH_MD5, p, kExpanded, k2)) return 0;
    if (!Encrypt(QXA_MODE_CBC, k2, k->alg0 + 32, x, kExpanded)) return 0;
    // Takes bytes 224 to 239 of 256. CBC chaining makes them depend on every block before them.
    memcpy(out, x + 224, kKey);
    return 1;
}

short MKGenerateAlg1(unsigned char* out, unsigned char* in, int n)
{
    if (!in || !out || n > 64 || n < 8 || !AlgorithmsReady()) return 0;
    const DerivationConstants* k = Constants();
    unsigned char p[kExpanded], x[kExpanded], h[20];
    qx::ScopedWipe w1(p, sizeof(p)), w2(x, sizeof(x)), w3(h, sizeof(h));
    if (!ExpandDATA1(in, n, x)) return 0;
    Shuffle(in, n, p);
    if (!QXA_Hash(QXA_HASH_SHA1, p, kExpanded, h)) return 0;
    // SHA-1 gives 20 bytes, of which Encrypt uses the first 16 as the key.
    if (!Encrypt(QXA_MODE_CBC, h, k->alg1 + 46, x, kExpanded)) return 0;
    memcpy(out, x + 224, kKey);
    return 1;
}

namespace {

struct Chain {
    unsigned long type;
    bool second;  // MKGenerateAlg1 instead of MKGenerateAlg0
    int steps;
};
// Rows with the same generator extend one another: type 7 is the type 1 key put through
// MKGenerateAlg0 once more. Rows with the same generator and step count, such as 14 and 18, give
// the same key.
constexpr Chain kChains[] = {
    {1, false, 1}, {2, true, 1}, {7, false, 2}, {11, false, 3}, {12, false, 4},
    {13, false, 5}, {14, true, 2}, {18, true, 2}, {4, true, 3}, {15, true, 3},
};

unsigned long DeriveKey(long hDev, unsigned long type, unsigned char* pbKey, unsigned long* pulKeyLen)
{
    keycore::CDeviceLock lock(hDev);
    if (lock.Check(CKR_ARGUMENTS_BAD) != CKR_OK || !pulKeyLen) return CKR_ARGUMENTS_BAD;
    // The length query is answered before the type is looked up and reports 128, although a
    // derived key has 16 bytes.
    if (!pbKey) {
        *pulKeyLen = kWork;
        return CKR_OK;
    }
    const Chain* chain = nullptr;
    for (const Chain& c : kChains)
        if (c.type == type) chain = &c;
    if (!chain) return CKR_ARGUMENTS_BAD;

    _SlotInfo* slot = lock.record();
    unsigned char work[kWork], key[kKey], next[kKey];
    qx::ScopedWipe w1(work, sizeof(work)), w2(key, sizeof(key)), w3(next, sizeof(next));
    memset(work, 0, sizeof(work));
    unsigned long atrLen = slot->dwATRLen < sizeof(slot->bATR) ? slot->dwATRLen : sizeof(slot->bATR);
    memcpy(work, slot->bATR, atrLen);

    unsigned char* input = work;
    int inputLen = static_cast<int>(atrLen);
    for (int step = 0; step < chain->steps; ++step) {
        // The generators refuse an input outside 8 to 64 bytes, so a slot with no ATR or a very
        // short one ends here in CKR_GENERAL_ERROR.
        short ok = chain->second ? MKGenerateAlg1(next, input, inputLen) : MKGenerateAlg0(next, input, inputLen);
        // A refused or failed step must not pass for a key.
        if (!ok) return CKR_GENERAL_ERROR;
        // next is separate from key because from the second step on input points at key. pbKey is
        // written only after the last step, so a failed chain leaves it untouched.
        memcpy(key, next, kKey);
        input = key;
        inputLen = kKey;
    }
    memcpy(pbKey, key, kKey);
    *pulKeyLen = kKey;
    return CKR_OK;
}

}  // namespace

extern "C" unsigned long QXGetKeyValue(long hDev, unsigned long dwKeyType, unsigned char* pbKey,
                                       unsigned long* pulKeyLen)
{
    return keycore::Guarded([&] { return DeriveKey(hDev, dwKeyType, pbKey, pulKeyLen); });
}
