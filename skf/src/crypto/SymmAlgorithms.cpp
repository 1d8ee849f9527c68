// SymmAlgorithms.cpp - the symmetric identifier table and PKCS#5 padding.
#include "SymmAlgorithms.h"

#include <cstring>

#include "skf.h"

namespace skf {

namespace {

const SymmAlgorithm kSymmAlgorithms[] = {
    {SGD_SM1_ECB, QXA_SYMM_SM1, QXA_MODE_ECB, false},     {SGD_SM1_CBC, QXA_SYMM_SM1, QXA_MODE_CBC, false},
    {SGD_SM1_MAC, QXA_SYMM_SM1, QXA_MODE_CBC, true},      {SGD_SSF33_ECB, QXA_SYMM_SSF33, QXA_MODE_ECB, false},
    {SGD_SSF33_CBC, QXA_SYMM_SSF33, QXA_MODE_CBC, false}, {SGD_SSF33_MAC, QXA_SYMM_SSF33, QXA_MODE_CBC, true},
    {SGD_SM4_ECB, QXA_SYMM_SM4, QXA_MODE_ECB, false},     {SGD_SM4_CBC, QXA_SYMM_SM4, QXA_MODE_CBC, false},
    {SGD_SM4_MAC, QXA_SYMM_SM4, QXA_MODE_CBC, true},
};

}  // namespace

const SymmAlgorithm* FindSymmAlgorithm(std::uint32_t sgdId)
{
    for (const SymmAlgorithm& row : kSymmAlgorithms)
        if (row.sgdId == sgdId) return &row;
    return nullptr;
}

bool IsCipherAlgorithm(std::uint32_t sgdId)
{
    const SymmAlgorithm* row = FindSymmAlgorithm(sgdId);
    return row && !row->macOnly;
}

void AddPadding(std::uint8_t* buf, std::size_t n)
{
    const std::size_t total = PaddedLength(n);
    std::memset(buf + n, static_cast<int>(total - n), total - n);
}

long CheckedUnpaddedLength(const std::uint8_t* buf, std::size_t n)
{
    if (n == 0 || n % kSymmBlock != 0) return -1;
    const std::uint8_t count = buf[n - 1];
    if (count == 0 || count > kSymmBlock) return -1;
    // Every padding byte is compared, without an early exit on the first
    // mismatch, so that the time taken does not tell where the padding broke.
    unsigned diff = 0;
    for (std::size_t i = n - count; i < n; ++i) diff |= static_cast<unsigned>(buf[i] ^ count);
    if (diff != 0) return -1;
    return static_cast<long>(n - count);
}

}  // namespace skf
