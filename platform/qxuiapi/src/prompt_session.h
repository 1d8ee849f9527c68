// One thread's dialog session with the prompt service: the connection opened by
// the session start and closed after its end, one request per UI_ call, polling
// while the service answers "not ready".
#ifndef QXUIAPI_PROMPT_SESSION_H
#define QXUIAPI_PROMPT_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client_config.h"
#include "prompt_connection.h"
#include "prompt_protocol.h"
#include "SecureBuffer.h"

namespace qxui {

class PromptSession {
public:
    PromptSession();
    ~PromptSession();
    PromptSession(const PromptSession&) = delete;
    PromptSession& operator=(const PromptSession&) = delete;

    // The calling thread's session.
    static PromptSession& ForThisThread();

    unsigned long Begin(uint64_t tokenID, int flag);
    unsigned long End();
    unsigned long ShowPin(uint32_t dialogType);
    unsigned long GetPin(unsigned char** ppPIN1, size_t* pLen1, unsigned char** ppPIN2, size_t* pLen2);
    unsigned long RetryPin(long triesLeft);
    unsigned long FinishPin(uint32_t result);
    unsigned long ShowWait(uint32_t waitType, const char* info, size_t infoLen);
    unsigned long GetWaitCommand(uint64_t* pCmd);
    unsigned long FinishWait();
    unsigned long ShowList(uint32_t mode, const char* names);
    unsigned long GetListSelection(uint64_t* pIndex);
    unsigned long MessageBox(uint32_t type, const char* title, const char* text);

    // Forgets the PINs of the last answer (wiped); done at the start of every call.
    void ForgetPins() { qx::SecureBytes().swap(pins_); }

private:
    enum class ReplyWait {
        Immediate,  // the service answers at once: bounded
        Queued,     // the session start: bounded, but may wait behind other clients
        User,       // the service answers when the user has: unbounded
    };

    unsigned long Connect();
    // Sends one request and receives its reply into reply_. A failure, a reply that
    // makes the service close the connection, or a reply the protocol does not
    // know closes the connection.
    unsigned long Exchange(uint32_t code, const uint8_t* data, size_t length, ReplyWait wait);
    // Exchange, repeated every poll period while the answer is "not ready".
    unsigned long Poll(uint32_t code, const uint8_t* data, size_t length, ReplyWait wait);
    void DropConnection();
    void WipeReply();

    ClientConfig config_;
    PromptConnection connection_;
    std::unique_ptr<qxprompt::UIPACKET> reply_;
    qx::SecureBytes pins_;
};

}  // namespace qxui

#endif
