// Data cache: versions, sizes, applications, and separation per user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataCachc.h"
#include "FakeCardLink.h"
#include "QXKProtocol.h"

namespace {

// Checks the data cache of a key, mostly as tables of steps that RunSteps plays against one fresh
// CDataCachc, comparing the result code of each step. Because the cache is kept from step to step,
// a row's expected result depends on the rows before it, so rows cannot be reordered or dropped
// alone. The last tests call the cache directly: to see the bytes after an overwrite, to compare
// two users' caches on one CToken, and to fill one cache until it refuses more.
unsigned long Id(unsigned long adf, unsigned long fid)
{
    // The application sits in the high half and the file in the low half, so Id(0x4D01, 0x10) is
    // 0x4D010010. A fid above 0xFFFF would spill into the application.
    return (adf << 16) | fid;
}

// One step of a scenario on one cache.
struct Step {
    // An op reads only the fields it needs: Del, ClearAdf and Current take just dataID, ClearAll
    // takes none, and the tables put 0 in the rest.
    enum Op { Set, Get, Del, ClearAdf, ClearAll, Current } op;
    unsigned long version;
    unsigned long dataID;  // ADF for ClearAdf / Current
    unsigned long offset;
    unsigned long length;
    unsigned long expect;
    int expectOutLen;      // checked for Get; -1 = do not check
};

// Failures are reported with EXPECT, so a wrong step does not stop the table, but the steps after
// it may then fail only because of it.
void RunSteps(const std::vector<Step>& steps)
{
    CDataCachc cache;
    // One byte more than the largest file, so that the step that writes TS_MAX_CACHE_BYTES + 1
    // bytes still points at real memory.
    std::vector<unsigned char> data(TS_MAX_CACHE_BYTES + 1, 0xA5), out(COMM_MAX_DATA);
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        // No table expects -7, so a Get that leaves the length untouched fails even where 0 is
        // expected.
        int outLen = -7;
        unsigned long rv = 0;
        switch (s.op) {
        case Step::Set:
            rv = cache.Set(s.version, s.dataID, s.offset, data.data(), static_cast<int>(s.length));
            break;
        case Step::Get:
            rv = cache.Get(s.version, s.dataID, s.offset, s.length, out.data(), &outLen);
            if (s.expectOutLen >= 0) {
                EXPECT_EQ(s.expectOutLen, outLen);
            }
            break;
        case Step::Del:
            rv = cache.Del(s.dataID);
            break;
        case Step::ClearAdf:
            rv = cache.ClearADFDataCahce(s.dataID);
            break;
        case Step::ClearAll:
            rv = cache.ClearAllDataCahce();
            break;
        case Step::Current:
            rv = cache.SetCurrentADF(s.dataID);
            break;
        }
        EXPECT_EQ(s.expect, rv);
    }
}

TEST(TSDataCache, VersionIsFixedByTheFirstWrite)
{
    // A version mismatch is reported for writes and reads alike, and a refused read sets the
    // length to 0.
    RunSteps({
        {Step::Set, 5, 0, 0, 10, ERR_CACHE_NOT_ID, -1},  // fails, but fixes version 5
        {Step::Set, 4, Id(0x3F00, 2), 0, 10, ERR_CACHE_DATA_VER, -1},
        {Step::Set, 5, Id(0x3F00, 2), 0, 10, TSR_OK, -1},
        {Step::Get, 4, Id(0x3F00, 2), 0, 10, ERR_CACHE_DATA_VER, 0},
        {Step::Get, 5, Id(0x3F00, 2), 0, 10, TSR_OK, 10},
        {Step::ClearAll, 0, 0, 0, 0, TSR_OK, -1},
        {Step::Set, 4, Id(0x3F00, 2), 0, 10, ERR_CACHE_DATA_VER, -1},  // clearing keeps it
    });
}

TEST(TSDataCache, FilesNeverGrowAndRangesAreChecked)
{
    // The first write sets the file's size, here 2048. Writing 10 bytes at 2040 would end at 2050
    // and is refused, while 2038 + 10 ends exactly at 2048. In 32-bit arithmetic 0xFFFFFFFF + 10
    // would wrap to 9 and look valid. Reading 49 bytes at 2000 ends at 2049, is refused and still
    // reports the full size. A new file has to start at offset 0 and hold at least one byte.
    RunSteps({
        {Step::Set, 1, Id(0x4D01, 0x10), 0, 2048, TSR_OK, -1},
        {Step::Set, 1, Id(0x4D01, 0x10), 2040, 10, ERR_CACHE_LEN_TOO_LONG, -1},
        {Step::Set, 1, Id(0x4D01, 0x10), 2038, 10, TSR_OK, -1},
        {Step::Set, 1, Id(0x4D01, 0x10), 0xFFFFFFFF, 10, ERR_CACHE_LEN_TOO_LONG, -1},  // no wrap
        {Step::Get, 1, Id(0x4D01, 0x10), 0, 0, TSR_OK, 2048},                           // size query
        {Step::Get, 1, Id(0x4D01, 0x10), 2000, 49, ERR_CACHE_LEN_TOO_LONG, 2048},
        {Step::Get, 1, Id(0x4D01, 0x10), 2000, 48, TSR_OK, 48},
        {Step::Set, 1, Id(0x4D01, 0x11), 4, 10, ERR_CACHE_OFFSET, -1},
        {Step::Set, 1, Id(0x4D01, 0x11), 0, 0, ERR_CACHE_LEN, -1},
        {Step::Set, 1, Id(0x4D01, 0x11), 0, TS_MAX_CACHE_BYTES + 1, ERR_CACHE_NOT_ENOUGH, -1},
        {Step::Set, 1, Id(0x4D01, 0x11), 0, TS_MAX_CACHE_BYTES, TSR_OK, -1},
    });
}

TEST(TSDataCache, ApplicationRules)
{
    // The codes tell the causes apart: ADF_DISMATCH when another application is current, NOT_ID
    // when the application is cached but the file is not, NOT_ADFID when nothing is cached for the
    // application. After Current selects 0x4D03, the file just stored under 0x4D02 is out of
    // reach, and 0x4D03 itself has no files yet.
    RunSteps({
        // No current ADF: the MF is reachable, another application is not readable.
        {Step::Set, 1, Id(0x3F00, 1), 0, 4, TSR_OK, -1},
        {Step::Get, 1, Id(0x3F00, 1), 0, 4, TSR_OK, 4},
        {Step::Get, 1, Id(0x4D01, 1), 0, 4, ERR_CACHE_ADF_DISMATCH, 0},
        // The first write of an application makes it current.
        {Step::Set, 1, Id(0x4D01, 1), 0, 4, TSR_OK, -1},
        {Step::Get, 1, Id(0x4D01, 1), 0, 4, TSR_OK, 4},
        {Step::Set, 1, Id(0x4D02, 1), 0, 4, ERR_CACHE_ADF_DISMATCH, -1},
        {Step::Get, 1, Id(0x4D01, 9), 0, 4, ERR_CACHE_NOT_ID, 0},
        {Step::Del, 0, Id(0x4D01, 9), 0, 0, ERR_CACHE_NOT_ID, -1},
        {Step::Del, 0, Id(0x4D02, 1), 0, 0, ERR_CACHE_ADF_DISMATCH, -1},
        {Step::Del, 0, Id(0x4D01, 1), 0, 0, TSR_OK, -1},
        {Step::Get, 1, Id(0x4D01, 1), 0, 4, ERR_CACHE_NOT_ID, 0},
        {Step::ClearAdf, 0, 0x4D05, 0, 0, ERR_CACHE_NOT_ADFID, -1},
        {Step::ClearAdf, 0, 0x4D01, 0, 0, TSR_OK, -1},
        // Clearing the current application leaves none current.
        {Step::Set, 1, Id(0x4D02, 1), 0, 4, TSR_OK, -1},
        {Step::Current, 0, 0x4D03, 0, 0, TSR_OK, -1},
        {Step::Get, 1, Id(0x4D02, 1), 0, 4, ERR_CACHE_ADF_DISMATCH, 0},
        {Step::Get, 1, Id(0x4D03, 1), 0, 4, ERR_CACHE_NOT_ADFID, 0},
    });
}

TEST(TSDataCache, WriteOverwritesInPlace)
{
    // Two bytes written at offset 1 replace the second and third, so 1 2 3 4 becomes 1 9 8 4 and
    // the size stays 4.
    CDataCachc cache;
    const unsigned char first[4] = {1, 2, 3, 4}, patch[2] = {9, 8};
    ASSERT_EQ(TSR_OK, cache.Set(1, Id(0x3F00, 5), 0, first, 4));
    ASSERT_EQ(TSR_OK, cache.Set(1, Id(0x3F00, 5), 1, patch, 2));
    unsigned char out[4];
    int len = 0;
    ASSERT_EQ(TSR_OK, cache.Get(1, Id(0x3F00, 5), 0, 4, out, &len));
    EXPECT_EQ(0, memcmp(out, "\x01\x09\x08\x04", 4));
}

TEST(TSDataCache, UsersDoNotSeeEachOthersFiles)
{
    auto card = std::make_shared<FakeCardState>();
    std::unique_ptr<CToken> token = MakeFakeToken(card);
    const unsigned char alice[3] = {'A', 'A', 'A'};
    ASSERT_EQ(TSR_OK, token->DataCacheOf(1000).Set(7, Id(0x3F00, 1), 0, alice, 3));
    token->SetCurrentADF(1000, 0x4D01);

    unsigned char out[3];
    int len = 0;
    // User 1001 has stored nothing, so even the application is unknown. NOT_ID here would mean
    // that the other user's application shows through.
    EXPECT_EQ(ERR_CACHE_NOT_ADFID, token->DataCacheOf(1001).Get(7, Id(0x3F00, 1), 0, 3, out, &len));
    EXPECT_EQ(0ul, token->GetCurrentADF(1001)) << "the current application is per user too";
    EXPECT_EQ(0x4D01ul, token->GetCurrentADF(1000));
    // Another user's version choice does not bind this user's cache.
    EXPECT_EQ(TSR_OK, token->DataCacheOf(1001).Set(8, Id(0x3F00, 1), 0, alice, 3));
    EXPECT_EQ(7ul, token->DataCacheOf(1000).GetDataVersion());
    token->DataCacheOf(1001).ClearAllDataCahce();
    // This read succeeds for two reasons: the other user's clearing did not reach this cache, and
    // 0x3F00 stays readable while 0x4D01 is current.
    EXPECT_EQ(TSR_OK, token->DataCacheOf(1000).Get(7, Id(0x3F00, 1), 0, 3, out, &len));
}

// 20,000 writes of new files once grew the daemon by 200 MB: one user's share
// of a key's cache is bounded in files and in bytes, and freed space counts
// again after a delete.
TEST(TSDataCache, OneUsersShareIsBounded)
{
    // The small files reach the file limit first and the large ones the byte limit. The division
    // rounds down because a file that would cross the byte limit is refused whole.
    const struct {
        size_t fileSize;
        size_t accepted;
    } cases[] = {
        {100, kMaxDataFilesPerUser},                          // the file count binds
        {10000, kMaxDataBytesPerUser / 10000},                 // the byte count binds
    };
    std::vector<unsigned char> bytes(TS_MAX_CACHE_BYTES, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSize);
        CDataCachc cache;
        size_t stored = 0;
        unsigned long rv = TSR_OK;
        // Stops at the first refusal, so rv holds its code and stored the number of files before
        // it. Both limits must stay below 20000 files, or the loop ends without a refusal.
        for (unsigned long fid = 1; fid <= 20000 && rv == TSR_OK; ++fid) {
            rv = cache.Set(1, Id(0x3F00, fid), 0, bytes.data(), static_cast<int>(c.fileSize));
            stored += rv == TSR_OK ? 1 : 0;
        }
        EXPECT_EQ(ERR_CACHE_NOT_ENOUGH, rv);
        EXPECT_EQ(c.accepted, stored);
        // Writes into cached files go on; a delete makes room for a new one.
        EXPECT_EQ(TSR_OK, cache.Set(1, Id(0x3F00, 1), 0, bytes.data(), 10));
        EXPECT_EQ(TSR_OK, cache.Del(Id(0x3F00, 1)));
        // 30000 lies beyond the fids of the loop, so this is a new file and not an overwrite. It
        // has the size of the deleted one and fills the share again, which makes the write after
        // ClearAll a check that clearing frees room too.
        EXPECT_EQ(TSR_OK, cache.Set(1, Id(0x3F00, 30000), 0, bytes.data(), static_cast<int>(c.fileSize)));
        EXPECT_EQ(TSR_OK, cache.ClearAllDataCahce());
        EXPECT_EQ(TSR_OK, cache.Set(1, Id(0x3F00, 30001), 0, bytes.data(), static_cast<int>(c.fileSize)));
    }
}

}  // namespace
