// Hash algorithms by identifier: sizes, PKCS#1 DigestInfo prefixes, one-shot
// and incremental digests.
#pragma once

#include "qxa_ids.h"

#include <cstddef>
#include <memory>

namespace qxalg {

struct HashInfo {
    int id;
    int size;                          // digest bytes
    const char* evpName;               // null: carried by the library itself
    const unsigned char* digestInfo;   // DER prefix of the PKCS#1 DigestInfo
    std::size_t digestInfoLen;
};

// Null for an identifier that names no digest (9, 10 and unknown values).
const HashInfo* findHash(int id);

class HashContext {
public:
    virtual ~HashContext() = default;
    virtual bool update(const unsigned char* data, std::size_t len) = 0;
    // Writes size() bytes; the context is spent afterwards.
    virtual bool final(unsigned char* out) = 0;
    virtual int size() const = 0;
};

// Null when the identifier names no digest or the digest is unavailable.
std::unique_ptr<HashContext> newHashContext(int id);

bool hashOnce(int id, const unsigned char* data, std::size_t len, unsigned char* out);

}  // namespace qxalg
