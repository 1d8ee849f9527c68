// BlockEngine.cpp - SM4 in software, SM1 and SSF33 on the key, in chunks
// that the library's int lengths and the key's commands take.
#include "BlockEngine.h"

#include <algorithm>
#include <cstring>

#include "qx_binding.h"

namespace skf {

namespace {

// Both chunk sizes are multiples of the 16-byte block, so each chunk ends on a block boundary and
// CBC can continue into the next one. The software size also has to fit the library's int length.
constexpr std::size_t kSoftwareChunk = std::size_t(1) << 20;  // 1 MiB per library call
constexpr std::size_t kOnKeyChunk = 1024;                     // per command to the key

}  // namespace

bool KeyUsableFor(const SessionKey& key, const SymmAlgorithm& alg)
{
    // Host-held bytes must be exactly one key long. An empty key passes only for an on-key
    // algorithm, where the slot supplies it.
    if (key.key.size() == kSymmKeyLen) return true;
    return key.key.empty() && RunsOnKey(alg.aid);
}

std::uint32_t RunBlocks(const SessionKey& key, const SymmAlgorithm& alg, bool encrypt, std::uint8_t* chain,
                        const std::uint8_t* in, std::size_t len, std::uint8_t* out)
{
    if (len == 0) return SAR_OK;
    if (len % kSymmBlock != 0 || !KeyUsableFor(key, alg)) return SAR_FAIL;
    const bool cbc = alg.mode == QXA_MODE_CBC;
    const bool onKey = RunsOnKey(alg.aid);

    // The slot is loaded once per run, before the first command. Empty key bytes mean that the
    // slot already holds the key, so loading is skipped.
    if (onKey && !key.key.empty() &&
        QXTokenDll.QXSymmInitKeyEx(key.hDev, kSessionKeySlot, alg.aid, TokenInput(key.key.data())) != 0)
        return SAR_FAIL;
    if (!onKey && (!QXA_Encrypt || !QXA_Decrypt)) return SAR_FAIL;

    const std::size_t chunkMax = onKey ? kOnKeyChunk : kSoftwareChunk;
    for (std::size_t done = 0; done < len;) {
        const std::size_t n = std::min(chunkMax, len - done);
        const std::uint8_t* src = in + done;
        std::uint8_t* dst = out + done;
        // The next chaining value, taken before an in-place decryption
        // overwrites the ciphertext.
        std::uint8_t lastCipher[kSymmBlock];
        if (cbc && !encrypt) std::memcpy(lastCipher, src + n - kSymmBlock, kSymmBlock);

        if (onKey) {
            std::uint8_t iv[kSymmBlock];
            // The command gets a copy, so chain changes only after a chunk has succeeded.
            std::memcpy(iv, chain, kSymmBlock);
            unsigned long outLen = static_cast<unsigned long>(n);
            const unsigned long r = encrypt ? QXTokenDll.QXSymmEncryptEx(key.hDev, alg.aid, kSessionKeySlot, alg.mode,
                                                                         iv, TokenInput(src), n, dst, &outLen)
                                            : QXTokenDll.QXSymmDecryptEx(key.hDev, alg.aid, kSessionKeySlot, alg.mode,
                                                                         iv, TokenInput(src), n, dst, &outLen);
            // A failure here leaves earlier chunks written to out and chain already advanced past
            // them.
            if (r != 0 || outLen != n) return SAR_FAIL;
        } else {
            FN_QXA_Encrypt* run = encrypt ? QXA_Encrypt : QXA_Decrypt;
            if (!run(QXA_SYMM_SM4, alg.mode, key.key.data(), static_cast<int>(kSymmKeyLen), 0, chain, src,
                     static_cast<int>(n), dst))
                return SAR_FAIL;
        }
        // The last cipher block of this chunk is the IV of the next. On the key, 2512 bytes run as
        // 1024, 1024 and 464, with two carries between them and a third that leaves chain ready
        // for the caller's next run.
        if (cbc) std::memcpy(chain, encrypt ? dst + n - kSymmBlock : lastCipher, kSymmBlock);
        done += n;
    }
    return SAR_OK;
}

}  // namespace skf
