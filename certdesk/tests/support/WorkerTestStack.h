// WorkerTestStack.h - the environment of the device manager worker's stack
// tests: the test stack (pcscd, our reader driver, virtual keys), a token
// server of the test process, the scripted prompt service, the test's
// settings file, and the three libraries bound by the worker's own
// InitDeviceEnvironments from the build's library folder.
//
//   certdesk_test::WorkerTestStack& env = ...;   // once per test program
//   env.ResetKey(0, "246813");                   // key 0: application 4D01, user PIN 246813
//   env.PutCertificate(0, "c1", FILE_EXCH_CERT, der);  // an exchange certificate in container "c1"
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>

#include "StackSupport.h"
#include "keycore_values.h"
#include "scripted_prompt_service.h"
#include "vkey/testing/stack_env.h"

namespace certdesk_test {

// PINs of the application that ResetKey makes.
extern const char kUserPIN[];
extern const char kSOPIN[];
constexpr int kPinTries = 6;

class WorkerTestStack {
public:
    WorkerTestStack(const std::string& iniPath, const std::string& iniText);

    // The stack, the token server and the libraries are up.
    bool ready() const { return m_ready; }

    // Key `index` factory-new with the application 4D01: user PIN `userPin`
    // (empty: the default user PIN, not yet changed), SO PIN kSOPIN, `tries`
    // tries each; faults, the APDU log and the token server's PIN cache
    // cleared.
    void ResetKey(size_t index, const std::string& userPin = kUserPIN, int tries = kPinTries);
    // Writes `der` as the certificate of kind `kind` (FILE_SIGN_CERT or
    // FILE_EXCH_CERT) into the container `container` (made when missing) of
    // key `index`, whose user PIN is `userPin`; true on success.
    bool PutCertificate(size_t index, const std::string& container, TypeOfFile kind, const QByteArray& der,
                        const std::string& userPin = kUserPIN);
    // Generates an SM2 signature key pair on key `index` into the container
    // `container` (made when missing); true on success.
    bool PutKeyPair(size_t index, const std::string& container, const std::string& userPin = kUserPIN);
    // Runs `work` with key `index` opened through the token manager, once
    // it opens (a key whose line dropped comes back by itself, as a new
    // token); false when it does not open within 10 s.
    bool WithOpenKey(size_t index, const std::function<void(long dev)>& work);
    // The token manager's slot ID of key `index` (0: none).
    unsigned long SlotID(size_t index) const;
    // The default user PIN of the settings library ("" when unset).
    std::string DefaultUserPIN() const;
    // Appends steps to the prompt service's script (fails the test on a bad step).
    void Script(const std::string& steps);

    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    qxprompt_test::ScriptedPromptService prompt;

private:
    bool m_ready = false;
};

// Stack key `index` pulled (its reader taken out, in the network the keys'
// links live in) for the life of the object, put back at its end.
class PulledKey {
public:
    PulledKey(WorkerTestStack& env, int index);
    ~PulledKey();
    PulledKey(const PulledKey&) = delete;
    PulledKey& operator=(const PulledKey&) = delete;

private:
    WorkerTestStack& m_env;
    std::unique_ptr<vkey::testing::RemovedKey> m_removed;
};

}  // namespace certdesk_test
