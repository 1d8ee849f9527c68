// Data cache of one token.
#include "DataCachc.h"

#include <cstdint>
#include <cstring>

#include "QXKProtocol.h"

// Holds one user's copies of a token's files in a two-level map, application then file, and
// answers cache requests with result codes. Each public method takes m_cs itself; Locate and
// AdfReachable take no lock and rely on their caller's. The first Set with a non-zero version
// fixes the version that later reads and writes must match, and clearing leaves it in place.
// m_fileCount and m_bytes follow the map, so a change to m_files needs the same change there.
CDataCachc::CDataCachc() : m_dwCurrentADF(0), m_dwVersion(0) {}

CDataCachc::~CDataCachc()
{
    ClearAll();
}

unsigned long CDataCachc::SetCurrentADF(unsigned long adf)
{
    CAutoCriticalSection guard(&m_cs);
    m_dwCurrentADF = adf;
    return TSR_OK;
}

unsigned long CDataCachc::GetCurrentADF()
{
    CAutoCriticalSection guard(&m_cs);
    return m_dwCurrentADF;
}

unsigned long CDataCachc::GetDataVersion()
{
    CAutoCriticalSection guard(&m_cs);
    return m_dwVersion;
}

void CDataCachc::ClearAll()
{
    CAutoCriticalSection guard(&m_cs);
    m_files.clear();  // SecureBytes wipe their storage on release
    m_fileCount = 0;
    m_bytes = 0;
}

unsigned long CDataCachc::ClearAllDataCahce()
{
    CAutoCriticalSection guard(&m_cs);
    // Takes m_cs a second time on this thread, so the critical section has to be recursive.
    ClearAll();
    m_dwCurrentADF = 0;
    return TSR_OK;
}

unsigned long CDataCachc::ClearADFDataCahce(unsigned long adf)
{
    CAutoCriticalSection guard(&m_cs);
    auto it = m_files.find(adf);
    if (it == m_files.end())
        return ERR_CACHE_NOT_ADFID;
    for (const auto& file : it->second) {
        --m_fileCount;
        m_bytes -= file.second.size();
    }
    m_files.erase(it);
    // No application is selected afterwards, so Set accepts a file of whichever application comes
    // next.
    if (adf == m_dwCurrentADF)
        m_dwCurrentADF = 0;
    return TSR_OK;
}

bool CDataCachc::AdfReachable(unsigned long adf) const
{
    return adf == m_dwCurrentADF || adf == DATA_CACHE_MF_ADF;
}

unsigned long CDataCachc::Set(unsigned long version, unsigned long dataID, unsigned long offset,
                              const unsigned char* bytes, int length)
{
    CAutoCriticalSection guard(&m_cs);
    if (m_dwVersion == 0)
        m_dwVersion = version;  // fixed by the first write, even if it fails below
    else if (version != m_dwVersion)
        return ERR_CACHE_DATA_VER;
    if (dataID == 0)
        return ERR_CACHE_NOT_ID;
    // 0x10010005 splits into application 0x1001 and file 0x0005; the mask drops bits above the low
    // 32.
    const unsigned long adf = (dataID >> 16) & 0xFFFF;
    const unsigned long fid = dataID & 0xFFFF;
    if (m_dwCurrentADF != 0 && adf != DATA_CACHE_MF_ADF && adf != m_dwCurrentADF)
        return ERR_CACHE_ADF_DISMATCH;
    if (length == 0)
        return ERR_CACHE_LEN;
    if (!bytes || length < 0 || length > static_cast<int>(TS_MAX_CACHE_BYTES))
        return ERR_CACHE_NOT_ENOUGH;

    auto adfIt = m_files.find(adf);
    if (adfIt != m_files.end()) {
        auto fileIt = adfIt->second.find(fid);
        if (fileIt != adfIt->second.end()) {
            qx::SecureBytes* file = &fileIt->second;
            if (file->empty())
                return ERR_CACHE_BUF;
            // A cached file never grows.
            if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > file->size())
                return ERR_CACHE_LEN_TOO_LONG;
            memcpy(file->data() + offset, bytes, static_cast<size_t>(length));
            return TSR_OK;
        }
    }
    if (offset != 0)
        return ERR_CACHE_OFFSET;
    // Only new files reach this point, so rewriting a cached file is possible even at the bounds.
    // With 512 files held, the 513th is refused.
    if (m_fileCount >= kMaxDataFilesPerUser || m_bytes + static_cast<size_t>(length) > kMaxDataBytesPerUser)
        return ERR_CACHE_NOT_ENOUGH;
    m_files[adf][fid].assign(bytes, bytes + length);
    ++m_fileCount;
    m_bytes += static_cast<size_t>(length);
    // The first new file outside DATA_CACHE_MF_ADF selects its application, so Get and Del can
    // reach it without a SetCurrentADF call.
    if (m_dwCurrentADF == 0 && adf != DATA_CACHE_MF_ADF)
        m_dwCurrentADF = adf;
    return TSR_OK;
}

unsigned long CDataCachc::Get(unsigned long version, unsigned long dataID, unsigned long offset,
                              unsigned long length, unsigned char* out, int* outLength)
{
    CAutoCriticalSection guard(&m_cs);
    *outLength = 0;
    FileMap* files = nullptr;
    FileMap::iterator fileIt;
    if (unsigned long rv = Locate(dataID, &files, &fileIt))
        return rv;
    if (version != m_dwVersion)
        return ERR_CACHE_DATA_VER;
    const qx::SecureBytes* file = &fileIt->second;
    if (file->empty())
        return ERR_CACHE_BUF;
    if (length == 0) {
        *outLength = static_cast<int>(file->size());
        return TSR_OK;
    }
    // For a 100-byte file, offset 90 with length 10 passes and length 11 fails; nothing is copied
    // then.
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > file->size()) {
        *outLength = static_cast<int>(file->size());
        return ERR_CACHE_LEN_TOO_LONG;
    }
    if (out)
        memcpy(out, file->data() + offset, length);
    *outLength = static_cast<int>(length);
    return TSR_OK;
}

// Needs m_cs held, and the returned iterator stays good only until the file is erased or the lock
// is let go. Both outputs are written on success only.
unsigned long CDataCachc::Locate(unsigned long dataID, FileMap** files, FileMap::iterator* file)
{
    if (dataID == 0)
        return ERR_CACHE_NOT_ID;
    const unsigned long adf = (dataID >> 16) & 0xFFFF;
    const unsigned long fid = dataID & 0xFFFF;
    if (!AdfReachable(adf))
        return ERR_CACHE_ADF_DISMATCH;
    auto adfIt = m_files.find(adf);
    if (adfIt == m_files.end())
        return ERR_CACHE_NOT_ADFID;
    auto fileIt = adfIt->second.find(fid);
    if (fileIt == adfIt->second.end())
        return ERR_CACHE_NOT_ID;
    *files = &adfIt->second;
    *file = fileIt;
    return TSR_OK;
}

unsigned long CDataCachc::Del(unsigned long dataID)
{
    CAutoCriticalSection guard(&m_cs);
    FileMap* files = nullptr;
    FileMap::iterator fileIt;
    if (unsigned long rv = Locate(dataID, &files, &fileIt))
        return rv;
    // The size is read before the erase, which ends fileIt. An application whose last file goes
    // keeps its empty map, so a later Get there answers ERR_CACHE_NOT_ID, not ERR_CACHE_NOT_ADFID.
    --m_fileCount;
    m_bytes -= fileIt->second.size();
    files->erase(fileIt);
    return TSR_OK;
}
