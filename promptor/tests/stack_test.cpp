// The program against the real device access library, token server, pcscd and
// virtual keys (the qx_stack fixture): a key pulled during a PIN dialog ends
// the prompt session.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "StackSupport.h"
#include "program_runner.h"
#include "qxkapi.h"
#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"

using namespace qxprompt;
using vkey::testing::StackEnv;

namespace {

const std::string kProgram = std::string(PROMPTOR_TEST_PROGRAM_DIR) + "/promptor_test_service";

// The token ID the token server gives the key behind `reader`, or 0.
unsigned long TokenOfReader(void* context, const std::string& reader) {
    unsigned long ids[16];
    int count = 0;
    if (QXK_GetDevList(context, nullptr, ids, &count) != 0) return 0;
    for (int i = 0; i < count && i < 16; ++i) {
        char name[512] = {};
        if (QXK_GetDevDescr(context, ids[i], name) == 0 && reader == name) return ids[i];
    }
    return 0;
}

TEST(PromptorStack, APulledKeyEndsThePromptSession) {
    if (!StackEnv::available()) QX_STACK_MISSING("needs the qx_stack fixture");
    StackEnv stack = StackEnv::fromEnvironment();
    PrivateTokenServer server;
    if (!server.ok()) QX_STACK_MISSING("needs CAP_SYS_ADMIN for a private network namespace");
    void* context = nullptr;
    ASSERT_EQ(0u, QXK_EstablishContext(&context));
    unsigned long token = 0;
    ASSERT_TRUE(WaitFor([&] { return (token = TokenOfReader(context, stack.key(0).reader)) != 0; }, 10000));

    Program promptor(kProgram);
    auto client = ConnectTo(ServiceSocket("promptor_test_service"));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Call(REQ_BeginSession, EncodeBeginSession(0, token)), UI_OK);
    EXPECT_EQ(client->Call(REQ_PIN_Show, EncodeU32Request(PIN_DLG_VERIFY_USER)), UI_OK);
    EXPECT_EQ(client->Call(REQ_PIN_GetPIN), UI_NOT_READY);
    // The keys' links live in the original network namespace; the key goes
    // back whatever the outcome.
    server.InHostNetwork([&] { stack.removeKey(0); });
    struct PutBack {
        PrivateTokenServer& server;
        StackEnv& stack;
        ~PutBack() { server.InHostNetwork([this] { stack.run("insert-key", {"0"}); }); }
    } putBack{server, stack};
    // The token server notices the removal in its own time; the bound only
    // guards against a hang.
    int64_t reply = UI_NOT_READY;
    for (int i = 0; i < 300 && reply == UI_NOT_READY; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reply = client->Call(REQ_PIN_GetPIN);
    }
    EXPECT_EQ(reply, UI_TOKEN_NOT_PRESENT);
    EXPECT_TRUE(client->ClosedByPeer());
    QXK_ReleaseContext(context);
}

}  // namespace
