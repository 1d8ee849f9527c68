// KeyCoreTestStack.h - the environment of the token manager's stack tests:
// the stack, a token server of this process, the settings file of the test,
// the scripted prompt service and the token manager bound from the build's
// library folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StackKeys.h"
#include "StackSupport.h"
#include "scripted_prompt_service.h"
#include "vkey/testing/stack_env.h"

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
    // The run's log files: the libraries' daily logs and the stack's own.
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
    bool m_started = false;
};

}  // namespace keycore_test
