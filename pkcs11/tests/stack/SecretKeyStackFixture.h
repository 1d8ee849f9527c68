// SecretKeyStackFixture.h - the stack tests of the secret-key mechanisms:
// session secret keys made with C_CreateObject, and single-part and
// multi-part calls with guard bytes past the capacity they state.
#pragma once

#include <string>

#include "KeyStackFixture.h"
#include "SymmetricPeer.h"

namespace p11_test {

class SecretKeyStackTest : public KeyStackTest {
protected:
    void SetUp() override
    {
        KeyStackTest::SetUp();
        m_session = UserSession();
    }
    // A session secret key of the type with the value (extractable, not sensitive).
    CK_OBJECT_HANDLE SecretKey(CK_KEY_TYPE type, const Bytes& value, Template extra = {});
    // Output bytes guarded: a buffer of `capacity` bytes followed by guard
    // bytes that must stay untouched.
    static constexpr size_t kGuard = 32;
    static constexpr unsigned char kGuardByte = 0xA5;
    static bool GuardIntact(const Bytes& buffer, size_t capacity);

    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
};

}  // namespace p11_test
