// CertificateWalk.cpp - Certificate, TBSCertificate, SubjectPublicKeyInfo,
// RSAPublicKey: the walk to the modulus.
#include "der/CertificateWalk.h"

#include "der/BerCodec.h"

namespace p11 {

namespace {

// The class bits 0x80 (context-specific), the constructed bit 0x20 and tag number 0 add up to
// 0xA0.
constexpr CK_BYTE kTagVersion = 0xA0;  // [0] EXPLICIT Version

// Steps through the fields of one constructed content.
class FieldWalk {
public:
    // Copies no certificate bytes: the spans handed out point into the caller's buffer, which must
    // outlive them.
    explicit FieldWalk(ByteSpan content) : m_content(content) {}
    bool Enter(CK_BYTE tag, ByteSpan* inner) { return Take(tag, inner); }
    bool Skip(CK_BYTE tag)
    {
        ByteSpan ignored;
        return Take(tag, &ignored);
    }
    // Peeks without moving. The length test comes first, so at the end of the content the answer
    // is false and no byte is read.
    bool At(CK_BYTE tag) const { return m_pos < m_content.len && m_content.data[m_pos] == tag; }
    bool AtEnd() const { return m_pos == m_content.len; }
    bool BitString(ByteSpan* inner)
    {
        CK_ULONG field = 0;
        if (pass_bit_string(m_content.data + m_pos, m_content.len - m_pos, inner, &field) != CKR_OK) return false;
        m_pos += field;
        return true;
    }

private:
    // A failed decode leaves m_pos where it was. A good field lies within the bytes left, so m_pos
    // cannot pass m_content.len and the subtraction cannot wrap.
    bool Take(CK_BYTE tag, ByteSpan* inner)
    {
        CK_ULONG field = 0;
        if (ber_decode_field(tag, m_content.data + m_pos, m_content.len - m_pos, inner, &field) != CKR_OK) return false;
        m_pos += field;
        return true;
    }

    ByteSpan m_content;
    CK_ULONG m_pos = 0;
};

}  // namespace

bool cert_x509_get_modulus(const CK_BYTE* der, CK_ULONG derLen, std::vector<CK_BYTE>* modulus)
{
    if (!der || derLen == 0 || !modulus) return false;
    ByteSpan certificate, tbs, keyInfo, bits, rsaKey, value;
    // Bytes after the outer SEQUENCE are tolerated here; cert_x509_check refuses them.
    if (!FieldWalk({der, derLen}).Enter(kTagSequence, &certificate)) return false;
    if (!FieldWalk(certificate).Enter(kTagSequence, &tbs)) return false;
    FieldWalk fields(tbs);
    if (fields.At(kTagVersion) && !fields.Skip(kTagVersion)) return false;  // version 1 has none
    if (!fields.Skip(kTagInteger)) return false;                              // serial number
    for (int i = 0; i < 4; ++i)                                               // signature, issuer, validity, subject
        if (!fields.Skip(kTagSequence)) return false;
    if (!fields.Enter(kTagSequence, &keyInfo)) return false;
    FieldWalk key(keyInfo);
    // The span in bits starts after the unused-bits byte, so the next walk can read it as a
    // SEQUENCE.
    if (!key.Skip(kTagSequence) || !key.BitString(&bits)) return false;
    if (!FieldWalk(bits).Enter(kTagSequence, &rsaKey)) return false;
    if (!FieldWalk(rsaKey).Enter(kTagInteger, &value)) return false;
    // A positive INTEGER with its top bit set carries a zero sign byte: 00 C1 ... in 257 bytes
    // becomes C1 ... in 256.
    if (value.len > 0 && value.data[0] == 0x00) {
        ++value.data;
        --value.len;
    }
    modulus->assign(value.data, value.data + value.len);
    return true;
}

bool cert_x509_check(const CK_BYTE* der, CK_ULONG derLen)
{
    if (!der || derLen == 0) return false;
    ByteSpan certificate, tbs, keyInfo, bits;
    FieldWalk outer({der, derLen});
    if (!outer.Enter(kTagSequence, &certificate) || !outer.AtEnd()) return false;
    FieldWalk parts(certificate);
    // AtEnd makes a fourth element in the Certificate a failure.
    if (!parts.Enter(kTagSequence, &tbs) || !parts.Skip(kTagSequence) || !parts.BitString(&bits) || !parts.AtEnd())
        return false;
    FieldWalk fields(tbs);
    if (fields.At(kTagVersion) && !fields.Skip(kTagVersion)) return false;
    if (!fields.Skip(kTagInteger)) return false;
    for (int i = 0; i < 4; ++i)
        if (!fields.Skip(kTagSequence)) return false;
    if (!fields.Enter(kTagSequence, &keyInfo)) return false;
    FieldWalk key(keyInfo);
    // The key bits are not entered, so a key of another algorithm passes too.
    return key.Skip(kTagSequence) && key.BitString(&bits) && key.AtEnd();
}

}  // namespace p11
