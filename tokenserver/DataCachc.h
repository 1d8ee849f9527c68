// Data cache of one token (one user's share of it): copies of the key's
// files per application (ADF) and file (FID), with one data version.
#pragma once

#include <map>
#include <memory>

#include "SecureBuffer.h"
#include "util.h"

#define DATA_CACHE_MF_ADF 0x3F00ul

// Bounds of one user's share of a token's data cache (files and bytes), so
// that no local user can grow the daemon without limit. A write of a new
// file beyond them answers ERR_CACHE_NOT_ENOUGH.
constexpr size_t kMaxDataFilesPerUser = 512;
constexpr size_t kMaxDataBytesPerUser = 2u * 1024u * 1024u;

class CDataCachc {
public:
    CDataCachc();
    ~CDataCachc();

    unsigned long SetCurrentADF(unsigned long adf);
    unsigned long GetCurrentADF();
    unsigned long GetDataVersion();
    void ClearAll();
    unsigned long ClearAllDataCahce();
    unsigned long ClearADFDataCahce(unsigned long adf);

    // dataID = (ADF << 16) | FID.
    unsigned long Set(unsigned long version, unsigned long dataID, unsigned long offset,
                      const unsigned char* bytes, int length);
    // length 0 asks for the size. On ERR_CACHE_LEN_TOO_LONG *outLength is
    // the cached length. out needs room for length bytes.
    unsigned long Get(unsigned long version, unsigned long dataID, unsigned long offset,
                      unsigned long length, unsigned char* out, int* outLength);
    unsigned long Del(unsigned long dataID);

private:
    using FileMap = std::map<unsigned long, qx::SecureBytes>;  // wiped on release

    bool AdfReachable(unsigned long adf) const;
    // Finds the file of a data ID (application in the high, file ID in the
    // low 16 bits): TSR_OK with its application's files and its place there,
    // or the cache's error code.
    unsigned long Locate(unsigned long dataID, FileMap** files, FileMap::iterator* file);

    std::map<unsigned long, FileMap> m_files;
    unsigned long m_dwCurrentADF;  // 0 = none
    unsigned long m_dwVersion;     // 0 = not fixed yet
    size_t m_fileCount = 0;  // files and bytes held, for the bounds
    size_t m_bytes = 0;
    CCriticalSection m_cs;
};
