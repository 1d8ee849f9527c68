// P11StackFixture.cpp - the fixture of the provider's stack tests.
#include "P11StackFixture.h"

#include "StackSupport.h"
#include "vkey/testing/stack_gate.h"

namespace p11_test {

namespace {
constexpr uint32_t kPromptGetPIN = 4;  // the prompt protocol's PIN request
}  // namespace

// The static is built on the first call and shared by all tests of the process, so what one test
// changes is still there for the next unless SetUp resets it.
P11TestStack& Env()
{
    static P11TestStack env(std::string(QX_BINARY_DIR) + "/pkcs11/tests/QuillVela-p11-test.ini",
                            "[PIN]\nMinLength=6\nMaxLength=8\nCacheMode=1\n"
                            "[PKCS11]\nPINCacheLogin=1\nNoProtectedAuthPath=0\n"
                            "[Device]\nServerDataCache=0\n");
    return env;
}

void P11StackTest::SetUp()
{
    if (!Env().ready()) QX_STACK_MISSING("no test stack or provider: " << (Env().p11 ? Env().p11->error() : ""));
    Env().ResetKey(0);
    Env().ResetKey(1);
    // The request list outlives a test, so its length now marks where this test's requests begin:
    // with 5 already there, PinDialogs counts from index 5.
    m_promptBase = Env().prompt.Requests().size();
    ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
    // Reached only when C_Initialize succeeded. TearDown runs even after a failed SetUp, and a
    // test that finalises the library itself clears the flag, so C_Finalize is not called a second
    // time.
    m_initialized = true;
    ASSERT_TRUE(WaitForKeys(2)) << "both keys in their slots";
}

void P11StackTest::TearDown()
{
    if (!Env().ready()) return;
    if (m_initialized) p11()->C_Finalize(nullptr);
    // Read after C_Finalize, so that lines logged while finalising are searched for PINs too.
    const std::string log = Env().NewLogText();
    for (const char* pin : {kUserPIN, kSOPIN, kNewPIN, kWrongPIN})
        EXPECT_EQ("", P11TestStack::StandingAlone(log, pin)) << "a log holds the PIN " << pin;
}

CK_SESSION_HANDLE P11StackTest::Open(CK_SLOT_ID slot, CK_FLAGS flags)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(CKR_OK, p11()->C_OpenSession(slot, flags, nullptr, nullptr, &session));
    return session;
}

CK_RV P11StackTest::Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const char* pin)
{
    // A null pin goes on as a null pointer with length 0, the PKCS#11 form for a PIN entered
    // outside the application.
    return p11()->C_Login(session, user, pin ? Pin(pin) : nullptr, pin ? PinLen(pin) : 0);
}

CK_STATE P11StackTest::StateOf(CK_SESSION_HANDLE session)
{
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_OK, p11()->C_GetSessionInfo(session, &info));
    return info.state;
}

int P11StackTest::TriesLeft(CK_SESSION_HANDLE session, CK_ATTRIBUTE_TYPE which)
{
    CK_BYTE tries = 0;
    CK_ATTRIBUTE attribute = {which, &tries, 1};
    return p11()->C_GetAttributeValue(session, CK_INVALID_HANDLE, &attribute, 1) == CKR_OK ? tries : -1;
}

std::vector<CK_SLOT_ID> P11StackTest::PresentSlots()
{
    CK_ULONG count = 0;
    if (p11()->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    std::vector<CK_SLOT_ID> slots(count);
    if (count && p11()->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    // The second call may report fewer slots than the size query did; the cut drops the unused
    // zero entries.
    slots.resize(count);
    return slots;
}

bool P11StackTest::WaitForKeys(size_t count)
{
    // The count must match exactly, so this also waits for a key to go. Each poll repeats the size
    // query that makes the slot table follow the keys.
    return WaitFor([&] { return PresentSlots().size() == count; }, 20000);
}

void P11StackTest::Script(const std::string& steps)
{
    std::string error;
    ASSERT_TRUE(Env().prompt.AddScript(steps, &error)) << error;
}

size_t P11StackTest::PinDialogs() const
{
    size_t n = 0;
    const auto requests = Env().prompt.Requests();
    for (size_t i = m_promptBase; i < requests.size(); ++i)
        if (requests[i].code == kPromptGetPIN) ++n;
    return n;
}

}  // namespace p11_test
