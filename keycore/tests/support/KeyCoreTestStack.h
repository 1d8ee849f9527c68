// KeyCoreTestStack.h - the one environment of the stack tests that build
// the token manager in (its own and the key-model plug-in's): the stack, a
// token server of this process, the token manager started from the build's
// library folder, and, for the tests that need them, the settings file of
// the test and the scripted prompt service. Plus what those tests do with a
// key: open it, lay it out afresh, read its APDU log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RunLogs.h"
#include "StackKeys.h"
#include "StackSupport.h"
#include "scripted_prompt_service.h"
#include "slot_info.h"
#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"

namespace keycore_test {

// The default user PIN from the settings library the token manager loaded
// (empty when not loaded or not set).
std::string DefaultUserPIN();

// The stack key back to its factory state without faults, switched to
// `model` when one is named, and with "mkapp <mkapp>" when that is not empty.
void ResetKey(vkey::ControlClient& ctl, const std::string& model = std::string(),
              const std::string& mkapp = std::string());

// SELECT of a directory by its file ID on an open key; the status word.
unsigned long SelectDF(long dev, unsigned short fid);

struct KeyCoreTestStack {
    // The token manager with the settings it finds and no prompt service;
    // nothing without a stack.
    KeyCoreTestStack();
    // Writes `iniText` to `iniPath` (QX_AUX_INI), starts the prompt service
    // (QXUI_SOCKET) and then the token manager; nothing without a stack.
    KeyCoreTestStack(const std::string& iniPath, const std::string& iniText);

    // The token manager has been started.
    bool started() const { return m_started; }
    // Started, the token server up, the key API bound and a device
    // reference registered.
    bool baseReady() const;

    // The token ID of stack key `key` in `context` (0: none).
    unsigned long TokenOf(long context, std::size_t key) const;
    // The run's log files (RunLogs.h): the libraries' daily logs, the
    // stack's own, the token server's, libaux's and the prompt service's.
    std::vector<std::string> RunLogFiles() const;
    // The codes of the prompt service's requests from number `from` on.
    std::vector<uint32_t> RequestCodes(std::size_t from) const;
    // The first 32-bit value (little-endian) that a request of `code` from
    // number `from` on carried; false when none did.
    bool FirstRequestValue(uint32_t code, std::size_t from, uint32_t* value) const;

    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    qxprompt_test::ScriptedPromptService prompt;
    std::string iniPath;

private:
    void Start(bool withPrompt = false);
    bool m_started = false;
};

// The stack of the tests that need no settings file and no prompt service:
// one KeyCoreTestStack per test program.
vkey::testing::StackEnv& Stack();
bool StackReady();

// A context and one open stack key, closed at scope end.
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
