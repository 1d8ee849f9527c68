// SharedRoutines.cpp - the provider's shared routines.
#include "common/SharedRoutines.h"

#include <string.h>

namespace p11 {

void blank_padded_str(unsigned char* field, int n)
{
    if (!field || n <= 0) return;
    const size_t size = static_cast<size_t>(n);
    for (size_t i = size; i > 0 && field[i - 1] == ' '; --i) field[i - 1] = '\0';
    const size_t text = strnlen(reinterpret_cast<const char*>(field), size);
    // Everything from the first NUL on is overwritten, so old bytes behind the terminator do not
    // survive: 'A', 'B', NUL, 'x' becomes "AB" and two blanks.
    memset(field + text, ' ', size - text);
}

int is_attribute_defined(CK_ATTRIBUTE_TYPE type)
{
    struct Range {
        CK_ATTRIBUTE_TYPE first, last;
    };
    // Both ends of a range are included; a type in a gap, such as 0x86, is unknown.
    static const Range kKnown[] = {
        {0x0, 0x3},     {0x10, 0x12},   {0x80, 0x85},   {0x100, 0x10C}, {0x110, 0x111}, {0x120, 0x128},
        {0x130, 0x132}, {0x160, 0x165}, {0x170, 0x170}, {0x180, 0x181}, {0x200, 0x202}, {0x300, 0x302},
    };
    if (type >= CKA_VENDOR_DEFINED) return 1;
    for (const Range& range : kKnown)
        if (type >= range.first && type <= range.last) return 1;
    return 0;
}

CK_RV add_pkcs_padding(CK_BYTE* pad, CK_ULONG blockSize, CK_ULONG dataLen, CK_ULONG totalLen)
{
    if (!pad || blockSize == 0) return CKR_FUNCTION_FAILED;
    // Input that already fills its last block gets a whole block more: for blocks of 16, 20 bytes
    // give n = 12 and 32 bytes give n = 16.
    const CK_ULONG n = blockSize - dataLen % blockSize;
    // The first test keeps the subtraction in the second from wrapping.
    if (dataLen > totalLen || n > totalLen - dataLen) return CKR_FUNCTION_FAILED;
    memset(pad, static_cast<int>(n), n);
    return CKR_OK;
}

CK_RV strip_pkcs_padding(const CK_BYTE* buffer, CK_ULONG len, CK_ULONG* resultLen)
{
    if (!resultLen) return CKR_OK;
    // Unsigned: a padding byte above len wraps to a length above len.
    *resultLen = buffer && len ? len - buffer[len - 1] : 0;
    return CKR_OK;
}

namespace {

// 1 when a < b; both below 2^63.
CK_ULONG LessThan(CK_ULONG a, CK_ULONG b)
{
    // When a < b the subtraction wraps and sets the top bit; otherwise the difference stays below
    // 2^63 and the bit is clear.
    return (a - b) >> (sizeof(CK_ULONG) * 8 - 1);
}

// 1 when x is 0; x below 2^63.
CK_ULONG IsZero(CK_ULONG x)
{
    // Only for 0 do x - 1 and ~x both have the top bit set: 0 gives 1, while 5 gives 4 & ~5, whose
    // top bit is clear.
    return ((x - 1) & ~x) >> (sizeof(CK_ULONG) * 8 - 1);
}

}  // namespace

unsigned check_pkcs_padding(const CK_BYTE* buffer, CK_ULONG len, CK_ULONG block, CK_ULONG* plainLen)
{
    if (!plainLen) return 0;
    *plainLen = len;
    // The lengths are public: only the bytes are looked at without branches.
    if (!buffer || block == 0 || block > 0xFF || len == 0 || len % block) return 0;
    const CK_ULONG n = buffer[len - 1];
    // A length byte of 0 or above block is noted here, not returned on, so that the loop still
    // runs in full.
    CK_ULONG bad = IsZero(n) | LessThan(block, n);
    for (CK_ULONG i = 0; i < block; ++i) {
        const CK_ULONG inPadding = LessThan(i, n);
        // Bytes outside the padding are read but masked out: with n = 3, only i = 0, 1 and 2 can
        // set bad.
        bad |= inPadding & (1 ^ IsZero(static_cast<CK_ULONG>(buffer[len - 1 - i]) ^ n));
    }
    const CK_ULONG good = 1 ^ bad;
    // All ones when good, 0 when bad; it selects len - n or len without a branch, so a wrapped len
    // - n is never used.
    const CK_ULONG mask = 0 - good;
    *plainLen = ((len - n) & mask) | (len & ~mask);
    return static_cast<unsigned>(good);
}

CK_RV remove_leading_zeros(const CK_BYTE* bytes, CK_ULONG len, const CK_BYTE** start, CK_ULONG* newLen)
{
    CK_ULONG skipped = 0;
    while (bytes && skipped < len && bytes[skipped] == 0) ++skipped;
    // For bytes that are all zero this points just past the end, with length 0.
    if (start) *start = bytes ? bytes + skipped : bytes;
    if (newLen) *newLen = len - skipped;
    return CKR_OK;
}

CK_ULONG big_integer_bits(const CK_BYTE* bytes, CK_ULONG len)
{
    const CK_BYTE* start = nullptr;
    CK_ULONG rest = 0;
    remove_leading_zeros(bytes, len, &start, &rest);
    if (!start || rest == 0) return 0;
    // The bytes below the top one count in full: 01 00 01 gives 16 here and 1 from the loop, 17 in
    // all.
    CK_ULONG bits = (rest - 1) * 8;
    for (CK_BYTE top = start[0]; top; top >>= 1) ++bits;
    return bits;
}

CK_RV remove_leading_zeros(CK_ATTRIBUTE* attribute)
{
    if (!attribute || !attribute->pValue) return CKR_OK;
    const CK_BYTE* start = nullptr;
    CK_ULONG len = 0;
    remove_leading_zeros(static_cast<const CK_BYTE*>(attribute->pValue), attribute->ulValueLen, &start, &len);
    // pValue may no longer be the start of its allocation, so an owner that frees the buffer must
    // keep the original pointer.
    attribute->pValue = const_cast<CK_BYTE*>(start);
    attribute->ulValueLen = len;
    return CKR_OK;
}

QXA_HashAID P11Mechanism2QXHashAlg(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_MD2_RSA_PKCS: return QXA_HASH_MD2;
    case CKM_MD5_RSA_PKCS: return QXA_HASH_MD5;
    case CKM_SHA1_RSA_PKCS: return QXA_HASH_SHA1;
    case CKM_SHA256_RSA_PKCS: return QXA_HASH_SHA256;
    case CKM_SHA384_RSA_PKCS: return QXA_HASH_SHA384;
    case CKM_SHA512_RSA_PKCS: return QXA_HASH_SHA512;
    default: return QXA_HASH_NONE;
    }
}

bool constant_time_equal(const CK_BYTE* a, const CK_BYTE* b, CK_ULONG n)
{
    // volatile makes the compiler carry out every read and write, so it cannot stop at the first
    // difference.
    volatile CK_BYTE difference = 0;
    for (CK_ULONG i = 0; i < n; ++i) difference = static_cast<CK_BYTE>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

}  // namespace p11
