// ProtectedPIN.h - a PIN held masked in memory (CProtectedPIN), its
// characters (COPChar and its two kinds), its serialised form for the token
// server's PIN cache (ProtectedPINBlob) and the proofs the key's PIN commands
// take. The token manager and the key-model plug-in both compile this file and
// hand objects to each other by pointer, so the class layout is fixed.
#ifndef KEYCORE_PROTECTED_PIN_H
#define KEYCORE_PROTECTED_PIN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qxa_ids.h"

// Serialised protected PIN: count byte, 64-byte masking key, 257 bytes a character.
enum : unsigned long {
    kPinMaxChars = 64,
    kPinMaskKeyLen = 64,
    kPinCharEntryLen = 257,
    kPinBlobHeaderLen = 1 + kPinMaskKeyLen,
};
constexpr unsigned long ProtectedPINBlobLength(unsigned long chars)
{
    return kPinBlobHeaderLen + kPinCharEntryLen * chars;
}

// One PIN character, kept masked.
class COPChar {
public:
    virtual ~COPChar() {}
    virtual void SetChar(unsigned char c) = 0;
    virtual unsigned char GetChar() = 0;
    // Writes the 257-byte entry; returns 257.
    virtual unsigned long Serialize(unsigned char* out) = 0;
    // Takes the character from a 257-byte entry; 0 when len is 256 or less.
    virtual short Unserialize(unsigned char* in, unsigned long len) = 0;
};

// A character hidden at a random position of 256 random bytes.
class CProtectedChar : public COPChar {
public:
    CProtectedChar();
    explicit CProtectedChar(unsigned char c);
    ~CProtectedChar() override;
    CProtectedChar(const CProtectedChar&) = delete;
    CProtectedChar& operator=(const CProtectedChar&) = delete;

    void SetChar(unsigned char c) override;
    unsigned char GetChar() override;
    unsigned long Serialize(unsigned char* out) override;
    short Unserialize(unsigned char* in, unsigned long len) override;

private:
    unsigned char* m_pTable;  // 256 bytes
    unsigned char m_bIndex;   // 1..255 once set
};

// A character kept as one byte (read from plain PIN bytes).
class CSimpleChar : public COPChar {
public:
    explicit CSimpleChar(unsigned char c);
    ~CSimpleChar() override;

    void SetChar(unsigned char c) override;
    unsigned char GetChar() override;
    unsigned long Serialize(unsigned char* out) override;
    short Unserialize(unsigned char* in, unsigned long len) override;

private:
    unsigned char m_bChar;
};

class CProtectedPIN {
public:
    CProtectedPIN();
    CProtectedPIN(unsigned char* data, unsigned long len);
    ~CProtectedPIN();
    CProtectedPIN(const CProtectedPIN&) = delete;
    CProtectedPIN& operator=(const CProtectedPIN&) = delete;

    short IsEmpty();
    unsigned long GetLength();
    // Masks (or unmasks) c for position p; 0 for p of 64 or more.
    void EncChar(unsigned char c, unsigned long p, unsigned char* out);
    // 0 when 64 characters are held already.
    short AddChar(unsigned char c);
    void AddChar(COPChar* ch);
    void Backspace();
    void Clear(short bRandomKey);
    int Compare(CProtectedPIN* other);
    int CheckComplexities();
    // The unmasked character at p, or -1 past the end.
    int operator[](unsigned long p);

    // Writes the blob (65 + 257 n bytes); 0 when more than 64 characters are held.
    unsigned long Serialize(unsigned char* out);
    // Plain PIN bytes (len <= 64) or a blob; 0 when the input is not usable.
    short Unserialize(unsigned char* data, unsigned long len);

    // The proofs answer 0 when the algorithm library fails anywhere (digest,
    // cipher): their output is then wiped and must not be sent.
    short GetDigest(QXA_HashAID hashAID, unsigned char* out);
    unsigned long GetEncedPin(QXA_SymmAID symmAID, unsigned char* key, unsigned long keyLen, unsigned char* out);
    unsigned long GetChallengeResponse_VerifyPIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                 unsigned char* challenge, unsigned long len, unsigned char* out);
    unsigned long GetChallengeResponse_ChangePIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                 unsigned char* challenge, unsigned long len,
                                                 CProtectedPIN* newPIN, unsigned char* out);
    unsigned long GetChallengeResponse_SetPIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                              unsigned char* challenge, unsigned long len,
                                              CProtectedPIN* newPIN, unsigned char* out);
    unsigned long GetChallengeResponse_UnlockPIN(QXA_SymmAID symmAID, QXA_HashAID hashAID,
                                                 unsigned char* challenge, unsigned long len,
                                                 CProtectedPIN* newPIN, unsigned char* out);

private:
    // The proof key (first K bytes of the PIN's digest) into key[128]; returns
    // K, 0 when the digest failed.
    unsigned long ProofKey(QXA_SymmAID symmAID, QXA_HashAID hashAID, unsigned char* key);

    [[maybe_unused]] uint64_t m_qwReserved;  // kept for the shared layout, not read
    unsigned char m_bKey[kPinMaskKeyLen];
    std::vector<COPChar*> m_chars;
};

// ISO/IEC 7816-4 padding to the algorithm's block; returns the padded length
// (len + B - len mod B), 0 for an algorithm without a block size.
unsigned long _PaddingData(QXA_SymmAID symmAID, unsigned char* src, unsigned long len, unsigned char* dst);

#endif  // KEYCORE_PROTECTED_PIN_H
