// Requests of a dialog session and the handling of their replies.
#include "prompt_session.h"

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "qxuiapi.h"
#include "service_starter.h"

namespace qxui {

using namespace qxprompt;

PromptSession::PromptSession() : config_(ClientConfig::FromEnvironment()), reply_(new UIPACKET()) {}

PromptSession::~PromptSession() {
    WipeReply();
    DropConnection();
}

PromptSession& PromptSession::ForThisThread() {
    // Created on first use, so that threads that never prompt carry nothing.
    // The pointer lives in the static TLS block (8 bytes), not in blocks
    // allocated on a thread's first use: the sanitizer build's leak check
    // misreads such a block of a loaded library at exit and stops with a
    // fatal error of its own after the test has passed.
    thread_local std::unique_ptr<PromptSession> session __attribute__((tls_model("initial-exec")));
    if (!session) session.reset(new PromptSession());
    return *session;
}

void PromptSession::DropConnection() { connection_.Close(); }

void PromptSession::WipeReply() { qx::SecureWipe(reply_.get(), sizeof(UIPACKET)); }

unsigned long PromptSession::Connect() {
    using Result = PromptConnection::ConnectResult;
    Result result = connection_.Connect(config_.socketName);
    if (result == Result::Connected) return UIRV_OK;
    if (result == Result::PeerRefused) return UIRV_PEER_REFUSED;
    if (result == Result::Failed) return UIRV_NO_SERVICE;

    // Nobody listens: start the service once, then keep trying for a bounded time,
    // but no longer than the started service lives (one that cannot start, for
    // want of a display, ends at once). A full backlog is waited out the same way.
    StartedService started;
    if (result == Result::NoListener && !ServiceStarter::Start(config_.serviceOverride, &started))
        return UIRV_NO_SERVICE;
    const Deadline deadline = Deadline::After(config_.connectBound);
    for (;;) {
        // The pause between attempts; it ends early when the service ends.
        bool ended = false;
        if (started.Watching())
            ended = started.EndedWithin(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = connection_.Connect(config_.socketName);
        if (result == Result::Connected) return UIRV_OK;
        if (result == Result::PeerRefused) return UIRV_PEER_REFUSED;
        // A service that ended left nobody to wait for (another client's may
        // have taken the name: this last attempt would have found it).
        if (ended || result == Result::Failed || deadline.Expired()) return UIRV_NO_SERVICE;
    }
}

unsigned long PromptSession::Exchange(uint32_t code, const uint8_t* data, size_t length, ReplyWait wait) {
    if (!connection_.IsOpen()) return UIRV_NO_SESSION;
    unsigned long rv = connection_.Send(code, data, length, Deadline::After(config_.sendBound));
    if (rv != UIRV_OK) {
        DropConnection();
        return rv;
    }
    const Deadline deadline = wait == ReplyWait::User       ? Deadline::Never()
                              : wait == ReplyWait::Queued ? Deadline::After(config_.queueBound)
                                                          : Deadline::After(config_.replyBound);
    rv = connection_.Receive(reply_.get(), deadline);
    if (rv != UIRV_OK) {
        WipeReply();
        DropConnection();
        return rv;
    }
    const uint32_t answer = reply_->code;
    if (!IsValidReplyCode(answer)) {
        WipeReply();
        DropConnection();
        return UIRV_BAD_REPLY;
    }
    if (ReplyEndsConnection(answer)) DropConnection();
    return answer;
}

unsigned long PromptSession::Poll(uint32_t code, const uint8_t* data, size_t length, ReplyWait wait) {
    for (;;) {
        const unsigned long rv = Exchange(code, data, length, wait);
        if (rv != UIRV_NOT_READY) return rv;
        std::this_thread::sleep_for(config_.pollPeriod);
    }
}

unsigned long PromptSession::Begin(uint64_t tokenID, int flag) {
    // A session left open on this thread is abandoned; its connection would
    // otherwise hold the service.
    DropConnection();
    config_ = ClientConfig::FromEnvironment();
    unsigned long rv = Connect();
    if (rv != UIRV_OK) return rv;
    const std::vector<uint8_t> data = EncodeBeginSession(static_cast<uint16_t>(flag != 0 ? 1 : 0), tokenID);
    rv = Exchange(REQ_BeginSession, data.data(), data.size(), ReplyWait::Queued);
    if (rv != UIRV_OK) DropConnection();
    return rv;
}

unsigned long PromptSession::End() {
    if (!connection_.IsOpen()) return UIRV_NO_SESSION;
    const unsigned long rv = Exchange(REQ_EndSession, nullptr, 0, ReplyWait::Immediate);
    DropConnection();
    WipeReply();
    return rv;
}

unsigned long PromptSession::ShowPin(uint32_t dialogType) {
    const std::vector<uint8_t> data = EncodeU32Request(dialogType);
    return Exchange(REQ_PIN_Show, data.data(), data.size(), ReplyWait::Immediate);
}

unsigned long PromptSession::GetPin(unsigned char** ppPIN1, size_t* pLen1, unsigned char** ppPIN2, size_t* pLen2) {
    const unsigned long rv = Poll(REQ_PIN_GetPIN, nullptr, 0, ReplyWait::Immediate);
    if (rv != UIRV_OK) {
        WipeReply();
        return rv;
    }
    PinFields fields;
    if (!ParsePinBuffer(reply_->data, reply_->length, &fields)) {
        WipeReply();
        DropConnection();
        return UIRV_BAD_REPLY;
    }
    // One copy holds both PINs, each followed by a NUL the caller may rely on.
    const size_t total = static_cast<size_t>(fields.len1) + 1 + fields.len2 + 1;
    qx::SecureBytes joined(total, 0);
    if (fields.len1) std::memcpy(joined.data(), fields.pin1, fields.len1);
    if (fields.len2) std::memcpy(joined.data() + fields.len1 + 1, fields.pin2, fields.len2);
    pins_.swap(joined);   // the previous PINs are wiped as `joined` goes
    WipeReply();
    if (ppPIN1) *ppPIN1 = pins_.data();
    if (pLen1) *pLen1 = fields.len1;
    if (ppPIN2) *ppPIN2 = pins_.data() + fields.len1 + 1;
    if (pLen2) *pLen2 = fields.len2;
    return UIRV_OK;
}

unsigned long PromptSession::RetryPin(long triesLeft) {
    if (triesLeft < INT32_MIN || triesLeft > INT32_MAX) return UIRV_BAD_ARGUMENTS;
    const std::vector<uint8_t> data = EncodeU32Request(static_cast<uint32_t>(static_cast<int32_t>(triesLeft)));
    return Poll(REQ_PIN_Retry, data.data(), data.size(), ReplyWait::User);
}

unsigned long PromptSession::FinishPin(uint32_t result) {
    const std::vector<uint8_t> data = EncodeU32Request(result);
    return Exchange(REQ_PIN_Finish, data.data(), data.size(), ReplyWait::User);
}

unsigned long PromptSession::ShowWait(uint32_t waitType, const char* info, size_t infoLen) {
    if (!info && infoLen) return UIRV_BAD_ARGUMENTS;
    std::vector<uint8_t> data;
    if (!EncodeU32TextRequest(waitType, info, infoLen, &data)) return UIRV_BAD_ARGUMENTS;
    return Exchange(REQ_Waiting_Show, data.data(), data.size(), ReplyWait::Immediate);
}

unsigned long PromptSession::GetWaitCommand(uint64_t* pCmd) {
    if (!pCmd) return UIRV_BAD_ARGUMENTS;
    *pCmd = kWaitCmdNone;
    const unsigned long rv = Exchange(REQ_Waiting_GetCmd, nullptr, 0, ReplyWait::Immediate);
    if (rv != UIRV_OK) return rv;
    if (reply_->length != 8) {
        DropConnection();
        return UIRV_BAD_REPLY;
    }
    *pCmd = GetU64(reply_->data);
    return UIRV_OK;
}

unsigned long PromptSession::FinishWait() { return Exchange(REQ_Waiting_Finish, nullptr, 0, ReplyWait::Immediate); }

unsigned long PromptSession::ShowList(uint32_t mode, const char* names) {
    if (!names) return UIRV_BAD_ARGUMENTS;
    std::vector<uint8_t> data;
    if (!EncodeU32TextRequest(mode, names, kMaxData, &data)) return UIRV_BAD_ARGUMENTS;
    return Exchange(REQ_List_Show, data.data(), data.size(), ReplyWait::Immediate);
}

unsigned long PromptSession::GetListSelection(uint64_t* pIndex) {
    if (!pIndex) return UIRV_BAD_ARGUMENTS;
    const unsigned long rv = Poll(REQ_List_GetSel, nullptr, 0, ReplyWait::Immediate);
    if (rv != UIRV_OK) return rv;
    if (reply_->length != 4) {
        DropConnection();
        return UIRV_BAD_REPLY;
    }
    // -1 (nothing was shown) becomes UINT64_MAX: outside every list.
    *pIndex = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(GetU32(reply_->data))));
    return UIRV_OK;
}

unsigned long PromptSession::MessageBox(uint32_t type, const char* title, const char* text) {
    if (!title || !text) return UIRV_BAD_ARGUMENTS;
    std::vector<uint8_t> data;
    if (!EncodeMessageBox(type, title, text, &data)) return UIRV_BAD_ARGUMENTS;
    return Poll(REQ_MessageBox, data.data(), data.size(), ReplyWait::User);
}

}  // namespace qxui
