// SkfTestStack.h - the environment of the SKF provider's stack tests: the
// test stack (pcscd, our reader driver, virtual keys), a token server of the
// test process, the scripted prompt service, the test's settings file, and
// the provider opened with dlopen after all of them.
//
//   skf_test::SkfTestStack& env = ...;     // once per test program
//   env.ResetKey(0);                       // factory-new key 0 with the application 4D01
//   std::string name = env.DeviceName(0);  // its SKF device name
//   env.skf->ConnectDev(&name[0], &hDev);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RunLogs.h"
#include "SkfProvider.h"
#include "StackSupport.h"
#include "scripted_prompt_service.h"
#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"

namespace skf_test {

// PINs of the application that ResetKey makes.
extern const char kUserPIN[];
extern const char kSOPIN[];
constexpr unsigned kPinTries = 6;

// The default user PIN of the settings library the provider loaded ("" when
// it is not set).
std::string DefaultUserPIN();

class SkfTestStack {
public:
    // Writes `iniText` to `iniPath` (QX_AUX_INI), starts the prompt service
    // (QXUI_SOCKET), then opens the provider. Nothing without a stack.
    SkfTestStack(const std::string& iniPath, const std::string& iniText);

    // The stack, the token server and the provider are up.
    bool ready() const { return m_ready; }

    // Puts key `index` back to factory state with the application 4D01
    // (user PIN kUserPIN, changed from the default; SO PIN kSOPIN; kPinTries
    // tries each), clears faults, the APDU log and the token server's PIN cache.
    void ResetKey(size_t index);
    // The SKF device name of stack key `index` ("" when not present).
    std::string DeviceName(size_t index) const;
    // The token manager's slot ID (token ID) of stack key `index` (0: none).
    unsigned long SlotID(size_t index) const;
    // Deletes the two files of the signature key pair of container
    // `container` on key `index` through the token manager, for states that
    // SKF alone cannot make. The token manager's result (the first failure).
    unsigned long DeleteSignatureKeyPair(size_t index, const std::string& container) const;
    // True when another connection can take key `index`'s transaction
    // within `waitMs`: nothing holds it.
    bool TransactionFree(size_t index, int waitMs = 1500) const;

    // Ends the token server of the test process (SIGKILL, as a crash would)
    // and waits until it is gone; then a new one serves (started as its
    // service unit does, unless the provider's next call already started
    // it). False when either did not happen.
    bool RestartTokenServer();

    // What the run added to its logs since the environment started (line
    // headers removed, since their digits could match a PIN by chance).
    std::string NewLogText() const { return m_logs.NewText(); }

    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    qxprompt_test::ScriptedPromptService prompt;
    std::unique_ptr<SkfProvider> skf;

private:
    RunLogs m_logs;
    bool m_ready = false;
};

}  // namespace skf_test
