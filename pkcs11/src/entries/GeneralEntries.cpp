// GeneralEntries.cpp - C_Initialize, C_Finalize, C_GetInfo,
// C_GetFunctionList and the function list, C_GetSessionInfo, the
// operation-state pair, random numbers and the function-status pair.
#include <string.h>

#include <mutex>

#include "binding/KeyCore.h"
#include "common/SharedRoutines.h"
#include "frame/EntryFrame.h"
#include "objects/P11Object.h"

using namespace p11;

namespace {

// C_Initialize and C_Finalize one at a time.
std::mutex g_lifecycleMutex;

// Both text fields are fixed-width and blank-padded, without a terminating zero, as PKCS#11 lays
// down. The copy lengths 9 and 23 therefore leave out the literals' terminators and must change
// together with the texts.
CK_INFO LibraryInfo()
{
    // The zeroed structure leaves zero bytes behind each text. The padding calls get only a field
    // and its size, so those bytes are what marks the end of the text.
    CK_INFO info{};
    info.cryptokiVersion = {2, 20};
    memcpy(info.manufacturerID, "Quillonix", 9);
    info.flags = 0;
    memcpy(info.libraryDescription, "PKCS#11 cryptoki module", 23);
    info.libraryVersion = {5, 0};
    // With the 32-byte field of the standard, the 9 characters are followed by 23 blanks.
    blank_padded_str(info.manufacturerID, sizeof info.manufacturerID);
    blank_padded_str(info.libraryDescription, sizeof info.libraryDescription);
    return info;
}

// A child forked after its parent's C_Initialize starts afresh: the
// sessions, objects and keys it inherited are dropped in this process only,
// and the token manager and the device access library send nothing on the
// parent's connections (each process has its own). Nothing here waits for a
// lock of the parent's: its devices are forgotten, not closed.
void ForgetParentState()
{
    CSlot::ForgetParentWait();
    CSessionsMap::RemoveAllSessions();
    CP11Object::ClearObjects(nullptr, 0, false, false);
    CSlot::ForgetParentDevices();
    ForgetParentInitialization();
}

}  // namespace

// The argument is unnamed and not read, so a null pointer and a filled structure are treated
// alike. The steps go from dropping old state to starting the slot manager, and the initialized
// mark is set last.
P11_EXPORT CK_RV C_Initialize(CK_VOID_PTR)
{
    EntryCall call(Fn::Initialize);
    call.Enter();
    const CK_RV rv = call.Run(NoChecks, [&]() -> CK_RV {
        // Holding the lock from the test to MarkInitialized makes both one step. Of two threads
        // calling together, the second waits and then gets CKR_CRYPTOKI_ALREADY_INITIALIZED.
        std::lock_guard<std::mutex> lock(g_lifecycleMutex);
        if (st_Initialized()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        // Reached only when st_Initialized() is false, so that test must not count an
        // initialization inherited through a fork. Otherwise a child would be refused and the
        // inherited state never dropped.
        if (InitializedByParent()) ForgetParentState();
        // Sessions and objects are cleared on every start, not just after a fork, so no old handle
        // carries over into the new run.
        CSessionsMap::RemoveAllSessions();
        CP11Object::ClearObjects(nullptr, 0, false, false);
        CSlot::NextGeneration();
        // Whatever code the slot manager fails with, the caller sees CKR_DEVICE_ERROR. The return
        // comes before MarkInitialized, so C_Initialize can be tried again.
        if (CSlot::InitializeSlotManager() != CKR_OK) return CKR_DEVICE_ERROR;
        MarkInitialized();
        return CKR_OK;
    });
    // The lock lives inside the lambda, so it is already released when the exit line is written.
    call.Exit(X(rv));
    return rv;
}

// Teardown runs under the same lock as C_Initialize, so a start cannot interleave with it. The
// result is that of the slot manager alone.
P11_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    EntryCall call(Fn::Finalize);
    call.Enter();
    // PKCS#11 reserves this argument and requires it to be null.
    const CK_RV rv = call.Run([&] { return RefuseIf(pReserved != nullptr); },
                              [&]() -> CK_RV {
                                  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
                                  // The mark goes first, before anything is torn down. If
                                  // FinalizeSlotManager then fails, the library is still marked
                                  // finalized and its sessions and objects are gone.
                                  MarkFinalized();
                                  // Waits for slot events are cancelled before the slot manager is
                                  // shut down, since a waiting thread depends on it.
                                  CSlot::CancelWaitForSlotEvent();
                                  CSessionsMap::RemoveAllSessions();
                                  CP11Object::ClearObjects(nullptr, 0, false, false);
                                  return CSlot::FinalizeSlotManager();
                              });
    call.Exit(X(rv));
    return rv;
}

P11_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    EntryCall call(Fn::GetInfo);
    call.Enter();
    const CK_RV rv = call.Run([&] { return Required(pInfo); }, [&] {
        *pInfo = LibraryInfo();
        return CKR_OK;
    });
    // Exit gets no arguments here, so the return code is not handed to the log; the caller still
    // receives it.
    call.Exit();
    return rv;
}

P11_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    EntryCall call(Fn::GetSessionInfo);
    call.Enter(X(hSession));
    // RunSession differs from Run in that it hands the work lambda the CSession belonging to
    // hSession. The check lambda sees only the caller's arguments.
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pInfo); }, [&](CSession& session) {
        *pInfo = session.Info();
        return CKR_OK;
    });
    call.Exit(X(hSession), X(rv));
    return rv;
}

// The buffer pointer is unnamed and the session method takes no arguments, so nothing is written
// to the buffer or the length here. The session only supplies the return code.
P11_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR pulOperationStateLen)
{
    EntryCall call(Fn::GetOperationState);
    call.Enter(X(hSession));
    const CK_RV rv = call.RunSession(hSession, [&] { return Required(pulOperationStateLen); },
                                     [&](CSession& session) { return session.SessionGetOPState(); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                     CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)
{
    EntryCall call(Fn::SetOperationState);
    call.Enter(X(hSession));
    // A null state or a zero length is refused by the check. The bytes themselves and the two key
    // handles are not passed on to the session.
    const CK_RV rv = call.RunSession(hSession, [&] { return RefuseIf(!pOperationState || ulOperationStateLen == 0); },
                                     [&](CSession& session) { return session.SessionSetOPState(); });
    call.Exit(X(hSession), X(rv));
    return rv;
}

P11_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen)
{
    EntryCall call(Fn::SeedRandom);
    // The seed is not written, only its length.
    call.Enter(X(hSession), static_cast<const CK_BYTE*>(nullptr), X(ulSeedLen), X(ulSeedLen));
    // The seed is accepted and not used. Run, not RunSession, is called, so hSession serves the
    // log lines only. A null seed with length 16 is refused, while a null seed with length 0 gives
    // CKR_OK.
    const CK_RV rv = call.Run([&] { return RefuseIf(!pSeed && ulSeedLen != 0); }, [] { return CKR_OK; });
    call.Exit(X(hSession));
    return rv;
}

P11_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen)
{
    EntryCall call(Fn::GenerateRandom);
    call.Enter(X(hSession), X(ulRandomLen));
    const CK_RV rv = call.RunSession(
        hSession,
        [&] {
            if (!pRandomData && ulRandomLen != 0) return CKR_ARGUMENTS_BAD;
            // The buffer is zeroed ahead of the device call, so if that call fails without
            // writing, the caller finds zeros and not old memory contents that could pass for
            // random data.
            if (pRandomData && ulRandomLen) memset(pRandomData, 0, ulRandomLen);
            return CKR_OK;
        },
        [&](CSession& session) -> CK_RV {
            if (ulRandomLen == 0) return CKR_OK;  // nothing asked, nothing to give
            // The bytes come from the device of this session. A null pRandomData cannot get here:
            // with a nonzero length the check refuses it, and with length 0 the line above
            // returns.
            return keycore::QXGetRandom(session.Device(), ulRandomLen, pRandomData);
        });
    // The random bytes are not written, only their length.
    call.Exit(X(hSession), static_cast<const CK_BYTE*>(nullptr), X(ulRandomLen), X(rv));
    return rv;
}

// A leftover of the standard's old parallel sessions, which asks for this fixed answer. The handle
// is logged but not looked up.
P11_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession)
{
    EntryCall call(Fn::GetFunctionStatus);
    call.Enter(X(hSession));
    const CK_RV rv = call.Run(NoChecks, [] { return CKR_FUNCTION_NOT_PARALLEL; });
    call.Exit(X(hSession));
    return rv;
}

// Gives the same fixed answer as C_GetFunctionStatus, again without looking up the session.
P11_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession)
{
    EntryCall call(Fn::CancelFunction);
    call.Enter(X(hSession));
    const CK_RV rv = call.Run(NoChecks, [] { return CKR_FUNCTION_NOT_PARALLEL; });
    call.Exit(X(hSession));
    return rv;
}
