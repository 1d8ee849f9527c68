// StackFixture.h - the token manager built into the test program, bound
// from the build's library folder, against a token server of this process
// and the stack's virtual keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "slot_info.h"
#include "vkey/testing/stack_env.h"

namespace keycore_test {

// The stack and the started token manager (once per test program).
vkey::testing::StackEnv& Stack();
bool StackReady();

// A context and one open key, closed at scope end.
class OpenKey {
public:
    explicit OpenKey(int keyIndex);
    ~OpenKey();
    long handle() const { return m_hDev; }
    _SlotInfo* slot() const { return SlotFromHandle(m_hDev); }
    unsigned long tokenID() const { return m_tokenID; }
    long context() const { return m_hContext; }
    unsigned long openResult() const { return m_openResult; }
    void Close();

private:
    long m_hContext = 0;
    long m_hDev = 0;
    unsigned long m_tokenID = 0;
    unsigned long m_openResult = ~0UL;
};

// The token ID of a stack key (0 when not found).
unsigned long TokenOfKey(long hContext, int keyIndex);

// A freshly personalised key with the application 4D01 and two EFs:
// 0A01 (6000 bytes, never cached) and 1001 (5000 bytes, cached).
void PrepareKey(int keyIndex);

// The key's APDU log as command header texts ("00b0000000800" ...), the first
// `headerBytes` bytes of each command in lower-case hex.
std::vector<std::string> CommandHeaders(vkey::ControlClient& ctl, std::size_t headerBytes);

std::string Hex(const unsigned char* p, std::size_t n);

}  // namespace keycore_test
