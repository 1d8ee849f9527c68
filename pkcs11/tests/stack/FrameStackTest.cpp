// FrameStackTest.cpp - the entry-point frame of all 68 functions in one
// table (before C_Initialize, and with missing arguments), the library's
// states and information, random numbers, the function-status and
// operation-state pairs, and the log lines the frame writes.
#include <string.h>

#include <functional>
#include <string>

#include "P11StackFixture.h"

namespace p11_test {
namespace {

// One entry point called with missing or empty arguments on a given session.
struct Entry {
    // Printed with a failed comparison in either pass, so that a wrong answer can be traced to its
    // row.
    const char* name;
    // Makes the call through the function list it is handed. Rows whose function takes no session
    // ignore the second argument.
    std::function<CK_RV(CK_FUNCTION_LIST*, CK_SESSION_HANDLE)> call;
    // Expected whatever the arguments are. The table gives CKR_CRYPTOKI_NOT_INITIALIZED in every
    // row, so the initialisation check has to come before any check of arguments or handles.
    CK_RV uninitialised;  // before C_Initialize
    // Expected on an open session with no user logged in. Rows that cannot simply leave a pointer
    // out pass a bad handle, slot or user type and name the more specific code.
    CK_RV missing;        // initialised, open session, arguments missing
};

// The lambdas capture nothing and run after this function has returned, so the arguments they
// share are static locals. Automatic variables would need a capture and would be gone by the time
// of the call.
std::vector<Entry> Entries()
{
    // A mechanism that is present, for the generate, wrap and unwrap rows, so that the refusal
    // comes from another argument, such as the null key handle of C_GenerateKey.
    static CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    // Stands for any buffer that is given, and also for the reserved argument of C_Finalize, which
    // has to be null to be accepted. Lengths passed with it must stay within 16 bytes.
    static CK_BYTE data[16];
    // The length argument where it is not the missing one. The rows share it, so no row may count
    // on its value.
    static CK_ULONG len;
    static CK_ATTRIBUTE label = {CKA_LABEL, data, 1};
    // An attribute type that C_FindObjectsInit is expected to refuse with
    // CKR_ATTRIBUTE_TYPE_INVALID. The template itself is well formed, so this row tests the type
    // and not a null pointer.
    static CK_ATTRIBUTE unknownType = {CKA_URL, data, 1};
    // A place for a new handle, so that C_CreateObject fails on its null template and
    // C_GenerateKeyPair on its missing private-key handle alone.
    static CK_OBJECT_HANDLE object;
    const CK_RV NI = CKR_CRYPTOKI_NOT_INITIALIZED, BAD = CKR_ARGUMENTS_BAD, NOTINIT = CKR_OPERATION_NOT_INITIALIZED;
    using F = CK_FUNCTION_LIST*;
    using S = CK_SESSION_HANDLE;
    // All rows run in order on one session, so none may end it or the library. C_Finalize gets a
    // non-null reserved argument and must be refused, C_CloseSession gets a handle that is not the
    // open one, and C_CloseAllSessions names slot 9. C_Logout expects that nobody is logged in, so
    // no row may log in either; C_Login uses user type 7 for that. C_WaitForSlotEvent passes
    // CKF_DONT_BLOCK so that it cannot hold up the test.
    return {
        {"C_Finalize", [](F f, S) { return f->C_Finalize(data); }, NI, BAD},
        {"C_GetInfo", [](F f, S) { return f->C_GetInfo(nullptr); }, NI, BAD},
        {"C_GetSlotList", [](F f, S) { return f->C_GetSlotList(CK_FALSE, nullptr, nullptr); }, NI, BAD},
        {"C_GetSlotInfo", [](F f, S) { return f->C_GetSlotInfo(1, nullptr); }, NI, BAD},
        {"C_GetTokenInfo", [](F f, S) { return f->C_GetTokenInfo(1, nullptr); }, NI, BAD},
        {"C_GetMechanismList", [](F f, S) { return f->C_GetMechanismList(1, nullptr, nullptr); }, NI, BAD},
        {"C_GetMechanismInfo", [](F f, S) { return f->C_GetMechanismInfo(1, CKM_SHA256, nullptr); }, NI, BAD},
        {"C_InitToken", [](F f, S) { return f->C_InitToken(1, nullptr, 0, nullptr); }, NI, BAD},
        {"C_InitPIN", [](F f, S s) { return f->C_InitPIN(s, nullptr, 6); }, NI, BAD},
        {"C_SetPIN", [](F f, S s) { return f->C_SetPIN(s, data, 6, nullptr, 0); }, NI, CKR_PIN_INVALID},
        {"C_OpenSession", [](F f, S) { return f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr); }, NI,
         BAD},
        {"C_CloseSession", [](F f, S) { return f->C_CloseSession(0x7FFFFFF0); }, NI, CKR_SESSION_HANDLE_INVALID},
        {"C_CloseAllSessions", [](F f, S) { return f->C_CloseAllSessions(9); }, NI, CKR_SLOT_ID_INVALID},
        {"C_GetSessionInfo", [](F f, S s) { return f->C_GetSessionInfo(s, nullptr); }, NI, BAD},
        {"C_GetOperationState", [](F f, S s) { return f->C_GetOperationState(s, nullptr, nullptr); }, NI, BAD},
        {"C_SetOperationState", [](F f, S s) { return f->C_SetOperationState(s, nullptr, 0, 0, 0); }, NI, BAD},
        {"C_Login", [](F f, S s) { return f->C_Login(s, 7, nullptr, 0); }, NI, CKR_USER_TYPE_INVALID},
        {"C_Logout", [](F f, S s) { return f->C_Logout(s); }, NI, CKR_USER_NOT_LOGGED_IN},
        {"C_CreateObject", [](F f, S s) { return f->C_CreateObject(s, nullptr, 0, &object); }, NI, BAD},
        {"C_CopyObject", [](F f, S s) { return f->C_CopyObject(s, 1, &label, 1, nullptr); }, NI, BAD},
        {"C_DestroyObject", [](F f, S s) { return f->C_DestroyObject(s, 0x7FFFFFF0); }, NI, CKR_OBJECT_HANDLE_INVALID},
        {"C_GetObjectSize", [](F f, S s) { return f->C_GetObjectSize(s, 1, nullptr); }, NI, BAD},
        {"C_GetAttributeValue", [](F f, S s) { return f->C_GetAttributeValue(s, 1, nullptr, 0); }, NI, BAD},
        {"C_SetAttributeValue", [](F f, S s) { return f->C_SetAttributeValue(s, 1, nullptr, 0); }, NI, BAD},
        {"C_FindObjectsInit", [](F f, S s) { return f->C_FindObjectsInit(s, &unknownType, 1); }, NI,
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"C_FindObjects", [](F f, S s) { return f->C_FindObjects(s, nullptr, 1, nullptr); }, NI, BAD},
        {"C_FindObjectsFinal", [](F f, S s) { return f->C_FindObjectsFinal(s); }, NI, NOTINIT},
        {"C_EncryptInit", [](F f, S s) { return f->C_EncryptInit(s, nullptr, 1); }, NI, BAD},
        {"C_Encrypt", [](F f, S s) { return f->C_Encrypt(s, data, 0, data, &len); }, NI, BAD},
        {"C_EncryptUpdate", [](F f, S s) { return f->C_EncryptUpdate(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_EncryptFinal", [](F f, S s) { return f->C_EncryptFinal(s, data, nullptr); }, NI, BAD},
        {"C_DecryptInit", [](F f, S s) { return f->C_DecryptInit(s, nullptr, 1); }, NI, BAD},
        {"C_Decrypt", [](F f, S s) { return f->C_Decrypt(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_DecryptUpdate", [](F f, S s) { return f->C_DecryptUpdate(s, data, 1, data, nullptr); }, NI, BAD},
        {"C_DecryptFinal", [](F f, S s) { return f->C_DecryptFinal(s, data, nullptr); }, NI, BAD},
        {"C_DigestInit", [](F f, S s) { return f->C_DigestInit(s, nullptr); }, NI, BAD},
        {"C_Digest", [](F f, S s) { return f->C_Digest(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_DigestUpdate", [](F f, S s) { return f->C_DigestUpdate(s, nullptr, 1); }, NI, BAD},
        {"C_DigestKey", [](F f, S s) { return f->C_DigestKey(s, 1); }, NI, NOTINIT},
        {"C_DigestFinal", [](F f, S s) { return f->C_DigestFinal(s, data, nullptr); }, NI, BAD},
        {"C_SignInit", [](F f, S s) { return f->C_SignInit(s, nullptr, 1); }, NI, BAD},
        {"C_Sign", [](F f, S s) { return f->C_Sign(s, data, 1, data, nullptr); }, NI, BAD},
        {"C_SignUpdate", [](F f, S s) { return f->C_SignUpdate(s, nullptr, 1); }, NI, BAD},
        {"C_SignFinal", [](F f, S s) { return f->C_SignFinal(s, data, nullptr); }, NI, BAD},
        {"C_SignRecoverInit", [](F f, S s) { return f->C_SignRecoverInit(s, nullptr, 1); }, NI, BAD},
        {"C_SignRecover", [](F f, S s) { return f->C_SignRecover(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_VerifyInit", [](F f, S s) { return f->C_VerifyInit(s, nullptr, 1); }, NI, BAD},
        {"C_Verify", [](F f, S s) { return f->C_Verify(s, data, 1, nullptr, 1); }, NI, BAD},
        {"C_VerifyUpdate", [](F f, S s) { return f->C_VerifyUpdate(s, data, 0); }, NI, BAD},
        {"C_VerifyFinal", [](F f, S s) { return f->C_VerifyFinal(s, data, 0); }, NI, BAD},
        {"C_VerifyRecoverInit", [](F f, S s) { return f->C_VerifyRecoverInit(s, nullptr, 1); }, NI, BAD},
        {"C_VerifyRecover", [](F f, S s) { return f->C_VerifyRecover(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_DigestEncryptUpdate", [](F f, S s) { return f->C_DigestEncryptUpdate(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_DecryptDigestUpdate", [](F f, S s) { return f->C_DecryptDigestUpdate(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_SignEncryptUpdate", [](F f, S s) { return f->C_SignEncryptUpdate(s, data, 1, data, nullptr); }, NI, BAD},
        {"C_DecryptVerifyUpdate", [](F f, S s) { return f->C_DecryptVerifyUpdate(s, nullptr, 1, data, &len); }, NI, BAD},
        {"C_GenerateKey", [](F f, S s) { return f->C_GenerateKey(s, &sha, nullptr, 0, nullptr); }, NI, BAD},
        {"C_GenerateKeyPair",
         [](F f, S s) { return f->C_GenerateKeyPair(s, &sha, nullptr, 0, nullptr, 0, &object, nullptr); }, NI, BAD},
        {"C_WrapKey", [](F f, S s) { return f->C_WrapKey(s, &sha, 1, 2, data, nullptr); }, NI, BAD},
        {"C_UnwrapKey", [](F f, S s) { return f->C_UnwrapKey(s, &sha, 1, data, 0, nullptr, 0, &object); }, NI, BAD},
        {"C_DeriveKey", [](F f, S s) { return f->C_DeriveKey(s, nullptr, 1, nullptr, 0, &object); }, NI, BAD},
        {"C_SeedRandom", [](F f, S s) { return f->C_SeedRandom(s, nullptr, 4); }, NI, BAD},
        {"C_GenerateRandom", [](F f, S s) { return f->C_GenerateRandom(s, nullptr, 4); }, NI, BAD},
        {"C_GetFunctionStatus", [](F f, S s) { return f->C_GetFunctionStatus(s); }, NI, CKR_FUNCTION_NOT_PARALLEL},
        {"C_CancelFunction", [](F f, S s) { return f->C_CancelFunction(s); }, NI, CKR_FUNCTION_NOT_PARALLEL},
        {"C_WaitForSlotEvent", [](F f, S) { return f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr); }, NI, BAD},
    };
}

class FrameStackTest : public P11StackTest {};

TEST_F(FrameStackTest, EveryEntryPointChecksInitialisationAndItsArguments)
{
    const std::vector<Entry> entries = Entries();
    // 66 rows and the two functions left out make 68. A row dropped or added by mistake shows up
    // here.
    EXPECT_EQ(entries.size() + 2, 68u) << "the table holds every function but C_Initialize and C_GetFunctionList";
    // Opened without a login, as the C_Logout row needs.
    const CK_SESSION_HANDLE session = Open(1);
    for (const Entry& e : entries) EXPECT_EQ(e.missing, e.call(p11(), session)) << e.name << " (missing arguments)";

    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    // C_Finalize was called directly, so the fixture's flag has to be brought into line by hand.
    m_initialized = false;
    // The session value is stale by now, yet no row may answer with a handle error: the missing
    // initialisation is reported first.
    for (const Entry& e : entries) EXPECT_EQ(e.uninitialised, e.call(p11(), session)) << e.name << " (not initialised)";
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(CKR_OK, p11()->C_GetFunctionList(&list)) << "works before C_Initialize";
    // The list is the same one the test already holds, so pointers taken from it earlier stay
    // usable across C_Finalize.
    EXPECT_EQ(list, p11());
    EXPECT_EQ(CKR_ARGUMENTS_BAD, p11()->C_GetFunctionList(nullptr));
}

TEST_F(FrameStackTest, InitialisationStates)
{
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, p11()->C_Initialize(nullptr));
    CK_BYTE reserved = 0;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, p11()->C_Finalize(&reserved));
    CK_INFO info{};
    EXPECT_EQ(CKR_OK, p11()->C_GetInfo(&info)) << "still initialised";
    const CK_SESSION_HANDLE session = Open(1);
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11()->C_GetInfo(&info));
    // Finalise and initialise are paired here, so the library ends the test initialised and
    // m_initialized needs no change.
    ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
    CK_SESSION_INFO sessionInfo{};
    // A handle issued before C_Finalize is told apart from one never issued: 0x7FFFFFF0 gets
    // CKR_SESSION_HANDLE_INVALID in the other tests.
    EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GetSessionInfo(session, &sessionInfo))
        << "sessions end with C_Finalize, and their handles are not issued again";
    ASSERT_TRUE(WaitForKeys(2));
    // Numbering goes on across C_Finalize. If it began again, an old handle could name a new
    // session.
    EXPECT_GT(Open(1), session);
}

TEST_F(FrameStackTest, LibraryInformationAndFunctionList)
{
    CK_INFO info{}, again{};
    ASSERT_EQ(CKR_OK, p11()->C_GetInfo(&info));
    ASSERT_EQ(CKR_OK, p11()->C_GetInfo(&again));
    // Compares the whole structure, including any padding between the fields, so both copies start
    // out zeroed.
    EXPECT_EQ(0, memcmp(&info, &again, sizeof info)) << "the same bytes every time";
    EXPECT_EQ(2, info.cryptokiVersion.major);
    EXPECT_EQ(20, info.cryptokiVersion.minor);
    // The text fields are padded with blanks and carry no terminating null, hence the explicit
    // length: 9 letters and 23 blanks make 32.
    EXPECT_EQ(std::string("Quillonix") + std::string(23, ' '),
              std::string(reinterpret_cast<char*>(info.manufacturerID), sizeof info.manufacturerID));
    // 23 characters and 9 blanks, again 32.
    EXPECT_EQ(std::string("PKCS#11 cryptoki module") + std::string(9, ' '),
              std::string(reinterpret_cast<char*>(info.libraryDescription), sizeof info.libraryDescription));
    EXPECT_EQ(0u, info.flags);
    EXPECT_EQ(5, info.libraryVersion.major);
    EXPECT_EQ(0, info.libraryVersion.minor);

    // The function list carries a version of its own, which has to agree with cryptokiVersion
    // above.
    EXPECT_EQ(2, p11()->version.major);
    EXPECT_EQ(20, p11()->version.minor);
    // Every slot of the list is filled.
    const auto* slots = reinterpret_cast<void* const*>(&p11()->C_Initialize);
    // Reads the list as an array that starts at C_Initialize, behind the version field. Index 0 is
    // C_Initialize and index 67 is C_WaitForSlotEvent.
    for (size_t i = 0; i < 68; ++i) EXPECT_NE(nullptr, slots[i]) << "function " << i;
}

TEST_F(FrameStackTest, RandomNumbersComeFromTheKeyAndStayOutOfTheLog)
{
    // A read-only session without a login is enough for random numbers.
    const CK_SESSION_HANDLE session = Open(1, CKF_SERIAL_SESSION);
    CK_BYTE random[32] = {};
    ASSERT_EQ(CKR_OK, p11()->C_GenerateRandom(session, random, sizeof random));
    CK_BYTE zero[32] = {};
    EXPECT_NE(0, memcmp(random, zero, sizeof random));
    EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(session, random, 0)) << "nothing asked, nothing given";
    // A null buffer is accepted because the length is 0. With length 4 the table above expects
    // CKR_ARGUMENTS_BAD.
    EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(session, nullptr, 0));

    CK_BYTE filled[8];
    // A known non-zero pattern, without which the clearing could not be seen.
    memset(filled, 0xAB, sizeof filled);
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11()->C_GenerateRandom(0x7FFFFFF0, filled, sizeof filled));
    EXPECT_EQ(0, memcmp(filled, zero, sizeof filled)) << "the buffer is cleared before the session is looked up";
    // Hands the generated bytes back in, so the log search below covers them as input as well as
    // output.
    EXPECT_EQ(CKR_OK, p11()->C_SeedRandom(session, random, sizeof random));

    char hex[65];
    // Each call writes two digits and a null that the next call overwrites. The last null lands on
    // hex[64], which is why the array holds 65.
    for (size_t i = 0; i < sizeof random; ++i) snprintf(hex + 2 * i, 3, "%02x", random[i]);
    const std::string log = Env().NewLogText();
    std::string upper(hex);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Looks for the first 16 digits only, that is 8 bytes, so a log line with just the start of
    // the buffer is caught too. The upper-case search does the same for the other spelling.
    EXPECT_EQ(std::string::npos, log.find(std::string(hex, 16)));
    EXPECT_EQ(std::string::npos, log.find(upper.substr(0, 16)));
    // Without this an empty log would pass both searches above.
    EXPECT_NE(std::string::npos, log.find("Enter C_GenerateRandom")) << "the provider's lines were written";
}

TEST_F(FrameStackTest, FunctionStatusAndOperationState)
{
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, p11()->C_GetFunctionStatus(session));
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, p11()->C_CancelFunction(0x7FFFFFF0)) << "no session lookup";
    // A recognisable value that shows whether the call writes to the length.
    CK_ULONG stateLen = 1234;
    EXPECT_EQ(CKR_STATE_UNSAVEABLE, p11()->C_GetOperationState(session, nullptr, &stateLen)) << "nothing is saved";
    EXPECT_EQ(1234u, stateLen) << "the caller's length is left as it was";
    CK_BYTE state[4] = {};
    // With a state buffer given, the answer is about the state; a null one is CKR_ARGUMENTS_BAD in
    // the table.
    EXPECT_EQ(CKR_SAVED_STATE_INVALID, p11()->C_SetOperationState(session, state, sizeof state, 0, 0));
    CK_BYTE out[64];
    CK_ULONG outLen = sizeof out;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11()->C_EncryptFinal(0x7FFFFFF0, out, &outLen));
}

TEST_F(FrameStackTest, EntryAndExitLines)
{
    const CK_SESSION_HANDLE session = Open(1);
    // Marks the end of the log so far, so that lines from the set-up and from Open are not
    // counted. The substr below relies on the log only growing.
    const size_t before = Env().OwnLogText().size();
    CK_INFO info{};
    p11()->C_GetInfo(&info);
    p11()->C_GetInfo(nullptr);
    CK_ULONG size = 0;
    const CK_OBJECT_HANDLE absent = 0x7ABCDEF0;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11()->C_GetObjectSize(session, absent, &size));
    // The library is finalised only to make one call while it is down, then started again. The
    // flag follows both steps, so the fixture finds the state it expects.
    p11()->C_Finalize(nullptr);
    m_initialized = false;
    p11()->C_GetFunctionStatus(session);
    p11()->C_Initialize(nullptr);
    m_initialized = true;

    const std::string log = Env().OwnLogText().substr(before);
    auto count = [&](const std::string& text) {
        size_t n = 0;
        // Moves on by one character after each hit, so every occurrence is counted.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(2u, count("Enter C_GetInfo"));
    EXPECT_EQ(1u, count("Exit  C_GetInfo")) << "a null pInfo writes no exit line";
    // Handles are logged as eight lower-case hex digits, so session 1 would read 0x00000001. The
    // cast makes the handle fit the %x conversion.
    EXPECT_EQ(1u, count("Enter C_GetObjectSize hSession=0x" + [&] {
                         char h[16];
                         snprintf(h, sizeof h, "%08x", static_cast<unsigned>(session));
                         return std::string(h);
                     }() + ",hObject=0x7abcdef0"));
    EXPECT_EQ(0u, count("Exit  C_GetObjectSize hSession")) << "an object not found writes no exit line";
    EXPECT_EQ(0u, count("Exit  C_GetFunctionStatus")) << "not initialised: no exit line";
    // The entry line is written even while the library is not initialised, so it comes ahead of
    // that check.
    EXPECT_EQ(1u, count("Enter C_GetFunctionStatus"));
    EXPECT_NE(0u, count("Exit  C_Initialize rc=0x00000000"));
    EXPECT_EQ(0u, count("C_GetFunctionList")) << "writes no log line";
}

}  // namespace
}  // namespace p11_test
