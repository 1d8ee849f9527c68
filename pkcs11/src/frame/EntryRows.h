// EntryRows.h - the 68 PKCS#11 entry points as data: name, entry and exit
// log formats, what the frame looks up (slot, session or nothing), whether
// the arguments are checked before or after that lookup, and the few
// departures from the common frame (no initialisation check, no exit line
// when the initialisation or argument check fails). The frame itself is
// EntryFrame.h; each exported function gives it its checks and its work.
#ifndef P11_ENTRY_ROWS_H
#define P11_ENTRY_ROWS_H

#include <cstddef>

namespace p11 {

// In the order of the PKCS#11 v2.20 function list.
enum class Fn : unsigned {
    Initialize, Finalize, GetInfo, GetFunctionList, GetSlotList, GetSlotInfo, GetTokenInfo, GetMechanismList,
    GetMechanismInfo, InitToken, InitPIN, SetPIN, OpenSession, CloseSession, CloseAllSessions, GetSessionInfo,
    GetOperationState, SetOperationState, Login, Logout, CreateObject, CopyObject, DestroyObject, GetObjectSize,
    GetAttributeValue, SetAttributeValue, FindObjectsInit, FindObjects, FindObjectsFinal, EncryptInit, Encrypt,
    EncryptUpdate, EncryptFinal, DecryptInit, Decrypt, DecryptUpdate, DecryptFinal, DigestInit, Digest, DigestUpdate,
    DigestKey, DigestFinal, SignInit, Sign, SignUpdate, SignFinal, SignRecoverInit, SignRecover, VerifyInit, Verify,
    VerifyUpdate, VerifyFinal, VerifyRecoverInit, VerifyRecover, DigestEncryptUpdate, DecryptDigestUpdate,
    SignEncryptUpdate, DecryptVerifyUpdate, GenerateKey, GenerateKeyPair, WrapKey, UnwrapKey, DeriveKey, SeedRandom,
    GenerateRandom, GetFunctionStatus, CancelFunction, WaitForSlotEvent,
    Count
};
constexpr size_t kEntryCount = static_cast<size_t>(Fn::Count);

enum class Target : unsigned char { None, Slot, Session };
enum class Order : unsigned char { ArgsFirst, TargetFirst };

enum EntryFlags : unsigned {
    kNoInitCheck = 1,  // runs before C_Initialize too
    kQuietInit = 2,    // no exit line when not initialised
    kQuietArgs = 4,    // no exit line when an argument is refused
};

struct EntryRow {
    Fn fn;
    const char* name;
    const char* enter;      // null: no entry line
    const char* exit;       // null: no exit line
    const char* exitShort;  // a second exit format (C_GetMechanismInfo without pInfo)
    Target target;
    Order order;
    unsigned flags;
};

const EntryRow& RowOf(Fn fn);

}  // namespace p11

#endif  // P11_ENTRY_ROWS_H
