// SecretKeyStackFixture.cpp
#include "SecretKeyStackFixture.h"

namespace p11_test {

// Creates secret keys in m_session, which SetUp must have opened first, and checks the guard bytes
// that follow a stated capacity.
CK_OBJECT_HANDLE SecretKeyStackTest::SecretKey(CK_KEY_TYPE type, const Bytes& value, Template extra)
{
    Template t = std::move(extra);
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, type).Bytes(CKA_VALUE, value);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_EQ(CKR_OK, p11()->C_CreateObject(m_session, t.data(), t.size(), &key));
    return key;
}

bool SecretKeyStackTest::GuardIntact(const Bytes& buffer, size_t capacity)
{
    // With a capacity at or past the buffer's size nothing is compared and the answer is true.
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != kGuardByte) return false;
    return true;
}

}  // namespace p11_test
