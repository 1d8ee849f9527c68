// SessionStackTest.cpp - sessions and login: handles, session states of user
// and SO logins, wrong PINs counting down to a locked PIN, the PIN from the
// prompt service's dialog, the cached PIN after a logout, bounded PINs, and
// the PIN calls C_InitToken, C_InitPIN and C_SetPIN.
#include <string.h>

#include <string>

#include "P11StackFixture.h"

namespace p11_test {
namespace {

// Drives the session, login and PIN calls through p11() and checks each return code together with
// what the token shows afterwards: session states through StateOf, remaining tries through
// TriesLeft. A login belongs to the slot, so the tests act through one session and read the effect
// in its neighbours. A null PIN takes the dialog path, and the user's answer must be queued with
// Script before the call that needs it; PinDialogs then counts the dialogs. Tests that lock or
// change a PIN log in once more to prove the new state.
class SessionStackTest : public P11StackTest {};

TEST_F(SessionStackTest, HandlesAreNumberedAndNeverReused)
{
    const CK_SESSION_HANDLE first = Open(1), second = Open(1);
    // Numbering runs across slots: the third session, on slot 2, follows the second by one
    // although the first handle is free by then.
    EXPECT_EQ(first + 1, second);
    ASSERT_EQ(CKR_OK, p11()->C_CloseSession(first));
    const CK_SESSION_HANDLE third = Open(2);
    EXPECT_EQ(second + 1, third) << "a closed handle is not issued again";
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GetSessionInfo(first, &info));
    // The two answers differ by number: 0 and handles already issued count as closed, while a
    // number beyond the last one issued is an invalid handle.
    EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GetSessionInfo(0, &info));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11()->C_GetSessionInfo(third + 100, &info));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11()->C_CloseSession(third + 100));
    ASSERT_EQ(CKR_OK, p11()->C_GetSessionInfo(third, &info));
    EXPECT_EQ(2u, info.slotID);
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
    EXPECT_EQ(CKF_SERIAL_SESSION | CKF_RW_SESSION, info.flags);
    EXPECT_EQ(0u, info.ulDeviceError);

    CK_SESSION_HANDLE h = 0;
    // CKF_SERIAL_SESSION is missing here, and PKCS#11 requires it in every C_OpenSession.
    EXPECT_EQ(CKR_SESSION_PARALLEL_NOT_SUPPORTED, p11()->C_OpenSession(1, CKF_RW_SESSION, nullptr, nullptr, &h));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11()->C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
    EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GetSessionInfo(second, &info));
    EXPECT_EQ(CKR_OK, p11()->C_GetSessionInfo(third, &info)) << "the other slot's sessions stay";
}

TEST_F(SessionStackTest, UserLoginMovesEverySessionOfTheSlot)
{
    const CK_SESSION_HANDLE rw = Open(1), ro = Open(1, CKF_SERIAL_SESSION), other = Open(2);
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, StateOf(ro));
    ASSERT_EQ(CKR_OK, Login(rw, CKU_USER, kUserPIN));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(rw));
    EXPECT_EQ(CKS_RO_USER_FUNCTIONS, StateOf(ro));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, StateOf(other)) << "another slot's login is its own";
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(Open(1)));
    EXPECT_EQ(CKS_RO_USER_FUNCTIONS, StateOf(Open(1, CKF_SERIAL_SESSION)));
    // The refusal comes through ro although the login was made through rw, because the login
    // covers the whole slot.
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, Login(ro, CKU_USER, kUserPIN));
    // An SO login meets the user (0x104) and the read-only sessions (0xB7):
    // the later check's answer stands.
    EXPECT_EQ(CKR_SESSION_READ_ONLY_EXISTS, Login(rw, CKU_SO, kSOPIN));
    // Logging out through the read-only session also returns rw to its public state, so the second
    // logout, through rw, finds nobody logged in.
    ASSERT_EQ(CKR_OK, p11()->C_Logout(ro));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, StateOf(rw));
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, StateOf(ro));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11()->C_Logout(rw));
    EXPECT_EQ(CKR_USER_TYPE_INVALID, Login(rw, 5, kUserPIN));
}

TEST_F(SessionStackTest, SecurityOfficerLogin)
{
    const CK_SESSION_HANDLE ro = Open(1, CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE rw = Open(1);
    EXPECT_EQ(CKR_SESSION_READ_ONLY_EXISTS, Login(rw, CKU_SO, kSOPIN));
    // The read-only session has to go first: while it is open, the SO login is refused, and once
    // the SO is in, no read-only session can be opened.
    ASSERT_EQ(CKR_OK, p11()->C_CloseSession(ro));
    ASSERT_EQ(CKR_OK, Login(rw, CKU_SO, kSOPIN));
    EXPECT_EQ(CKS_RW_SO_FUNCTIONS, StateOf(rw));
    EXPECT_EQ(CKS_RW_SO_FUNCTIONS, StateOf(Open(1)));
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(CKR_SESSION_READ_WRITE_SO_EXISTS, p11()->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    EXPECT_EQ(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, Login(rw, CKU_USER, kUserPIN));
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, Login(rw, CKU_SO, kSOPIN));
}

TEST_F(SessionStackTest, WrongPinsCountDownToALockedPin)
{
    const CK_SESSION_HANDLE session = Open(1);
    ASSERT_EQ(static_cast<int>(kPinTries), TriesLeft(session));
    // Stops one try before the lock: if kPinTries were 3, left would run through 2 and 1, and the
    // wrong PIN after the loop would use up the last try.
    for (unsigned left = kPinTries - 1; left > 0; --left) {
        EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, kWrongPIN));
        EXPECT_EQ(static_cast<int>(left), TriesLeft(session));
        EXPECT_EQ(CKS_RW_PUBLIC_SESSION, StateOf(session));
    }
    EXPECT_NE(CKR_OK, Login(session, CKU_USER, kWrongPIN));
    EXPECT_EQ(0, TriesLeft(session));
    EXPECT_EQ(CKR_PIN_LOCKED, Login(session, CKU_USER, kUserPIN)) << "even the right PIN, once locked";
    CK_TOKEN_INFO token{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    EXPECT_TRUE(token.flags & CKF_USER_PIN_LOCKED);
    // The SO PIN has a counter of its own, which wrong user PINs leave at its full value.
    EXPECT_EQ(static_cast<int>(kPinTries), TriesLeft(session, CKA_SO_PIN_REMAIN_TRIES));
}

TEST_F(SessionStackTest, PinsAreBoundedNotCut)
{
    const CK_SESSION_HANDLE session = Open(1);
    // kUserPIN followed by 256 bytes: its length modulo 256 would be the PIN.
    std::string longPin = std::string(kUserPIN) + std::string(256, 'x');
    // The length passed is 262, and 262 modulo 256 is 6, the length of kUserPIN. A length cut to
    // one byte would therefore log in with the right PIN instead of failing.
    EXPECT_EQ(CKR_PIN_LEN_RANGE,
              p11()->C_Login(session, CKU_USER, Pin(longPin.c_str()), static_cast<CK_ULONG>(longPin.size())));
    EXPECT_EQ(CKR_PIN_LEN_RANGE, p11()->C_Login(session, CKU_USER, Pin(longPin.c_str()), 65));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, p11()->C_Login(session, CKU_USER, nullptr, 6));
    EXPECT_EQ(static_cast<int>(kPinTries), TriesLeft(session)) << "nothing reached the key";
    EXPECT_EQ(CKR_PIN_LEN_RANGE, p11()->C_SetPIN(session, Pin(longPin.c_str()), 262, Pin(kNewPIN), 6));
    // Old and new PIN are bounded separately: here the old one is right and the new one, at 9
    // bytes, is too long.
    EXPECT_EQ(CKR_PIN_LEN_RANGE, p11()->C_SetPIN(session, Pin(kUserPIN), 6, Pin(longPin.c_str()), 9));
    // Five bytes are too few, and the length is judged before the login: with 6 bytes and nobody
    // logged in, the same call answers CKR_USER_NOT_LOGGED_IN.
    EXPECT_EQ(CKR_PIN_LEN_RANGE, p11()->C_InitPIN(session, Pin(kNewPIN), 5));
    // C_InitToken answers CKR_SESSION_EXISTS while a session is open on the slot, which would hide
    // the length check.
    ASSERT_EQ(CKR_OK, p11()->C_CloseSession(session));
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    EXPECT_EQ(CKR_PIN_LEN_RANGE, p11()->C_InitToken(1, Pin(longPin.c_str()), 262, label));
}

TEST_F(SessionStackTest, PinFromTheDialogAndTheCacheAfterLogout)
{
    const CK_SESSION_HANDLE session = Open(1);
    // A PIN given to C_Login is cached by the token manager.
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPIN));
    // Closing the sessions ends the login without a C_Logout, and that is what keeps the cached
    // PIN usable for the next login.
    ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
    const CK_SESSION_HANDLE again = Open(1);
    EXPECT_EQ(CKR_OK, Login(again, CKU_USER, nullptr)) << "no PIN: the cached one";
    EXPECT_EQ(0u, PinDialogs());
    // After C_Logout this process obtains the PIN again: the dialog.
    ASSERT_EQ(CKR_OK, p11()->C_Logout(again));
    Script(std::string("pin ") + kUserPIN);
    EXPECT_EQ(CKR_OK, Login(again, CKU_USER, nullptr));
    EXPECT_EQ(1u, PinDialogs());
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(again));
    // No step left over means that the login really consumed the scripted answer.
    EXPECT_EQ(0u, Env().prompt.StepsLeft());
    // The user cancels the dialog.
    ASSERT_EQ(CKR_OK, p11()->C_Logout(again));
    Script("cancel");
    EXPECT_EQ(CKR_CANCEL, Login(again, CKU_USER, nullptr));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, StateOf(again));
    // Finalising and initialising again does not bring the cached PIN back.
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
    // The keys must be attached again before Open(1) can succeed after the new C_Initialize.
    ASSERT_TRUE(WaitForKeys(2));
    Script(std::string("pin ") + kUserPIN);
    EXPECT_EQ(CKR_OK, Login(Open(1), CKU_USER, nullptr));
    // The count runs on through C_Finalize: the answered dialog, the cancelled one and this one
    // make three.
    EXPECT_EQ(3u, PinDialogs());
}

TEST_F(SessionStackTest, InitPinWithTheSecurityOfficersPin)
{
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11()->C_InitPIN(session, Pin(kNewPIN), 6));
    // The results are not looked at, since the code of the last wrong try is left open elsewhere
    // too; the counter at 0 is the proof that the PIN is locked.
    for (int i = 0; i < static_cast<int>(kPinTries); ++i) Login(session, CKU_USER, kWrongPIN);
    ASSERT_EQ(0, TriesLeft(session));
    ASSERT_EQ(CKR_OK, Login(session, CKU_SO, kSOPIN));
    ASSERT_EQ(CKR_OK, p11()->C_InitPIN(session, Pin(kNewPIN), 6)) << "a new user PIN unblocks it";
    ASSERT_EQ(CKR_OK, p11()->C_Logout(session));
    // The login proves the new PIN, and the counter below is back at its full value.
    EXPECT_EQ(CKR_OK, Login(session, CKU_USER, kNewPIN));
    EXPECT_EQ(static_cast<int>(kPinTries), TriesLeft(session));
}

TEST_F(SessionStackTest, InitPinNeedsAnSoPinGivenToThisSession)
{
    const CK_SESSION_HANDLE session = Open(1);
    // The protected path: the SO PIN comes from the dialog, not the application.
    Script(std::string("pin ") + kSOPIN);
    ASSERT_EQ(CKR_OK, Login(session, CKU_SO, nullptr));
    // The SO is logged in, yet C_InitPIN refuses: the PIN came from the dialog, whereas the same
    // call works after a C_Login that was handed kSOPIN.
    EXPECT_EQ(CKR_PIN_INVALID, p11()->C_InitPIN(session, Pin(kNewPIN), 6));
}

TEST_F(SessionStackTest, SetPin)
{
    const CK_SESSION_HANDLE ro = Open(1, CKF_SERIAL_SESSION);
    EXPECT_EQ(CKR_SESSION_READ_ONLY, p11()->C_SetPIN(ro, Pin(kUserPIN), 6, Pin(kNewPIN), 6));
    ASSERT_EQ(CKR_OK, p11()->C_CloseSession(ro));
    const CK_SESSION_HANDLE rw = Open(1);
    // A null new PIN with a length, or a new PIN of length 0, is an error when the old PIN is
    // given; the dialog path below passes null and 0 for both.
    EXPECT_EQ(CKR_PIN_INVALID, p11()->C_SetPIN(rw, Pin(kUserPIN), 6, nullptr, 6));
    EXPECT_EQ(CKR_PIN_INVALID, p11()->C_SetPIN(rw, Pin(kUserPIN), 6, Pin(kNewPIN), 0));
    EXPECT_EQ(CKR_PIN_INCORRECT, p11()->C_SetPIN(rw, Pin(kWrongPIN), 6, Pin(kNewPIN), 6));
    ASSERT_EQ(CKR_OK, p11()->C_SetPIN(rw, Pin(kUserPIN), 6, Pin(kNewPIN), 6));
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(rw, CKU_USER, kUserPIN));
    ASSERT_EQ(CKR_OK, Login(rw, CKU_USER, kNewPIN));
    // Both PINs from the dialogs (the old and the new one).
    Script(std::string("pin ") + kNewPIN + " " + kUserPIN);
    // At this point kNewPIN is the current PIN, so the script names it first and kUserPIN second.
    // One dialog collects both, and the token ends with the PIN it started with.
    EXPECT_EQ(CKR_OK, p11()->C_SetPIN(rw, nullptr, 0, nullptr, 0));
    EXPECT_EQ(1u, PinDialogs());
    ASSERT_EQ(CKR_OK, p11()->C_Logout(rw));
    EXPECT_EQ(CKR_OK, Login(rw, CKU_USER, kUserPIN));
}

TEST_F(SessionStackTest, InitToken)
{
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    // Copies the 12 characters without a terminator, since a token label is 32 bytes padded with
    // blanks; 12 and 20 blanks make up the text compared below.
    memcpy(label, "Fresh holder", 12);
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(CKR_SESSION_EXISTS, p11()->C_InitToken(1, Pin(kSOPIN), 8, label));
    ASSERT_EQ(CKR_OK, p11()->C_CloseSession(session));
    // A wrong SO PIN must fail before the token is touched; the dialog's answer is scripted only
    // for the call that succeeds.
    EXPECT_EQ(CKR_PIN_INCORRECT, p11()->C_InitToken(1, Pin(kWrongPIN), 6, label));
    // The token manager asks the user for the new user PIN.
    Script(std::string("pin - ") + kNewPIN);
    ASSERT_EQ(CKR_OK, p11()->C_InitToken(1, Pin(kSOPIN), 8, label));
    CK_TOKEN_INFO token{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &token));
    EXPECT_EQ("Fresh holder" + std::string(20, ' '), std::string(reinterpret_cast<char*>(token.label), 32));
    // The session from the start had to be closed for C_InitToken, so the new user PIN is tried in
    // a fresh one.
    const CK_SESSION_HANDLE after = Open(1);
    EXPECT_EQ(CKR_OK, Login(after, CKU_USER, kNewPIN));
}

}  // namespace
}  // namespace p11_test
