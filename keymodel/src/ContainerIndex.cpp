// ContainerIndex.cpp - the container index on the key and the container
// functions of the plug-in's container row.
#include "ContainerIndex.h"

#include <cstring>
#include <string>
#include <vector>

#include "ContainerChoice.h"
#include "PluginState.h"

namespace keymodel {

namespace {

// Reads and writes the container index file on the key: N entries of 4 bytes, then the data-object
// bytes, then N names of 44 bytes. N comes from the device's slot record, and the key is reached
// through g_callbackFunction. Entry and name are written separately, so the order of the two
// writes matters when a container is created or deleted. A container starts out incomplete, has
// its key files bound later and is found again by name. Between calls only the enumeration cursor
// is kept, in the slot record.
constexpr uint8_t kPriKeyFIDs[] = {0x11, 0x13, 0x15, 0x17, 0x19, 0x1B, 0x1D, 0x1F};

unsigned long DataObjectCountOf(long hDev)
{
    const _SlotInfo* slot = CheckedSlot(hDev);
    return slot ? slot->Config.dwDataObjectCount : 0;
}

// Reads exactly len bytes or fails; a short read counts as a failure. Success is SW_SUCCESS and
// not 0, so callers must compare with it instead of testing for non-zero.
unsigned long ReadIndexBytes(long hDev, unsigned long offset, uint8_t* out, unsigned long len)
{
    if (!g_callbackFunction.SCardReadBin) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned long got = len;
    unsigned long sw = g_callbackFunction.SCardReadBin(hDev, kIndexFID, offset, out, &got);
    if (sw == SW_SUCCESS && got == len) return SW_SUCCESS;
    // The application may have lost its place as current directory: make it
    // current again and read once more.
    if (!g_callbackFunction.SCardExternAuth || g_callbackFunction.SCardExternAuth(hDev, 0) != SW_SUCCESS)
        return KCR_FILE_READ_FAILED;
    // The first attempt may have changed got, so the room is set again before the second read.
    got = len;
    sw = g_callbackFunction.SCardReadBin(hDev, kIndexFID, offset, out, &got);
    return sw == SW_SUCCESS && got == len ? SW_SUCCESS : KCR_FILE_READ_FAILED;
}

// Unlike the read helper this answers CKR_OK on success, which is why callers can return any
// non-zero result directly. A failed write is not repeated.
unsigned long WriteIndexBytes(long hDev, unsigned long offset, const uint8_t* data, unsigned long len)
{
    if (!g_callbackFunction.SCardUpdateBin) return CKR_FUNCTION_NOT_SUPPORTED;
    return g_callbackFunction.SCardUpdateBin(hDev, kIndexFID, offset, data, len) == SW_SUCCESS
               ? CKR_OK
               : KCR_FILE_WRITE_FAILED;
}

// Takes both spellings of success, the card's status word and the plain result 0.
bool Succeeded(unsigned long sw) { return sw == SW_SUCCESS || sw == CKR_OK; }

}  // namespace

unsigned ContainerCountOf(long hDev)
{
    const _SlotInfo* slot = CheckedSlot(hDev);
    return slot ? UsableContainerCount(slot->Config.dwContainerCount) : 0;
}

unsigned long ReadAllEntries(long hDev, IndexTable& table)
{
    table.n = ContainerCountOf(hDev);
    // All kMaxContainers entries are blanked, not just the first n, so a reused table keeps
    // nothing from an earlier read. After a failed read n is set while every entry looks free, so
    // the result must be checked before the table is used.
    for (ContainerEntry& e : table.entry) e = ContainerEntry{};
    if (table.n == 0) return CKR_OK;
    uint8_t bytes[4 * kMaxContainers];
    if (ReadIndexBytes(hDev, 0, bytes, 4 * table.n) != SW_SUCCESS) return KCR_FILE_READ_FAILED;
    for (unsigned i = 0; i < table.n; ++i) memcpy(table.entry[i].b, bytes + 4 * i, 4);
    return CKR_OK;
}

unsigned long ReadEntry(long hDev, unsigned long index, ContainerEntry& entry)
{
    if (index >= ContainerCountOf(hDev)) return CKR_ARGUMENTS_BAD;
    return ReadIndexBytes(hDev, EntryOffset(index), entry.b, 4) == SW_SUCCESS ? CKR_OK : KCR_FILE_READ_FAILED;
}

unsigned long WriteEntry(long hDev, unsigned long index, const ContainerEntry& entry)
{
    if (index >= ContainerCountOf(hDev)) return CKR_ARGUMENTS_BAD;
    return WriteIndexBytes(hDev, EntryOffset(index), entry.b, 4);
}

unsigned long ReadName(long hDev, unsigned long index, uint8_t name[kContainerNameLen])
{
    const unsigned n = ContainerCountOf(hDev);
    if (index >= n) return KCR_FILE_READ_FAILED;
    // With 8 containers and 16 data-object bytes, name 2 starts at 4 * 8 + 16 + 44 * 2 = 136.
    return ReadIndexBytes(hDev, NameOffset(n, DataObjectCountOf(hDev), index), name, kContainerNameLen);
}

unsigned long WriteName(long hDev, unsigned long index, const char* name)
{
    const unsigned n = ContainerCountOf(hDev);
    if (index >= n) return CKR_ARGUMENTS_BAD;
    uint8_t bytes[kContainerNameLen];
    EncodeContainerName(name, bytes);
    return WriteIndexBytes(hDev, NameOffset(n, DataObjectCountOf(hDev), index), bytes, kContainerNameLen);
}

// Reads the names of the used entries from the key in index order and stops at the first match, so
// the lowest index wins. An unreadable name ends the search with an error: answering "not found"
// would let NewContainer create a second container of that name. A null index only asks whether
// the container exists.
unsigned long FindContainerByName(long hDev, const IndexTable& table, const char* name, unsigned long* index)
{
    // Only the whole name chooses a container: a prefix or an empty name
    // would hand out (and later overwrite or delete) somebody else's keys.
    if (!name || !*name) return KCR_SW_FILE_NOT_FOUND;
    for (unsigned i = 0; i < table.n; ++i) {
        if (!table.entry[i].used()) continue;
        uint8_t stored[kContainerNameLen];
        if (ReadName(hDev, i, stored) != SW_SUCCESS) return KCR_FILE_READ_FAILED;
        if (ContainerNameIs(stored, name)) {
            if (index) *index = i;
            return CKR_OK;
        }
    }
    return KCR_SW_FILE_NOT_FOUND;
}

// Refuses a name that is already taken but still sets *index to the existing container. Otherwise
// it takes the first free entry, or makes room by deleting a container, and leaves the new one
// marked incomplete with no key files.
unsigned long NewContainer(long hDev, const char* name, short silent, unsigned long* index)
{
    if (!CheckedSlot(hDev) || !name || !*name || !index) return CKR_ARGUMENTS_BAD;
    IndexTable table;
    if (unsigned long r = ReadAllEntries(hDev, table)) return r;
    if (table.n == 0) return KCR_NO_MORE_CONTAINERS;
    unsigned long found = 0;
    const unsigned long byName = FindContainerByName(hDev, table, name, &found);
    if (byName == CKR_OK) {
        *index = found;
        return KCR_SW_WRONG_PARAMETERS;
    }
    if (byName != KCR_SW_FILE_NOT_FOUND) return byName;

    // table.n is no valid index and stands for "no free entry found".
    unsigned long chosen = table.n;
    for (unsigned i = 0; i < table.n && chosen == table.n; ++i)
        if (!table.entry[i].used()) chosen = i;
    unsigned char freeFID = 0;
    // A free entry alone is not enough, there must also be a free private-key file. With 10
    // entries and 8 containers holding one key each, entry 8 is free but all eight files are
    // taken, so a container is deleted and chosen stays 8. freeFID is only a test; nothing is
    // reserved here.
    if (chosen == table.n || GetFreePriKeyFID(hDev, &freeFID) != CKR_OK) {
        unsigned long cover = 0;
        if (unsigned long r = SelectContainerToCover(hDev, table, silent, &cover)) return r;
        if (!g_callbackFunction.SCardVerifyPIN_Proc) return CKR_PIN_INCORRECT;
        unsigned long remain = 0;
        // The user PIN must be verified before the chosen container is destroyed; without it
        // nothing has been changed yet.
        if (g_callbackFunction.SCardVerifyPIN_Proc(hDev, ROLE_USER, nullptr, &remain, 1) != SW_SUCCESS)
            return CKR_PIN_INCORRECT;
        if (unsigned long r = DelContainer(hDev, cover)) return r;
        if (chosen == table.n) chosen = cover;
    }
    // The name first: an entry never shows in use without its name.
    if (unsigned long r = WriteName(hDev, chosen, name)) return r;
    // A fresh entry drops the flags, key types and key file IDs of whatever was there before. Only
    // the status is set, which is enough for used() to hold and for the name search to find it.
    ContainerEntry entry;
    entry.setStatus(kStatusIncomplete);
    if (unsigned long r = WriteEntry(hDev, chosen, entry)) return r;
    *index = chosen;
    return CKR_OK;
}

unsigned long OpenContainer(long hDev, const char* name, unsigned long* index)
{
    if (!CheckedSlot(hDev) || !index) return CKR_ARGUMENTS_BAD;
    IndexTable table;
    if (unsigned long r = ReadAllEntries(hDev, table)) return r;
    // A null name means the default container, whereas an empty name is looked up as given and is
    // not found.
    return FindContainerByName(hDev, table, name ? name : kDefaultContainerName, index);
}

// Returns one used container per call and keeps its place in the slot record, so two interleaved
// enumerations of one device disturb each other. With entries 0 and 3 used, the calls give 0
// (cursor 1), 3 (cursor 4), then KCR_NO_MORE_CONTAINERS. Any containerType other than 0 finds
// nothing. name needs room for 44 bytes and has no terminating NUL when the name fills them.
unsigned long EnumContainer(long hDev, unsigned long containerType, short first, const ContainerEntry* entries,
                            unsigned long* index, char* name)
{
    _SlotInfo* slot = CheckedSlot(hDev);
    if (!slot || !index) return CKR_ARGUMENTS_BAD;
    if (!name) return KCR_BUFFER_TOO_SMALL;
    IndexTable table;
    if (entries) {
        table.n = ContainerCountOf(hDev);
        memcpy(table.entry, entries, sizeof(ContainerEntry) * table.n);
    } else if (unsigned long r = ReadAllEntries(hDev, table)) {
        return r;
    }
    const unsigned start = first ? 0u : slot->bEnumIndex;
    for (unsigned i = start; containerType == 0 && i < table.n; ++i) {
        if (!table.entry[i].used()) continue;
        // The cursor moves on before the name is read, so an unreadable name does not hold up the
        // next call.
        slot->bEnumIndex = static_cast<uint8_t>(i + 1);
        uint8_t stored[kContainerNameLen];
        if (ReadName(hDev, i, stored) != SW_SUCCESS) return KCR_FILE_READ_FAILED;
        memcpy(name, stored, kContainerNameLen);
        *index = i;
        return CKR_OK;
    }
    slot->bEnumIndex = static_cast<uint8_t>(start);
    return KCR_NO_MORE_CONTAINERS;
}

unsigned long ClearFile(long hDev, unsigned long fid, bool remove)
{
    // ContainerFileID gives 0 for a file the container does not have, so callers need not check
    // first.
    if (fid == 0) return CKR_OK;
    if (!g_callbackFunction.SCardEraseFile || !g_callbackFunction.SCardDeleteFile) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned long sw = g_callbackFunction.SCardEraseFile(hDev, fid);
    if (sw == 0x6A82) return CKR_OK;  // nothing there
    // Values above 0xFFFF are already result codes and pass unchanged; a bare status word such as
    // 0x6982 becomes 0x90006982.
    if (!Succeeded(sw)) return sw > 0xFFFF ? sw : KCR_SW(sw);
    if (!remove) return CKR_OK;
    sw = g_callbackFunction.SCardDeleteFile(hDev, fid);
    if (sw == 0x6A82 || Succeeded(sw)) return CKR_OK;
    return sw > 0xFFFF ? sw : KCR_SW(sw);
}

unsigned long DelContainer(long hDev, unsigned long index)
{
    if (!CheckedSlot(hDev)) return CKR_ARGUMENTS_BAD;
    ContainerEntry entry;
    if (unsigned long r = ReadEntry(hDev, index, entry)) return r;
    const unsigned n = ContainerCountOf(hDev);
    struct PairFiles {
        unsigned priKey, pubKey, cert, priObj, pubObj;
    } const pairs[] = {
        {FILE_SIGN_PRI_KEY, FILE_SIGN_PUB_KEY, FILE_SIGN_CERT, FILE_SIGN_PRI_OBJ, FILE_SIGN_PUB_OBJ},
        {FILE_EXCH_PRI_KEY, FILE_EXCH_PUB_KEY, FILE_EXCH_CERT, FILE_EXCH_PRI_OBJ, FILE_EXCH_PUB_OBJ},
    };
    // The index forgets the files only once the key has let them go, so a
    // failed erase never leaves a key pair behind that nothing points to.
    for (const PairFiles& p : pairs) {
        // The key files are erased but stay on the key, while the certificate and object files are
        // deleted too. If a step fails, the entry still names the key files and the call can be
        // repeated, since files already gone count as done.
        if (unsigned long r = ClearFile(hDev, ContainerFileID(p.priKey, index, n, entry), false)) return r;
        if (unsigned long r = ClearFile(hDev, ContainerFileID(p.pubKey, index, n, entry), false)) return r;
        for (unsigned type : {p.cert, p.priObj, p.pubObj})
            if (unsigned long r = ClearFile(hDev, ContainerFileID(type, index, n, entry), true)) return r;
    }
    // The entry is freed before the name is cleared, the reverse of NewContainer, so a break
    // between the two writes leaves no used entry without a name.
    if (unsigned long r = WriteEntry(hDev, index, ContainerEntry{})) return r;
    return WriteName(hDev, index, nullptr);
}

unsigned long GetContainerInfo(long hDev, unsigned long index, _QXContainerInfo* info)
{
    if (!CheckedSlot(hDev) || !info) return CKR_ARGUMENTS_BAD;
    const unsigned n = ContainerCountOf(hDev);
    if (index >= n) return CKR_ARGUMENTS_BAD;
    ContainerEntry entry;
    if (unsigned long r = ReadEntry(hDev, index, entry)) return r;
    *info = DecodeContainerEntry(index, n, entry);
    return CKR_OK;
}

unsigned long BindPriKeyToContainer(long hDev, unsigned long index, unsigned long fid, unsigned use, unsigned alg)
{
    // The entry stores the file ID in one byte and uses 0 for "no key", hence the range 1 to 0xFF.
    if (!CheckedSlot(hDev) || fid == 0 || fid > 0xFF) return CKR_ARGUMENTS_BAD;
    const unsigned keyType = KeyTypeOfAsymAID(alg);
    if (keyType == kKeyNone) return CKR_ARGUMENTS_BAD;
    ContainerEntry entry;
    if (unsigned long r = ReadEntry(hDev, index, entry)) return r;
    if (!entry.used()) return KCR_SW_FILE_NOT_FOUND;
    // Any use other than KEY_USAGE_SIGNATURE goes to the exchange pair. Binding an SM2 signature
    // key in file 0x13 to a new container gives the bytes 1D 03 13 00: status 1 plus key type 7
    // shifted left by 2, both key flags, then the file ID.
    if (use == KEY_USAGE_SIGNATURE) {
        entry.b[1] |= kSignPubKey | kSignPriKey;
        entry.b[2] = static_cast<uint8_t>(fid);
        entry.setSignKeyType(keyType);
    } else {
        entry.b[1] |= kExchPubKey | kExchPriKey;
        entry.b[3] = static_cast<uint8_t>(fid);
        entry.setExchKeyType(keyType);
    }
    // A container that was marked as having a certificate falls back to incomplete when a key is
    // bound.
    entry.setStatus(kStatusIncomplete);
    return WriteEntry(hDev, index, entry);
}

unsigned long GetContainersCount(long hDev, const ContainerEntry* entries, unsigned long n, unsigned long* count)
{
    if (!CheckedSlot(hDev) || !count) return CKR_ARGUMENTS_BAD;
    IndexTable table;
    if (entries) {
        table.n = ContainerCountOf(hDev);
        memcpy(table.entry, entries, sizeof(ContainerEntry) * table.n);
    } else if (unsigned long r = ReadAllEntries(hDev, table)) {
        return r;
    }
    const unsigned long limit = n < table.n ? n : table.n;
    unsigned long used = 0;
    for (unsigned long i = 0; i < limit; ++i)
        if (table.entry[i].used()) ++used;
    *count = used;
    return CKR_OK;
}

// Walks the odd file IDs in order and returns the first that no entry names, for signature or
// exchange; the even ID after each belongs to the public key. With 0x11 and 0x13 in use the answer
// is 0x15. The ID stays free until BindPriKeyToContainer stores it, so a second call before that
// returns the same one.
unsigned long GetFreePriKeyFID(long hDev, unsigned char* fid)
{
    if (!CheckedSlot(hDev) || !fid) return CKR_ARGUMENTS_BAD;
    IndexTable table;
    if (ReadAllEntries(hDev, table) != CKR_OK) return KCR_SW_FILE_NOT_FOUND;
    for (uint8_t candidate : kPriKeyFIDs) {
        bool taken = false;
        for (unsigned i = 0; i < table.n && !taken; ++i)
            taken = table.entry[i].signPriKeyFID() == candidate || table.entry[i].exchPriKeyFID() == candidate;
        if (!taken) {
            *fid = candidate;
            return CKR_OK;
        }
    }
    return KCR_SW_FILE_NOT_FOUND;
}

unsigned long GetContainerName(long hDev, unsigned long index, char* name)
{
    if (!CheckedSlot(hDev) || !name) return CKR_ARGUMENTS_BAD;
    if (index >= ContainerCountOf(hDev)) return KCR_FILE_READ_FAILED;
    uint8_t stored[kContainerNameLen];
    const unsigned long sw = ReadName(hDev, index, stored);
    // The caller's buffer is written only after a good read. The result is then SW_SUCCESS, not
    // CKR_OK.
    if (sw == SW_SUCCESS) memcpy(name, stored, kContainerNameLen);
    return sw;
}

}  // namespace keymodel
