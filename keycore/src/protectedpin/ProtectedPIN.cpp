// ProtectedPIN.cpp - masked PIN characters, the PIN-cache blob and the PIN
// proofs (challenge response, enciphered new PIN).
#include "ProtectedPIN.h"

#include <cstring>

#include "SecureBuffer.h"
#include "qx_binding.h"

namespace {

// Holds a PIN as masked characters and derives from it a digest, a blob for storage and the
// enciphered answers for the key's PIN commands. CProtectedPIN owns a list of COPChar objects; the
// byte in each is masked by EncChar under m_bKey for its place in the list, so key, order and
// entries belong together and must change together. Reading goes through operator[], which unmasks
// one character; Compare, GetDigest and the proofs build on it. The challenge responses encrypt
// under a key that ProofKey cuts from the digest.
constexpr unsigned long kTableLen = 256;
constexpr unsigned long kProofDigestLen = 128;
// The longest change block is 256 bytes (a count byte plus 255), and padding to a 16-byte cipher
// block makes that 272, within the 300 + 16 bytes set aside.
constexpr unsigned long kChangeBlockLen = 300;
constexpr unsigned long kMaxPadding = 16;

// One random byte; 0 when the algorithm library cannot supply one.
unsigned char RandomByte()
{
    unsigned char b = 0;
    if (QXA_Random && !QXA_Random(&b, 1)) b = 0;
    return b;
}

// ECB over len bytes of in under key; false (out wiped) when there is no
// key or the algorithm library fails. A proof computed from nothing must
// never reach the key: a wrong proof costs the holder a try.
bool Encrypted(QXA_SymmAID symmAID, const unsigned char* key, unsigned long keyLen, const unsigned char* in,
               unsigned long len, unsigned char* out)
{
    if (keyLen == 0 || len == 0 || !QXA_Encrypt ||
        !QXA_Encrypt(symmAID, QXA_MODE_ECB, key, static_cast<int>(keyLen), 0, nullptr, in, static_cast<int>(len),
                     out)) {
        // The wipe covers len bytes, so out needs room for len bytes even when the call is
        // refused.
        qx::SecureWipe(out, len);
        return false;
    }
    return true;
}

}  // namespace

// --- CProtectedChar -------------------------------------------------------

CProtectedChar::CProtectedChar() : m_pTable(new unsigned char[kTableLen]()), m_bIndex(0) {}

CProtectedChar::CProtectedChar(unsigned char c) : CProtectedChar()
{
    SetChar(c);
    qx::SecureWipe(&c, sizeof c);
}

CProtectedChar::~CProtectedChar()
{
    qx::SecureWipe(m_pTable, kTableLen);
    delete[] m_pTable;
    m_bIndex = 0;
}

// The table is filled first and c stored last, because the random fill would overwrite it.
void CProtectedChar::SetChar(unsigned char c)
{
    if (!QXA_Random || !QXA_Random(m_pTable, kTableLen)) std::memset(m_pTable, 0, kTableLen);
    // Without random bytes the position stays 1 rather than looping for ever.
    unsigned char index = 0;
    // A zero draw is repeated, since a set character sits at 1..255. RandomByte also answers 0 on
    // failure, hence the bound on the tries.
    for (int tries = 0; index == 0 && tries < 1024; ++tries) index = RandomByte();
    m_bIndex = index ? index : 1;
    m_pTable[m_bIndex] = c;
}

unsigned char CProtectedChar::GetChar() { return m_pTable[m_bIndex]; }

unsigned long CProtectedChar::Serialize(unsigned char* out)
{
    out[0] = m_bIndex;
    std::memcpy(out + 1, m_pTable, kTableLen);
    return kPinCharEntryLen;
}

// Needs 257 bytes: the position byte and the 256-byte table. Any position byte is in range, since
// 0..255 are exactly the table's indexes.
short CProtectedChar::Unserialize(unsigned char* in, unsigned long len)
{
    if (!in || len <= kTableLen) return 0;
    m_bIndex = in[0];
    std::memcpy(m_pTable, in + 1, kTableLen);
    return 1;
}

// --- CSimpleChar ----------------------------------------------------------

CSimpleChar::CSimpleChar(unsigned char c) : m_bChar(0) { SetChar(c); }

CSimpleChar::~CSimpleChar() { qx::SecureWipe(&m_bChar, sizeof m_bChar); }

void CSimpleChar::SetChar(unsigned char c) { m_bChar = c; }

unsigned char CSimpleChar::GetChar() { return m_bChar; }

// Uses the layout of CProtectedChar with position 0: out[0] is 0 and the character lands in
// out[1], which is table entry 0. CProtectedChar::Unserialize can therefore read the entry.
unsigned long CSimpleChar::Serialize(unsigned char* out)
{
    std::memset(out, 0, kPinCharEntryLen);
    out[1] = m_bChar;
    return kPinCharEntryLen;
}

short CSimpleChar::Unserialize(unsigned char* in, unsigned long len)
{
    if (!in || len <= kTableLen) return 0;
    // Position 5 reads in[6]; the highest, 255, reads in[256], the last byte of the entry.
    m_bChar = in[static_cast<unsigned long>(in[0]) + 1];
    return 1;
}

// --- CProtectedPIN --------------------------------------------------------

CProtectedPIN::CProtectedPIN() : m_qwReserved(0), m_bKey{} {}

// A constructor has no result to return, so unusable input shows as an empty PIN.
CProtectedPIN::CProtectedPIN(unsigned char* data, unsigned long len) : CProtectedPIN()
{
    if (!Unserialize(data, len)) Clear(0);
}

CProtectedPIN::~CProtectedPIN() { Clear(0); }

short CProtectedPIN::IsEmpty() { return m_chars.empty() ? 1 : 0; }

unsigned long CProtectedPIN::GetLength() { return static_cast<unsigned long>(m_chars.size()); }

// Puts c at byte p of an otherwise zero block, runs the mask cipher over the block and takes byte
// p back. AddChar masks with it and operator[] unmasks with it, so the cipher has to be its own
// inverse, byte for byte, under one key and position.
void CProtectedPIN::EncChar(unsigned char c, unsigned long p, unsigned char* out)
{
    if (!out) return;
    if (p >= kPinMaxChars) {
        *out = 0;
        return;
    }
    unsigned char block[kPinMaxChars] = {};
    qx::ScopedWipe wipeBlock(block, sizeof block);
    block[p] = c;
    if (QXA_Encrypt) QXA_Encrypt(QXA_SYMM_MASK, QXA_MODE_ECB, m_bKey, kPinMaskKeyLen, 0, nullptr, block,
                                 kPinMaxChars, block);
    *out = block[p];
}

short CProtectedPIN::AddChar(unsigned char c)
{
    if (m_chars.size() >= kPinMaxChars) {
        qx::SecureWipe(&c, sizeof c);
        return 0;
    }
    unsigned char masked = 0;
    // The length before the push is the index the new character will have, and operator[] unmasks
    // with that same index.
    EncChar(c, GetLength(), &masked);
    qx::SecureWipe(&c, sizeof c);
    m_chars.push_back(new CProtectedChar(masked));
    qx::SecureWipe(&masked, sizeof masked);
    return 1;
}

// Takes ownership: Backspace and Clear delete the object, so it must come from new and be added
// once. Its byte must already be masked with this PIN's key for position GetLength(); nothing is
// masked here.
void CProtectedPIN::AddChar(COPChar* ch)
{
    if (ch) m_chars.push_back(ch);
}

// Only the last character can go without harm to the rest, because the others keep the positions
// they were masked for.
void CProtectedPIN::Backspace()
{
    if (m_chars.empty()) return;
    delete m_chars.back();
    m_chars.pop_back();
}

// The characters go together with the key, since they could not be unmasked under another one.
// With bRandomKey set a new random key is drawn; if that fails, the key is zeroed as in the plain
// case.
void CProtectedPIN::Clear(short bRandomKey)
{
    for (COPChar* ch : m_chars) delete ch;
    m_chars.clear();
    if (bRandomKey && QXA_Random && QXA_Random(m_bKey, kPinMaskKeyLen)) return;
    qx::SecureWipe(m_bKey, kPinMaskKeyLen);
}

// Length decides first, so a three-character PIN ranks above any two-character one; for equal
// lengths the first differing character gives the sign. Both sides are unmasked because each PIN
// has its own key, which makes masked bytes incomparable. A null other counts as smaller.
int CProtectedPIN::Compare(CProtectedPIN* other)
{
    if (!other) return 1;
    if (GetLength() < other->GetLength()) return -1;
    if (GetLength() > other->GetLength()) return 1;
    for (unsigned long p = 0; p < GetLength(); ++p) {
        int mine = (*this)[p];
        int theirs = (*other)[p];
        int diff = mine - theirs;
        qx::SecureWipe(&mine, sizeof mine);
        qx::SecureWipe(&theirs, sizeof theirs);
        if (diff != 0) return diff;
    }
    return 0;
}

int CProtectedPIN::CheckComplexities() { return 0; }

// The int result keeps -1 for "past the end" apart from the character values 0..255.
int CProtectedPIN::operator[](unsigned long p)
{
    if (p >= GetLength()) return -1;
    unsigned char plain = 0;
    EncChar(m_chars[p]->GetChar(), p, &plain);
    int result = plain;
    qx::SecureWipe(&plain, sizeof plain);
    return result;
}

// out must hold ProtectedPINBlobLength(count) bytes: 65 for an empty PIN, 65 + 3 * 257 = 836 for
// three characters. The masking key travels in the blob, as the entries are useless without it.
unsigned long CProtectedPIN::Serialize(unsigned char* out)
{
    if (!out || m_chars.size() > kPinMaxChars) return 0;
    out[0] = static_cast<unsigned char>(m_chars.size());
    std::memcpy(out + 1, m_bKey, kPinMaskKeyLen);
    unsigned long offset = kPinBlobHeaderLen;
    for (COPChar* ch : m_chars) offset += ch->Serialize(out + offset);
    return offset;
}

// The length tells the two forms apart: plain input has at most 64 bytes, while the smallest blob
// has 65. The old PIN is cleared before the blob is checked, so a refused blob leaves the object
// empty.
short CProtectedPIN::Unserialize(unsigned char* data, unsigned long len)
{
    if (!data || len == 0) return 0;
    Clear(0);
    if (len <= kPinMaxChars) {
        for (unsigned long p = 0; p < len; ++p) {
            unsigned char masked = 0;
            // Plain bytes are masked on the way in, so that operator[] can treat them like any
            // other entry.
            EncChar(data[p], p, &masked);
            m_chars.push_back(new CSimpleChar(masked));
            qx::SecureWipe(&masked, sizeof masked);
        }
        return 1;
    }
    const unsigned long count = data[0];
    // The count is bounded before it is used for the length; a count of 3 needs at least 836
    // bytes, and extra bytes at the end are ignored.
    if (count > kPinMaxChars || len < ProtectedPINBlobLength(count)) return 0;
    std::memcpy(m_bKey, data + 1, kPinMaskKeyLen);
    for (unsigned long i = 0; i < count; ++i) {
        CProtectedChar* ch = new CProtectedChar();
        // The blob length for i characters is also the offset of entry i: 65 for the first, 322
        // for the second. The entries are already masked under the key just copied, so EncChar is
        // not applied again.
        ch->Unserialize(data + ProtectedPINBlobLength(i), kPinCharEntryLen);
        m_chars.push_back(ch);
    }
    return 1;
}

// Feeds the hash one unmasked character at a time, so the whole plain PIN is not gathered in a
// buffer here. out needs room for the digest of hashAID; an empty PIN gives the digest of no
// bytes.
short CProtectedPIN::GetDigest(QXA_HashAID hashAID, unsigned char* out)
{
    if (!QXA_Hash_Init || !QXA_Hash_Update || !QXA_Hash_Final || !out) return 0;
    long handle = 0;
    if (!QXA_Hash_Init(hashAID, &handle)) return 0;
    unsigned char plain = 0;
    bool fed = true;
    for (unsigned long p = 0; p < GetLength(); ++p) {
        plain = static_cast<unsigned char>((*this)[p]);
        // A failed update is remembered rather than returned at once, because the handle still has
        // to reach Final.
        if (!QXA_Hash_Update(handle, &plain, 1)) fed = false;
    }
    qx::SecureWipe(&plain, sizeof plain);
    // Final releases the handle whatever happened before it.
    const short finished = QXA_Hash_Final(handle, out);
    return fed && finished ? 1 : 0;
}

// Enciphers the PIN itself under the caller's key, zero-filled up to one SM4 block of 16 bytes. A
// six-character PIN gives six characters and ten zeros, and the result is 16.
unsigned long CProtectedPIN::GetEncedPin(QXA_SymmAID symmAID, unsigned char* key, unsigned long keyLen,
                                         unsigned char* out)
{
    unsigned char block[kPinMaxChars] = {};
    qx::ScopedWipe wipeBlock(block, sizeof block);
    for (unsigned long p = 0; p < GetLength() && p < kPinMaxChars; ++p)
        block[p] = static_cast<unsigned char>((*this)[p]);
    // The key takes one SM4 block of the PIN, whatever cipher is asked for.
    const int blockLen = QXA_GetSymmBlockSize ? QXA_GetSymmBlockSize(QXA_SYMM_SM4) : 0;
    if (blockLen <= 0 || blockLen > static_cast<int>(kPinMaxChars) || !out) return 0;
    if (!Encrypted(symmAID, key, keyLen, block, static_cast<unsigned long>(blockLen), out)) return 0;
    return static_cast<unsigned long>(blockLen);
}

// key must have 128 bytes, as they are zeroed before the digest is written. SM4 uses the first 16
// bytes of the digest; other ciphers get the full digest length of hashAID.
unsigned long CProtectedPIN::ProofKey(QXA_SymmAID symmAID, QXA_HashAID hashAID, unsigned char* key)
{
    std::memset(key, 0, kProofDigestLen);
    if (!GetDigest(hashAID, key)) return 0;
    int keyLen = 0;
    if (symmAID == QXA_SYMM_SM4)
        keyLen = QXA_GetSymmBlockSize ? QXA_GetSymmBlockSize(QXA_SYMM_SM4) : 0;
    else
        keyLen = QXA_GetHashValueSize ? QXA_GetHashValueSize(hashAID) : 0;
    // A size outside the buffer becomes 0, which Encrypted refuses, so no proof is made with it.
    if (keyLen < 0 || keyLen > static_cast<int>(kProofDigestLen)) keyLen = 0;
    return static_cast<unsigned long>(keyLen);
}

// Encrypts the challenge under the key from this PIN's digest; the answer is as long as the
// challenge, and out must have len bytes.
unsigned long CProtectedPIN::GetChallengeResponse_VerifyPIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                            unsigned char* challenge, unsigned long len,
                                                            unsigned char* out)
{
    if (!challenge || !out) return 0;
    unsigned char key[kProofDigestLen];
    qx::ScopedWipe wipeKey(key, sizeof key);
    const unsigned long keyLen = ProofKey(symmAID, hashAID, key);
    if (!Encrypted(symmAID, key, keyLen, challenge, len, out)) return 0;
    return len;
}

// Enciphers challenge and new PIN together under the key from this object's PIN; newPIN is
// content, not key. out must hold the padded length, which is more than 1 + len + newLen.
unsigned long CProtectedPIN::GetChallengeResponse_ChangePIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                            unsigned char* challenge, unsigned long len,
                                                            CProtectedPIN* newPIN, unsigned char* out)
{
    if (!challenge || !newPIN || !out) return 0;
    const unsigned long newLen = newPIN->GetLength();
    // The count byte carries challenge and new PIN together: both must fit in it.
    if (len + newLen > 0xFF) return 0;

    unsigned char block[kChangeBlockLen] = {};
    qx::ScopedWipe wipeBlock(block, sizeof block);
    // With an 8-byte challenge and a 6-character PIN the count is 14, so 15 bytes go to the
    // padding and a 16-byte cipher block gives 16.
    block[0] = static_cast<unsigned char>(newLen + len);
    std::memcpy(block + 1, challenge, len);
    for (unsigned long p = 0; p < newLen; ++p) block[1 + len + p] = static_cast<unsigned char>((*newPIN)[p]);

    unsigned char padded[kChangeBlockLen + kMaxPadding] = {};
    qx::ScopedWipe wipePadded(padded, sizeof padded);
    const unsigned long paddedLen = _PaddingData(symmAID, block, static_cast<unsigned long>(block[0]) + 1, padded);
    qx::SecureWipe(block, sizeof block);
    // Zero means that the cipher has no known block size.
    if (paddedLen == 0 || paddedLen > sizeof padded) return 0;

    unsigned char key[kProofDigestLen];
    qx::ScopedWipe wipeKey(key, sizeof key);
    const unsigned long keyLen = ProofKey(symmAID, hashAID, key);
    if (!Encrypted(symmAID, key, keyLen, padded, paddedLen, out)) return 0;
    return paddedLen;
}

// Shares the block layout and key rule of the change command, so an edit there alters this proof
// too.
unsigned long CProtectedPIN::GetChallengeResponse_SetPIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                         unsigned char* challenge, unsigned long len,
                                                         CProtectedPIN* newPIN, unsigned char* out)
{
    return GetChallengeResponse_ChangePIN(symmAID, hashAID, challenge, len, newPIN, out);
}

// The key comes from the PIN this object holds, as in the change command; newPIN is the one to be
// set.
unsigned long CProtectedPIN::GetChallengeResponse_UnlockPIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                            unsigned char* challenge, unsigned long len,
                                                            CProtectedPIN* newPIN, unsigned char* out)
{
    return GetChallengeResponse_ChangePIN(symmAID, hashAID, challenge, len, newPIN, out);
}

// dst needs up to one cipher block more than len. The memmove allows src and dst to overlap.
unsigned long _PaddingData(QXA_SymmAID symmAID, unsigned char* src, unsigned long len, unsigned char* dst)
{
    const int block = QXA_GetSymmBlockSize ? QXA_GetSymmBlockSize(symmAID) : 0;
    if (block <= 0 || !src || !dst) return 0;
    const unsigned long b = static_cast<unsigned long>(block);
    // At least one byte is added, so the 0x80 mark has room: with a block of 16, 15 bytes become
    // 16 and 16 become 32.
    const unsigned long padded = len + b - (len % b);
    std::memmove(dst, src, len);
    dst[len] = 0x80;
    std::memset(dst + len + 1, 0, padded - len - 1);
    return padded;
}
