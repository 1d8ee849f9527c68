// EntryLog.h - small helpers of the cryptographic SKF_ frames' log lines:
// an output is printed only after the call succeeded, and secrets only as
// their lengths.
#ifndef SKF_CRYPTO_ENTRY_LOG_H
#define SKF_CRYPTO_ENTRY_LOG_H

#include "AcceptedInput.h"
#include "SkfFrame.h"

namespace skf {

// The output buffer for %B: the buffer after a successful call, else null.
inline const void* OutIf(ULONG ulRet, const void* p)
{
    return ulRet == SAR_OK ? p : nullptr;
}
// Its length for %B: what the call returned in *pul after a success with an output buffer, else 0.
inline unsigned OutLen(ULONG ulRet, const void* p, const ULONG* pul)
{
    return ulRet == SAR_OK && p && pul ? static_cast<unsigned>(*pul) : 0u;
}
// The input length a signing call's exit line prints its data over: the
// call's own after it made a signature (it read the data then), else 0.
inline unsigned SignedLength(ULONG ulRet, const void* signature, ULONG dataLen)
{
    return ulRet == SAR_OK && signature ? static_cast<unsigned>(dataLen) : 0u;
}
// A record for %i: the record after a successful call, else a null record.
inline const void* RecordIf(ULONG ulRet, const void* p)
{
    return ulRet == SAR_OK ? p : nullptr;
}
// A pointer value for 0x%x.
inline unsigned Addr(const void* p)
{
    return skf::HandleValue(p);
}
// The cipher blob for %i, whose Cipher the log reads: only a bounded one.
inline const void* CipherIf(bool ok, const ECCCIPHERBLOB* p)
{
    return ok && p && p->CipherLen <= 1952 ? p : nullptr;
}

}  // namespace skf

#endif  // SKF_CRYPTO_ENTRY_LOG_H
