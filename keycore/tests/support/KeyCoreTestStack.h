// KeyCoreTestStack.h - the environment of the token manager's stack tests:
// the stack, a token server of this process, the settings file of the test,
// the scripted prompt service and the token manager bound from the build's
// library folder.
#pragma once

#include <memory>
#include <string>

#include "StackSupport.h"
#include "scripted_prompt_service.h"
#include "vkey/testing/stack_env.h"

namespace keycore_test {

// The default user PIN from the settings library the token manager loaded
// (empty when not loaded or not set).
std::string DefaultUserPIN();

struct KeyCoreTestStack {
    // Writes `iniText` to `iniPath` (QX_AUX_INI), starts the prompt service
    // (QXUI_SOCKET) and then the token manager; nothing without a stack.
    KeyCoreTestStack(const std::string& iniPath, const std::string& iniText);

    // The token manager has been started.
    bool started() const { return m_started; }
    // Started, the token server up, the key API bound and a device
    // reference registered.
    bool baseReady() const;

    std::unique_ptr<vkey::testing::StackEnv> stack;
    std::unique_ptr<PrivateTokenServer> server;
    qxprompt_test::ScriptedPromptService prompt;
    std::string iniPath;

private:
    bool m_started = false;
};

}  // namespace keycore_test
