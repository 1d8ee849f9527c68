// BlockEngine.h - one run of a session key's block cipher over whole blocks:
// SM4 in software through the algorithm library, SM1 and SSF33 on the key
// (the caller holds the key's transaction for those).
#ifndef SKF_CRYPTO_BLOCK_ENGINE_H
#define SKF_CRYPTO_BLOCK_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KeyObjects.h"
#include "SkfFrame.h"
#include "SymmAlgorithms.h"

namespace skf {

// Encrypts or decrypts len bytes (a multiple of 16) from in to out (they may
// be the same buffer). In CBC, chain (16 bytes) is the IV on entry and the
// last cipher block on return. Returns a SAR code.
std::uint32_t RunBlocks(const SessionKey& key, const SymmAlgorithm& alg, bool encrypt, std::uint8_t* chain,
                        const std::uint8_t* in, std::size_t len, std::uint8_t* out);

// True when the key's bytes can run the algorithm: 16 host-held bytes, or
// (SM1, SSF33 only) a key that lives in the key's session-key slot.
bool KeyUsableFor(const SessionKey& key, const SymmAlgorithm& alg);

// Holds the key's transaction while an on-key algorithm runs; SM4 runs in
// software and needs none.
class CipherTransaction {
public:
    CipherTransaction(const SessionKey& key, const SymmAlgorithm& alg)
    {
        if (RunsOnKey(alg.aid)) m_transaction.reset(new skf::DeviceTransaction(key.hDev));
    }
    bool ok() const { return !m_transaction || m_transaction->ok(); }

private:
    std::unique_ptr<skf::DeviceTransaction> m_transaction;
};

}  // namespace skf

#endif  // SKF_CRYPTO_BLOCK_ENGINE_H
