// Data cache of one token (one user's share of it): copies of the key's
// files per application (ADF) and file (FID), with one data version.
#pragma once

#include <map>
#include <memory>

#include "PINCache.h"
#include "util.h"

#define DATA_CACHE_MF_ADF 0x3F00ul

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
    using FileMap = std::map<unsigned long, std::unique_ptr<CWipedBytes>>;

    bool AdfReachable(unsigned long adf) const;
    // Finds the file of a data ID (application in the high, file ID in the
    // low 16 bits): TSR_OK with its application's files and its place there,
    // or the cache's error code.
    unsigned long Locate(unsigned long dataID, FileMap** files, FileMap::iterator* file);

    std::map<unsigned long, FileMap> m_files;
    unsigned long m_dwCurrentADF;  // 0 = none
    unsigned long m_dwVersion;     // 0 = not fixed yet
    CCriticalSection m_cs;
};
