// FileCommands.cpp - file commands in chunks, mirrored in the token
// server's data cache.
#include "commands/files/FileCommands.h"

#include <string.h>

#include "commands/CommandSupport.h"
#include "commands/device/DeviceCommands.h"
#include "commands/device/DirectoryAccess.h"
#include "core/KeyCoreGlobals.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "qxk_results.h"

using namespace keycore;

namespace {

// Reads, writes, creates and erases files on the key, splitting long transfers into chunks, and
// keeps copies of cacheable files in the token server. Reads try the cache first, then the key,
// and store what the key returned. Writes and deletions go to the key first and adjust the cache
// only once the key has accepted them. Cache items are named by directory and file ID, so the
// slot's dwCurrentADF must match the directory that is really current when SCardReadBin or
// SCardUpdateBin runs.
constexpr unsigned long kChunk = 2048;
// A master-file update carries the file ID in its data field; its chunks
// stay within the 2055-byte command buffer.
constexpr unsigned long kMFUpdateChunk = KEYCORE_MAX_COMMAND - 7 - 2;
// The offset travels in the two bytes P1 and P2, so a file is addressable only up to 64 KB.
constexpr unsigned long kOffsetLimit = 0x10000;
constexpr unsigned long kCacheTooShort = ERR_CACHE_LEN_TOO_LONG;

// Directory 0x3F00 and file 0x2F01 give 0x3F002F01. The masks keep stray upper bits of one ID out
// of the other's half.
unsigned long CacheId(unsigned long dir, unsigned long fid) { return (dir & 0xFFFF) << 16 | (fid & 0xFFFF); }

bool OffsetFits(unsigned long offset, unsigned long len)
{
    // Subtracting after the first test avoids the overflow that offset + len could have. Offset
    // 0xFFFF admits one byte; offset 0x10000 admits nothing.
    return offset < kOffsetLimit && len <= kOffsetLimit - offset;
}

// Asks the token server for wanted bytes at offset; true with *pdwGot on a hit.
bool ReadFromCache(long hDev, unsigned long id, unsigned long offset, unsigned long wanted, unsigned char* pbData,
                   unsigned long* pdwGot)
{
    void* token = TokenOf(hDev);
    unsigned long got = 0;
    unsigned long r = QXK_GetDataCache(token, KC_CACHE_VERSION, id, offset, wanted, pbData, &got);
    if (r == kCacheTooShort) {
        // The item is shorter than offset + wanted; the server told its length.
        unsigned long itemLen = got;
        // Asking for 100 bytes of a 40-byte item reports 40, and the second request asks for just
        // those. An item longer than wanted counts as a miss, because itemLen is the size of the
        // next request into pbData. A miss is harmless: the caller reads from the key.
        if (itemLen == 0 || itemLen > wanted) return false;
        got = 0;
        r = QXK_GetDataCache(token, KC_CACHE_VERSION, id, offset, itemLen, pbData, &got);
    }
    if (r != 0 || got > wanted) return false;
    *pdwGot = got;
    return true;
}

// The READ BINARY loop (offset, count) into out; the key's answers are
// treated as hostile: never more than asked, and 0x2XXX must shrink.
unsigned long ReadLoop(long hDev, unsigned long offset, unsigned long count, unsigned char* out,
                       unsigned long* pdwRead, bool authRetry)
{
    unsigned long remaining = count, read = 0;
    *pdwRead = 0;
    while (remaining > 0) {
        unsigned long chunk = remaining < kChunk ? remaining : kChunk;
        Command cmd;
        cmd.Header(0x00, 0xB0, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset));
        cmd.Length(chunk);
        Response resp;
        unsigned long sw = Send(hDev, cmd, resp);
        // 0x6982 means the security status is not satisfied. The chunk is sent once more after
        // authentication; passing 0 keeps SCardExternAuth from sending a SELECT, which could move
        // the key off the file being read.
        if (sw == 0x6982 && authRetry && SCardExternAuth(hDev, 0) == SW_SUCCESS) sw = Send(hDev, cmd, resp);
        if (sw == SW_SUCCESS) {
            // This test has to come before the copy, since out has room only for the bytes asked
            // for.
            if (resp.len > chunk) return CKR_FUNCTION_FAILED;
            memcpy(out + read, resp.data, resp.len);
            read += resp.len;
            if (resp.len != chunk) break;  // the end of the file's data
            offset += chunk;
            remaining -= chunk;
        } else if (SW_IS_REMAINING(sw)) {
            // The low 12 bits tell how many bytes are left. With 3000 remaining, a status of
            // 0x2190 lowers the count to 0x190 = 400, and the next round asks for 400 at the same
            // offset. Since the count must drop each time, a key that repeats this answer cannot
            // keep the loop running.
            unsigned long left = sw & 0x0FFF;
            if (left >= remaining) return CKR_FUNCTION_FAILED;  // announced, but not fewer
            remaining = left;
        } else {
            return sw;
        }
    }
    *pdwRead = read;
    return SW_SUCCESS;
}

}  // namespace

// Decides whether a file may live in the cache and tells its class, which DropFromCache uses to
// choose how much to remove. pdwClass is zeroed first, so it reads 0 after each refusal. A current
// directory is required because it forms half of the cache ID.
short DoesFIDUseCache(long hDev, unsigned long dwFID, unsigned long* pdwClass)
{
    if (pdwClass) *pdwClass = 0;
    CommandGuard g(hDev);
    if (!g.ok() || !ServerDataCacheOn()) return 0;
    _SlotInfo* slot = g.slot();
    // The bound is the size of the field, not of the literal, so the whole text must equal V5; V51
    // does not pass.
    if (slot->dwCurrentADF == 0 || strncmp(slot->szCOSVersion, "V5", sizeof(slot->szCOSVersion)) != 0) return 0;
    // Both ends of the container range are exclusive. The master file is tested before the
    // directories, which are the IDs above it.
    unsigned long cls;
    // Data-object files (0x2001 on) are left out: a private object's file is
    // readable only with the user's PIN, and the cache serves every local process.
    if (dwFID == QX_EF_TOKENINFO || dwFID == QX_EF_DFINDEX ||
        (dwFID > QX_EF_FIRST_CONTAINER_FILE && dwFID < QX_EF_FIRST_DATAOBJ))
        cls = KC_CACHE_CLASS_ENTRY;
    else if (dwFID == QX_MF_FID) cls = KC_CACHE_CLASS_MF;
    else if (dwFID > QX_MF_FID) cls = KC_CACHE_CLASS_DIRECTORY;
    else return 0;  // QX_EF_VELAVERINFO may hold PINs and is never cached
    if (pdwClass) *pdwClass = cls;
    return 1;
}

unsigned long SCardCreateFile(long hDev, unsigned long dwFID, const unsigned char* pbTemplate, unsigned long dwLen)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!pbTemplate || dwLen == 0) return CKR_ARGUMENTS_BAD;
    // Done before the creation, as a key in role 8 wants external authentication first.
    SCardGotoFIPSRole(hDev);
    auto fn = ContainerSlot<KM_CON___SCardCreateFile>(g.slot()->pContainer);
    return fn ? fn(hDev, dwFID, pbTemplate, dwLen) : CKR_FUNCTION_NOT_SUPPORTED;
}

unsigned long SCardReadBin(long hDev, unsigned long dwFID, unsigned long dwOffset, unsigned char* pbData,
                           unsigned long* pdwLen)
{
    if (IsNullDeviceHandle(hDev) || !pdwLen || !pbData || *pdwLen == 0) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (dwFID == 0) return 0x6A82;
    const unsigned long wanted = *pdwLen;
    if (!OffsetFits(dwOffset, wanted)) return CKR_ARGUMENTS_BAD;
    _SlotInfo* slot = g.slot();
    const bool cached = DoesFIDUseCache(hDev, dwFID, nullptr) != 0;
    const unsigned long id = CacheId(slot->dwCurrentADF, dwFID);
    unsigned long got = 0;
    if (cached && ReadFromCache(hDev, id, dwOffset, wanted, pbData, &got)) {
        *pdwLen = got < wanted ? got : wanted;
        return SW_SUCCESS;
    }

    unsigned long size = 0;
    // READ BINARY names no file, so the file must be selected before ReadLoop runs. The size
    // returned here matters only for the cached path.
    unsigned long sw = SCardSelectFile(hDev, dwFID, &size);
    if (sw != SW_SUCCESS) {
        *pdwLen = 0;
        return sw;
    }
    if (!cached) {
        sw = ReadLoop(hDev, dwOffset, wanted, pbData, &got, true);
        *pdwLen = sw == SW_SUCCESS ? got : 0;
        return sw;
    }
    // Cached file: read it whole, keep it in the token server, hand out the part.
    if (size > kOffsetLimit) size = kOffsetLimit;
    // The cache item has to start at offset 0, so the whole file is read even for a small request.
    // A size of 0 skips the loop and ends in success with no bytes delivered.
    qx::SecureBytes whole(size, 0);
    sw = ReadLoop(hDev, 0, size, whole.data(), &got, true);
    if (sw != SW_SUCCESS) {
        *pdwLen = 0;
        return sw;
    }
    // Stores got rather than size, as the key may return less than the size it announced.
    QXK_SetDataCache(TokenOf(hDev), KC_CACHE_VERSION, id, 0, whole.data(), got);
    // With 300 bytes read, offset 250 and 100 wanted, 50 are available and delivered. An offset at
    // or past the end gives success with length 0 instead of wrapping the subtraction.
    unsigned long available = dwOffset < got ? got - dwOffset : 0;
    unsigned long delivered = wanted < available ? wanted : available;
    if (delivered) memcpy(pbData, whole.data() + dwOffset, delivered);
    *pdwLen = delivered;
    return SW_SUCCESS;
}

unsigned long SCardReadMFBin(long hDev, unsigned long dwFID, unsigned long dwOffset, unsigned char* pbData,
                             unsigned long* pdwLen)
{
    if (IsNullDeviceHandle(hDev) || !pdwLen || !pbData || *pdwLen == 0) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    const unsigned long wanted = *pdwLen;
    // The count goes out in two bytes, so 0x10000, which OffsetFits accepts at offset 0, would be
    // sent as 0.
    if (!OffsetFits(dwOffset, wanted) || wanted > 0xFFFF) return CKR_ARGUMENTS_BAD;
    const bool cached = DoesFIDUseCache(hDev, dwFID, nullptr) != 0;
    const unsigned long id = CacheId(QX_MF_FID, dwFID);
    if (cached) {
        // A cacheable file is read from its start only, because the bytes are stored below as an
        // item beginning at offset 0.
        if (dwOffset != 0) return 0x6B00;
        unsigned long got = 0;
        if (ReadFromCache(hDev, id, 0, wanted, pbData, &got)) {
            *pdwLen = got;
            return SW_SUCCESS;
        }
    }
    unsigned long stillWanted = wanted, read = 0, offset = dwOffset;
    while (stillWanted > 0) {
        unsigned long chunk = stillWanted < kChunk ? stillWanted : kChunk;
        Command cmd;
        cmd.Header(0x00, 0x27, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset));
        cmd.Length(4);
        // The body carries the file ID and the whole count still wanted, not the chunk, while each
        // answer may bring at most 2048 bytes. For 5000 bytes the rounds announce 5000, 2952 and
        // 904.
        const unsigned char body[4] = {static_cast<unsigned char>(dwFID >> 8), static_cast<unsigned char>(dwFID),
                                       static_cast<unsigned char>(stillWanted >> 8),
                                       static_cast<unsigned char>(stillWanted)};
        cmd.Append(body, sizeof(body));
        Response resp;
        unsigned long sw = Send(hDev, cmd, resp);
        if (sw == SW_SUCCESS) {
            if (resp.len > chunk) {
                *pdwLen = 0;
                return CKR_FUNCTION_FAILED;
            }
            memcpy(pbData + read, resp.data, resp.len);
            read += resp.len;
            if (resp.len != chunk) break;
            offset += chunk;
            stillWanted -= chunk;
        } else if (SW_IS_REMAINING(sw) && (sw & 0x0FFF) < stillWanted) {
            // The offset stays where it is and the smaller count is requested again. The condition
            // above accepts only a lower count, so this ends too.
            stillWanted = sw & 0x0FFF;
        } else {
            *pdwLen = 0;
            return SW_IS_REMAINING(sw) ? CKR_FUNCTION_FAILED : sw;
        }
    }
    *pdwLen = read;
    if (cached) QXK_SetDataCache(TokenOf(hDev), KC_CACHE_VERSION, id, 0, pbData, read);
    return SW_SUCCESS;
}

unsigned long SCardUpdateBin(long hDev, unsigned long dwFID, unsigned long dwOffset, const unsigned char* pbData,
                             unsigned long dwLen)
{
    if (IsNullDeviceHandle(hDev) || !pbData || dwLen == 0) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!OffsetFits(dwOffset, dwLen)) return CKR_ARGUMENTS_BAD;
    // With dwFID 0 no SELECT is sent and the data goes to whatever file the key has selected.
    if (dwFID != 0) {
        unsigned long sw = SCardSelectFile(hDev, dwFID, nullptr);
        if (sw != SW_SUCCESS) return sw;
    }
    // 5000 bytes go out as 2048, 2048 and 904. Nothing is rolled back: if the third chunk fails,
    // the first 4096 bytes are already on the key.
    for (unsigned long done = 0; done < dwLen;) {
        unsigned long chunk = dwLen - done < kChunk ? dwLen - done : kChunk;
        unsigned long offset = dwOffset + done;
        Command cmd;
        cmd.Header(0x00, 0xD6, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset));
        cmd.Length(chunk);
        cmd.Append(pbData + done, chunk);
        Response resp;
        unsigned long sw = Send(hDev, cmd, resp);
        if (sw != SW_SUCCESS) return sw;
        done += chunk;
    }
    if (DoesFIDUseCache(hDev, dwFID, nullptr)) {
        // Only an item the server holds already is brought up to date.
        void* token = TokenOf(hDev);
        const unsigned long id = CacheId(g.slot()->dwCurrentADF, dwFID);
        unsigned long size = 0;
        // A request for zero bytes without a buffer only tests whether the item exists. Creating
        // an item from a partial write would leave it without the rest of the file.
        if (QXK_GetDataCache(token, KC_CACHE_VERSION, id, 0, 0, nullptr, &size) == 0)
            QXK_SetDataCache(token, KC_CACHE_VERSION, id, dwOffset, pbData, dwLen);
    }
    return SW_SUCCESS;
}

unsigned long SCardUpdateMFBin(long hDev, unsigned long dwFID, unsigned long dwOffset, const unsigned char* pbData,
                               unsigned long dwLen)
{
    if (IsNullDeviceHandle(hDev) || !pbData || dwLen == 0) return CKR_ARGUMENTS_BAD;
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (!OffsetFits(dwOffset, dwLen)) return CKR_ARGUMENTS_BAD;
    for (unsigned long done = 0; done < dwLen;) {
        unsigned long chunk = dwLen - done < kMFUpdateChunk ? dwLen - done : kMFUpdateChunk;
        unsigned long offset = dwOffset + done;
        Command cmd;
        cmd.Header(0x00, 0x26, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset));
        // The length counts the two file ID bytes as well. A full chunk is 2055 - 9 = 2046 bytes,
        // so the field is 2048 and the header's 7 bytes bring the command to exactly 2055. No
        // SELECT is needed, since the command names its file.
        cmd.Length(chunk + 2);
        cmd.AppendByte(static_cast<unsigned char>(dwFID >> 8));
        cmd.AppendByte(static_cast<unsigned char>(dwFID));
        cmd.Append(pbData + done, chunk);
        Response resp;
        unsigned long sw = Send(hDev, cmd, resp);
        if (sw != SW_SUCCESS) return sw;
        done += chunk;
    }
    // The item is removed rather than patched; the next SCardReadMFBin stores it anew. The
    // directory half of the ID is the master file, as in that function, not the slot's current
    // directory.
    if (DoesFIDUseCache(hDev, dwFID, nullptr)) QXK_DelDataCache(TokenOf(hDev), CacheId(QX_MF_FID, dwFID));
    return SW_SUCCESS;
}

namespace {

// Drops what a deleted or erased file leaves stale in the data cache.
void DropFromCache(long hDev, unsigned long dwFID)
{
    unsigned long cls = 0;
    if (!DoesFIDUseCache(hDev, dwFID, &cls)) return;
    void* token = TokenOf(hDev);
    // A directory takes all its cached items with it, the master file takes the entire cache, and
    // any other cacheable file only its own item.
    if (cls == KC_CACHE_CLASS_DIRECTORY) QXK_ClearADFDataCache(token, dwFID);
    else if (cls == KC_CACHE_CLASS_MF) QXK_ClearAllDataCache(token);
    else QXK_DelDataCache(token, CacheId(SlotFromHandle(hDev)->dwCurrentADF, dwFID));
}

}  // namespace

unsigned long SCardDeleteFile(long hDev, unsigned long dwFID)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (dwFID == 0) return CKR_ARGUMENTS_BAD;
    SCardGotoFIPSRole(hDev);
    Command cmd;
    cmd.Header(0x00, 0xE4, 0x00, 0x00);
    cmd.Length(2);
    cmd.AppendByte(static_cast<unsigned char>(dwFID >> 8));
    cmd.AppendByte(static_cast<unsigned char>(dwFID));
    Response resp;
    unsigned long sw = Send(hDev, cmd, resp);
    // The cache is left alone when the key refuses, because the file and its cached copy are then
    // still good.
    if (sw == SW_SUCCESS) DropFromCache(hDev, dwFID);
    return sw;
}

unsigned long SCardEraseFile(long hDev, unsigned long dwFID)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    if (dwFID == 0) return CKR_ARGUMENTS_BAD;
    // The mode switch comes first because SCardGotoFIPSRole asks the key for its role afresh and
    // so sees the state after the switch.
    if (dwFID <= 0x80) SCardGotoFIPSMode(hDev);  // the key files
    SCardGotoFIPSRole(hDev);
    Command cmd;
    // Here the file ID travels in P1 and P2 and there is no data field, unlike the deletion, which
    // sends it as data.
    cmd.Header(0x80, 0x7A, static_cast<unsigned char>(dwFID >> 8), static_cast<unsigned char>(dwFID));
    cmd.AppendByte(0x00);
    Response resp;
    unsigned long sw = Send(hDev, cmd, resp);
    if (sw == SW_SUCCESS) DropFromCache(hDev, dwFID);
    return sw;
}

unsigned long SCardEraseMF(long hDev)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    Command cmd;
    cmd.Header(0x80, 0x0E, 0x00, 0x00);
    cmd.AppendByte(0x00);  // P3 00: erase; 04 would ask for the free space
    Response resp;
    unsigned long sw = Send(hDev, cmd, resp);
    // Erasing the master file affects every directory, so the whole cache goes without looking at
    // file classes.
    if (sw == SW_SUCCESS && ServerDataCacheOn()) QXK_ClearAllDataCache(TokenOf(hDev));
    return sw;
}

unsigned long SCardUpdateFileChangeFlag(long hDev)
{
    CommandGuard g(hDev);
    if (!g.ok()) return g.status;
    unsigned char flag[4] = {};
    // The binding is tested first, so QXA_Random is not called without the algorithm library. A
    // random value needs no read of the old flag, though it can by chance equal it, once in 2^32.
    if (!Bound().alg || !QXA_Random(flag, sizeof(flag))) return CKR_GENERAL_ERROR;
    // The file is selected by SCardUpdateBin relative to the key's current state, so the intended
    // directory must already be current.
    return SCardUpdateBin(hDev, QX_EF_CHANGEFLAG, 0, flag, sizeof(flag));
}
