// P11StackFixture.h - the fixture of the provider's stack tests: both keys
// factory-new with the application, the library initialised with both keys
// in slots 1 and 2, and after each test the library finalised and the logs
// of the run checked for the test PINs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "P11TestStack.h"

namespace p11_test {

constexpr char kNewPIN[] = "592804";
constexpr char kWrongPIN[] = "160384";

P11TestStack& Env();

// A PIN as the PKCS#11 functions take it.
inline CK_UTF8CHAR_PTR Pin(const char* pin)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
}
inline CK_ULONG PinLen(const char* pin)
{
    return static_cast<CK_ULONG>(std::char_traits<char>::length(pin));
}

// A key's reader taken out for the life of the object (as if the key were
// pulled) and put back at the end, or earlier with PutBack.
class PulledKey {
public:
    explicit PulledKey(size_t index) : m_index(index) { Env().RemoveKey(index); }
    ~PulledKey()
    {
        if (!m_back) Env().InsertKey(m_index);
    }
    PulledKey(const PulledKey&) = delete;
    PulledKey& operator=(const PulledKey&) = delete;
    void PutBack()
    {
        Env().InsertKey(m_index);
        m_back = true;
    }

private:
    size_t m_index;
    bool m_back = false;
};

class P11StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CK_FUNCTION_LIST* p11() const { return Env().p11->list(); }
    // A session on the slot; fails the test when none opens.
    CK_SESSION_HANDLE Open(CK_SLOT_ID slot, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const char* pin);
    CK_STATE StateOf(CK_SESSION_HANDLE session);
    // Remaining tries through object handle 0 (-1 when they cannot be read).
    int TriesLeft(CK_SESSION_HANDLE session, CK_ATTRIBUTE_TYPE which = CKA_USER_PIN_REMAIN_TRIES);
    // The slots that hold a key, after a size query has followed the keys.
    std::vector<CK_SLOT_ID> PresentSlots();
    // Waits until `count` slots hold a key (the table follows the keys).
    bool WaitForKeys(size_t count);
    void Script(const std::string& steps);
    // PIN dialogs the prompt service was asked for since the test began.
    size_t PinDialogs() const;

    bool m_initialized = false;

private:
    size_t m_promptBase = 0;
};

}  // namespace p11_test
