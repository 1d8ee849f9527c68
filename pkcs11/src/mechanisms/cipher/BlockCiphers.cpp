// BlockCiphers.cpp - one engine for the twelve block-cipher mechanisms,
// told by cipher (key handling, block size) and mode (ECB, CBC, CBC with
// padding); the named bodies are thin instances of it.
#include "mechanisms/cipher/BlockCiphers.h"

#include <string.h>

#include <new>

#include "SecureBuffer.h"
#include "attr/AttributesMap.h"
#include "binding/Algorithms.h"
#include "common/SharedRoutines.h"
#include "mechanisms/OutputRoom.h"
#include "objects/P11Object.h"
#include "sessions/Session.h"
#include "token/ObjectManager.h"

namespace p11 {

namespace {

// Encrypts and decrypts with DES, triple DES, AES and SM4 in ECB, CBC and padded CBC, either in
// one call or piece by piece. Each template instance fixes cipher, mode and direction, reads the
// key value afresh from the session's object and passes whole blocks to the algorithm library.
// Multi-part calls share two pieces of state in the operation's context: the work buffer holds
// input not yet processed, and the parameter holds the CBC chaining value, which Update moves
// forward. Final then settles what is still held, adding or checking the padding where the mode
// has one. The work buffer must already have room for a block and its count before Update or Final
// runs.
enum class Cipher { Des, Des3, Aes, Sms4 };
enum class Mode { Ecb, Cbc, CbcPad };

// Sizes the local buffer in Final, so a cipher with a larger block must raise this as well as
// BlockOf.
constexpr CK_ULONG kMaxBlock = 16;

constexpr CK_ULONG BlockOf(Cipher c)
{
    return c == Cipher::Des || c == Cipher::Des3 ? 8 : 16;
}

// The key value of the operation's key as the library takes it.
struct CipherKey {
    qx::SecureBytes value;
    unsigned alg = 0;
};

// Looks the key up by the handle in the context on each call, so an object that has gone since the
// start is reported here. The length of the value is checked against the cipher, and alg is the
// library's identifier for that pairing.
CK_RV ReadKey(CSession& session, const EncrDecrContext& ctx, Cipher cipher, CipherKey* key)
{
    std::shared_ptr<CP11Object> object = SessionObject(session, ctx.hKey);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    const CAttrCopy value = object->attributes.GetAttr(CKA_VALUE);
    if (!value || !value->pValue) return CKR_FUNCTION_FAILED;
    const CK_BYTE* bytes = static_cast<const CK_BYTE*>(value->pValue);
    try {
        key->value.assign(bytes, bytes + value->ulValueLen);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    // Taken before any extension below, so the checks see the length as the object stores it: 16
    // for a two-key triple DES value, not 24.
    const CK_ULONG len = key->value.size();
    switch (cipher) {
    case Cipher::Des:
        key->alg = QXA_SYMM_DES;
        return len == 8 ? CKR_OK : CKR_FUNCTION_FAILED;
    case Cipher::Des3: {
        const CK_KEY_TYPE type = object->attributes.GetAttr_Val<CK_ULONG>(CKA_KEY_TYPE);
        key->alg = QXA_SYMM_DES3;
        if (type == CKK_DES2 && len == 16) {
            // Two keys run as three with the third equal to the first.
            CK_BYTE first[8];
            // The first 8 bytes go through a local copy because insert may move the vector's
            // storage, which would leave a source pointer into that same vector dangling. The
            // result is K1, K2, K1, 24 bytes in all.
            qx::ScopedWipe wipe(first, sizeof first);
            memcpy(first, key->value.data(), sizeof first);
            try {
                key->value.insert(key->value.end(), first, first + sizeof first);
            } catch (const std::bad_alloc&) {
                return CKR_HOST_MEMORY;
            }
            return CKR_OK;
        }
        return type == CKK_DES3 && len == 24 ? CKR_OK : CKR_FUNCTION_FAILED;
    }
    case Cipher::Aes:
        // AES takes its variant from the length alone: 16, 24 or 32 bytes. 0 marks any other
        // length and becomes a failure on the next line.
        key->alg = len == 16 ? QXA_SYMM_AES128 : len == 24 ? QXA_SYMM_AES192 : len == 32 ? QXA_SYMM_AES256 : 0;
        return key->alg ? CKR_OK : CKR_FUNCTION_FAILED;
    case Cipher::Sms4:
        key->alg = QXA_SYMM_SM4;
        return len == 16 ? CKR_OK : CKR_FUNCTION_FAILED;
    }
    return CKR_FUNCTION_FAILED;
}

// The held bytes of an operation: the front of the work buffer, with their
// count in its last 8 bytes.
class HeldBlock {
public:
    explicit HeldBlock(EncrDecrContext& ctx) : m_work(ctx.work) {}
    // The size test must come first, since Count reads the last 8 bytes and would reach before the
    // buffer if it were shorter. Requiring block + 8 bytes also keeps the held data and the count
    // from overlapping: for AES that is at least 24 bytes.
    bool Valid(CK_ULONG block) const { return m_work.size() >= block + sizeof(uint64_t) && Count() <= block; }
    CK_ULONG Count() const
    {
        uint64_t n = 0;
        memcpy(&n, m_work.data() + m_work.size() - sizeof n, sizeof n);
        return static_cast<CK_ULONG>(n);
    }
    CK_BYTE* Data() { return m_work.data(); }
    void Set(const CK_BYTE* bytes, CK_ULONG n)
    {
        if (n) memmove(m_work.data(), bytes, n);
        SetCount(n);
    }
    // Does no bounds check of its own; the caller must make sure that the held count plus n stays
    // within a block, as Update does before calling it.
    void Append(const CK_BYTE* bytes, CK_ULONG n)
    {
        const CK_ULONG held = Count();
        if (n) memcpy(m_work.data() + held, bytes, n);
        SetCount(held + n);
    }

private:
    void SetCount(CK_ULONG n)
    {
        const uint64_t v = n;
        memcpy(m_work.data() + m_work.size() - sizeof v, &v, sizeof v);
    }
    qx::SecureBytes& m_work;
};

// Padded CBC runs as plain CBC here, because the padding is added before this call and checked
// after it by Body. The input must be whole blocks, and iv is null for ECB.
bool Run(bool encrypt, const CipherKey& key, Mode mode, const CK_BYTE* iv, const CK_BYTE* in, CK_ULONG len,
         CK_BYTE* out)
{
    const unsigned m = mode == Mode::Ecb ? QXA_MODE_ECB : QXA_MODE_CBC;
    return encrypt ? alg::SymmEncrypt(key.alg, m, key.value.data(), key.value.size(), iv, in, len, out)
                   : alg::SymmDecrypt(key.alg, m, key.value.data(), key.value.size(), iv, in, len, out);
}

// The chaining value of a CBC operation (the operation's copy of the IV).
CK_RV ChainOf(EncrDecrContext& ctx, Mode mode, CK_ULONG block, CK_BYTE** iv)
{
    *iv = nullptr;
    if (mode == Mode::Ecb) return CKR_OK;
    // The parameter serves directly as the chaining value, so its size must match the block: 8
    // bytes for DES and triple DES, 16 for AES and SM4. The pointer handed back leads into the
    // context, so writing through it changes what the next call chains from.
    if (ctx.parameter.size() != block) return CKR_FUNCTION_FAILED;
    *iv = ctx.parameter.data();
    return CKR_OK;
}

// The length of the plaintext in a decrypted padded buffer; false unless
// the padding is whole.
bool UnpaddedLength(const CK_BYTE* buffer, CK_ULONG len, CK_ULONG block, CK_ULONG* result)
{
    // The caller's result is set only when the padding check succeeds.
    CK_ULONG plain = 0;
    if (!check_pkcs_padding(buffer, len, block, &plain)) return false;
    *result = plain;
    return true;
}

// The mode and direction tests are plain ifs on template constants, so every branch has to compile
// for every instance, even those it can't reach.
template <Cipher C, Mode M, bool Encrypt>
struct Body {
    static constexpr CK_ULONG B = BlockOf(C);

    static CK_RV Single(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                        CK_BYTE* out, CK_ULONG* outLen)
    {
        if (!outLen) return CKR_FUNCTION_FAILED;
        OutputRoom room(lengthOnly, out, outLen);
        // Without padding, a length that isn't whole blocks is refused before the key is read,
        // with the error code that fits the direction.
        if (M != Mode::CbcPad && inLen % B) return Encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
        CipherKey key;
        if (CK_RV rv = ReadKey(session, ctx, C, &key)) return rv;
        CK_BYTE* iv = nullptr;
        if (CK_RV rv = ChainOf(ctx, M, B, &iv)) return rv;
        if (M != Mode::CbcPad) {
            if (const auto answer = room.Claim(inLen)) return *answer;
            // Empty input is valid without padding: the library isn't called and the output length
            // is 0.
            if (inLen && !Run(Encrypt, key, M, iv, in, inLen, room.Buffer())) return CKR_FUNCTION_FAILED;
            return room.Produced(inLen);
        }
        if (Encrypt) {
            // Keeps the rounding below from wrapping past the largest CK_ULONG.
            if (inLen > ~0UL - B) return CKR_DATA_LEN_RANGE;
            // Padding adds at least one byte, so a full last block gains another block: with B =
            // 16, 5 bytes give 16, 16 give 32, and 0 give 16.
            const CK_ULONG n = (inLen / B + 1) * B;
            if (const auto answer = room.Claim(n)) return *answer;
            qx::SecureBytes work;
            try {
                work.assign(n, 0);
            } catch (const std::bad_alloc&) {
                return CKR_HOST_MEMORY;
            }
            if (inLen) memcpy(work.data(), in, inLen);
            if (CK_RV rv = add_pkcs_padding(work.data() + inLen, B, inLen, n)) return rv;
            if (!Run(true, key, M, iv, work.data(), n, room.Buffer())) return CKR_FUNCTION_FAILED;
            return room.Produced(n);
        }
        // Padded decryption: whole blocks, at least one, and a whole padding.
        if (inLen == 0 || inLen % B) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        // The query's answer: the padding is known only after the decryption.
        if (const auto answer = room.AnswerQuery(inLen)) return *answer;
        qx::SecureBytes work;
        try {
            work.assign(inLen, 0);
        } catch (const std::bad_alloc&) {
            return CKR_HOST_MEMORY;
        }
        // Decrypts into a work buffer instead of the caller's, so the padding bytes never reach
        // the output and nothing is written if the padding is wrong.
        if (!Run(false, key, M, iv, in, inLen, work.data())) return CKR_FUNCTION_FAILED;
        CK_ULONG plain = 0;
        if (!UnpaddedLength(work.data(), inLen, B, &plain)) return CKR_FUNCTION_FAILED;
        return room.Write(work.data(), plain);
    }

    static CK_RV Update(CSession& session, bool lengthOnly, EncrDecrContext& ctx, const CK_BYTE* in, CK_ULONG inLen,
                        CK_BYTE* out, CK_ULONG* outLen)
    {
        if (!outLen || (inLen && !in)) return CKR_FUNCTION_FAILED;
        OutputRoom room(lengthOnly, out, outLen);
        HeldBlock held(ctx);
        if (!held.Valid(B)) return CKR_FUNCTION_FAILED;
        const CK_ULONG count = held.Count();
        // Guards the sum on the next line against wrapping.
        if (inLen > ~0UL - count) return CKR_DATA_LEN_RANGE;
        const CK_ULONG total = count + inLen;
        constexpr bool keepsBlock = M == Mode::CbcPad;
        // Padded CBC holds back a full last block, because only Final can know that it was the
        // last and carries the padding. With B = 16 and 16 bytes in total, plain CBC processes
        // them now, while padded CBC just holds them.
        if (keepsBlock ? total <= B : total < B) {
            // A length query must leave the held bytes alone, or the real call that follows would
            // add the same input twice.
            if (!lengthOnly) held.Append(in, inLen);
            return room.Nothing();
        }
        CK_ULONG rest = total % B;
        // For padded CBC with B = 16, a total of 32 gives rest 16 and n 16; a total of 37 gives
        // rest 5 and n 32. Since n is at least one block and the held count at most one, the held
        // bytes all go into this run and the rest comes wholly from the new input.
        if (keepsBlock && rest == 0) rest = B;
        const CK_ULONG n = total - rest;
        if (const auto answer = room.AnswerQuery(n)) return *answer;
        CipherKey key;
        if (CK_RV rv = ReadKey(session, ctx, C, &key)) return rv;
        CK_BYTE* iv = nullptr;
        if (CK_RV rv = ChainOf(ctx, M, B, &iv)) return rv;
        // Claimed before the chain or the held bytes change, so a call that ends here leaves the
        // operation where it was.
        if (const auto answer = room.Claim(n)) return *answer;
        qx::SecureBytes work;
        try {
            work.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return CKR_HOST_MEMORY;
        }
        if (count) memcpy(work.data(), held.Data(), count);
        memcpy(work.data() + count, in, n - count);
        CK_BYTE* produced = room.Buffer();
        if (!Run(Encrypt, key, M, iv, work.data(), n, produced)) return CKR_FUNCTION_FAILED;
        // The next call chains from the last ciphertext block: the output when encrypting, the
        // input when decrypting. That input is taken from the work copy. ECB has no iv and skips
        // this.
        if (iv) memcpy(iv, (Encrypt ? produced : work.data()) + n - B, B);
        held.Set(in + inLen - rest, rest);
        return room.Produced(n);
    }

    static CK_RV Final(CSession& session, bool lengthOnly, EncrDecrContext& ctx, CK_BYTE* out, CK_ULONG* outLen)
    {
        if (!outLen) return CKR_FUNCTION_FAILED;
        OutputRoom room(lengthOnly, out, outLen);
        HeldBlock held(ctx);
        if (!held.Valid(B)) return CKR_FUNCTION_FAILED;
        const CK_ULONG count = held.Count();
        if (M != Mode::CbcPad) {
            // Without padding, bytes still held mean that the whole message wasn't a multiple of
            // the block.
            if (count) return CKR_DATA_LEN_RANGE;
            return room.Nothing();
        }
        CipherKey key;
        if (CK_RV rv = ReadKey(session, ctx, C, &key)) return rv;
        CK_BYTE* iv = nullptr;
        if (CK_RV rv = ChainOf(ctx, M, B, &iv)) return rv;
        // Two blocks, for an encryption that ends with a full block held and needs another block
        // of padding.
        CK_BYTE local[2 * kMaxBlock];
        qx::ScopedWipe wipe(local, sizeof local);
        if (Encrypt) {
            // With B = 16, 16 held bytes give 32 of output, and 0 to 15 give 16. An empty message
            // therefore still yields one block, all padding.
            const CK_ULONG n = count == B ? 2 * B : B;
            if (const auto answer = room.Claim(n)) return *answer;
            if (count) memcpy(local, held.Data(), count);
            if (CK_RV rv = add_pkcs_padding(local + count, B, count, n)) return rv;
            if (!Run(true, key, M, iv, local, n, room.Buffer())) return CKR_FUNCTION_FAILED;
            return room.Produced(n);
        }
        // Update keeps exactly one block back when the ciphertext is whole and not empty. A count
        // of 0 means no ciphertext came, and a partial one that it was cut: 40 bytes with B = 16
        // leave 8.
        if (count != B) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        // The answer is an upper bound, as the padding takes at least one byte of the block.
        if (const auto answer = room.AnswerQuery(B)) return *answer;
        if (!Run(false, key, M, iv, held.Data(), B, local)) return CKR_FUNCTION_FAILED;
        CK_ULONG plain = 0;
        if (!UnpaddedLength(local, B, B, &plain)) return CKR_FUNCTION_FAILED;
        return room.Write(local, plain);
    }
};

}  // namespace

// Pastes cipher and mode into the function names, such as ckm_aes_cbc_pad_encrypt_update, and
// makes the six entry points of one mechanism. The names must match the declarations callers use.
#define P11_DEFINE_BODIES(cipher, mode, C, M)                                                                      \
    CK_RV ckm_##cipher##_##mode##_encrypt(CSession& s, bool q, EncrDecrContext& c, const CK_BYTE* in, CK_ULONG n,   \
                                         CK_BYTE* out, CK_ULONG* outLen)                                           \
    {                                                                                                              \
        return Body<C, M, true>::Single(s, q, c, in, n, out, outLen);                                              \
    }                                                                                                              \
    CK_RV ckm_##cipher##_##mode##_decrypt(CSession& s, bool q, EncrDecrContext& c, const CK_BYTE* in, CK_ULONG n,   \
                                         CK_BYTE* out, CK_ULONG* outLen)                                           \
    {                                                                                                              \
        return Body<C, M, false>::Single(s, q, c, in, n, out, outLen);                                             \
    }                                                                                                              \
    CK_RV ckm_##cipher##_##mode##_encrypt_update(CSession& s, bool q, EncrDecrContext& c, const CK_BYTE* in,       \
                                                CK_ULONG n, CK_BYTE* out, CK_ULONG* outLen)                        \
    {                                                                                                              \
        return Body<C, M, true>::Update(s, q, c, in, n, out, outLen);                                              \
    }                                                                                                              \
    CK_RV ckm_##cipher##_##mode##_decrypt_update(CSession& s, bool q, EncrDecrContext& c, const CK_BYTE* in,       \
                                                CK_ULONG n, CK_BYTE* out, CK_ULONG* outLen)                        \
    {                                                                                                              \
        return Body<C, M, false>::Update(s, q, c, in, n, out, outLen);                                             \
    }                                                                                                              \
    CK_RV ckm_##cipher##_##mode##_encrypt_final(CSession& s, bool q, EncrDecrContext& c, CK_BYTE* out,             \
                                               CK_ULONG* outLen)                                                   \
    {                                                                                                              \
        return Body<C, M, true>::Final(s, q, c, out, outLen);                                                      \
    }                                                                                                              \
    CK_RV ckm_##cipher##_##mode##_decrypt_final(CSession& s, bool q, EncrDecrContext& c, CK_BYTE* out,             \
                                               CK_ULONG* outLen)                                                   \
    {                                                                                                              \
        return Body<C, M, false>::Final(s, q, c, out, outLen);                                                     \
    }

#define P11_DEFINE_MODES(cipher, C)                        \
    P11_DEFINE_BODIES(cipher, ecb, C, Mode::Ecb)           \
    P11_DEFINE_BODIES(cipher, cbc, C, Mode::Cbc)           \
    P11_DEFINE_BODIES(cipher, cbc_pad, C, Mode::CbcPad)

// A further cipher needs more than a line here: an enum value, its block size in BlockOf and a
// case in ReadKey.
P11_DEFINE_MODES(des, Cipher::Des)
P11_DEFINE_MODES(des3, Cipher::Des3)
P11_DEFINE_MODES(aes, Cipher::Aes)
P11_DEFINE_MODES(sms4, Cipher::Sms4)

}  // namespace p11
