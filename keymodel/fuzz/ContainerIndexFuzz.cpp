// ContainerIndexFuzz.cpp - the container index and certificate file bytes as
// the key hands them over: every entry decoded, every name compared and read
// as a session key pair's container name, the clean-up's verdict on every
// entry, the certificate header read, with any N up to 32 and any
// data-object area.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ContainerRecord.h"
#include "KeyGenCleanup.h"
#include "qx_key_sizes.h"
#include "qx_session_container.h"

using namespace keymodel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const unsigned n = UsableContainerCount(data[0]);
    const unsigned m = data[1];
    data += 2;
    size -= 2;
    if (size >= kCertHeaderLen) {
        const long certLen = DecodeCertificateHeader(data);
        if (certLen > static_cast<long>(kMaxCertificate)) __builtin_trap();
    }
    const std::size_t need = 48u * n + m;
    if (size < need) return 0;
    for (unsigned i = 0; i < n; ++i) {
        ContainerEntry entry;
        memcpy(entry.b, data + 4 * i, 4);
        const _QXContainerInfo info = DecodeContainerEntry(i, n, entry);
        if (info.ContainerStatus > 3 || info.FID_SignPubKey > 0x100 || info.FID_ExchCert >= 0x1000u + 16 * n)
            __builtin_trap();
        uint8_t name[kContainerNameLen];
        memcpy(name, data + NameOffset(n, m, i), kContainerNameLen);
        char given[kContainerNameLen + 1] = {};
        memcpy(given, name, kContainerNameLen);
        if (given[0] && !ContainerNameIs(name, given)) __builtin_trap();
        qx::SessionContainerOwner owner;
        const bool session = qx::ParseSessionContainerName(reinterpret_cast<const char*>(name), sizeof name, &owner);
        if (session && memcmp(name, qx::kSessionContainerPrefix, qx::kSessionContainerPrefixLen) != 0)
            __builtin_trap();
        for (bool records : {false, true})
            for (bool runs : {false, true}) {
                const CleanupVerdict verdict = JudgeContainer(entry, name, records, runs, QXA_ASYM_RSA1024, 1, 0x13);
                // Free and complete containers are never removed, nor a running process's session pair.
                if (verdict == CleanupVerdict::Remove &&
                    (entry.status() == kStatusFree || entry.status() == kStatusWithCert || (session && runs)))
                    __builtin_trap();
            }
    }
    return 0;
}
