// P11TestStack.h - the environment of the PKCS#11 provider's stack tests: the
// test stack (pcscd, our reader driver, virtual keys), a token server of the
// test process, the scripted prompt service, the test's settings file, and
// the provider opened with dlopen after all of them.
//
//   p11_test::P11TestStack& env = ...;   // once per test program
//   env.ResetKey(0);                     // factory-new key 0 with the application 4D01
//   env.p11->C_Initialize(nullptr);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "P11Provider.h"
#include "RunLogs.h"
#include "StackSupport.h"
#include "scripted_prompt_service.h"
#include "vkey/testing/stack_env.h"

namespace p11_test {

// PINs of the application that ResetKey makes (PINs of their own, so that a
// log scan cannot mistake another suite's lines for them).
extern const char kUserPIN[];
extern const char kSOPIN[];
constexpr unsigned kPinTries = 6;

class P11TestStack {
public:
    // Writes `iniText` to `iniPath` (QX_AUX_INI), starts the prompt service
    // (QXUI_SOCKET), then opens the provider. Nothing without a stack.
    P11TestStack(const std::string& iniPath, const std::string& iniText);

    bool ready() const { return m_ready; }

    // Key `index` back to factory state with the application 4D01 (user PIN
    // kUserPIN, changed from the default; SO PIN kSOPIN; kPinTries tries
    // each), without faults and with an empty APDU log.
    void ResetKey(size_t index);
    // Takes key `index`'s reader out / brings it back (in the keys' network).
    void RemoveKey(size_t index);
    void InsertKey(size_t index);

    // What the run added to the logs since the environment started, without
    // the lines' time headers (whose digits could match a PIN by chance).
    std::string NewLogText() const { return m_logs.NewText(); }
    // The same, of the lines this process wrote to the shared day log only
    // (other runs write their lines there at the same time).
    std::string OwnLogText() const { return m_logs.OwnText(); }
    // The provider's own lines among those (the entry and exit lines of the
    // C_ functions), without the token manager's, which the provider loads.
    std::string ProviderLogText() const;
    // A place where `secret` stands on its own in `text` (not inside a longer
    // run of hexadecimal digits), with some context; "" when there is none.
    static std::string StandingAlone(const std::string& text, const std::string& secret)
    {
        return RunLogs::StandingAlone(text, secret);
    }

    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    qxprompt_test::ScriptedPromptService prompt;
    std::unique_ptr<P11Provider> p11;

private:
    RunLogs m_logs;
    bool m_ready = false;
};

}  // namespace p11_test
