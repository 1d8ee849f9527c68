// A prompt-protocol client that speaks raw packets, for tests of the service.
#ifndef PROMPTOR_TESTS_RAW_PROMPT_CLIENT_H
#define PROMPTOR_TESTS_RAW_PROMPT_CLIENT_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prompt_protocol.h"

// Connects to the service in its constructor and then exchanges packets of an 8-byte header and
// data over one blocking socket. Call is Send followed by Reply; Send and SendBytes can also put
// malformed packets on the wire. Waits for input are bounded by the time-out, and failures come
// back as false or -1. The object owns the descriptor, and -1 marks it as closed.
class RawPromptClient {
public:
    explicit RawPromptClient(const std::string& name, int timeoutMs = 5000) : timeoutMs_(timeoutMs) {
        sockaddr_un addr{};
        socklen_t len = 0;
        qxprompt::MakePromptAddress(name.c_str(), &addr, &len);
        // In an abstract socket name every byte within the length counts, so connect is given the
        // length MakePromptAddress set, not the size of the structure. A failed connect leaves
        // ok() false.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) Close();
    }
    ~RawPromptClient() { Close(); }
    // A copy would close the same descriptor a second time.
    RawPromptClient(const RawPromptClient&) = delete;
    RawPromptClient& operator=(const RawPromptClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    // The user ID the service runs as, or -1.
    long PeerUid() const {
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
        return static_cast<long>(cred.uid);
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // Lets the destructor run after an explicit Close without closing a number that may have
        // been reused.
        fd_ = -1;
    }

    // Sends a packet; `declared` overrides the length field.
    bool Send(uint32_t code, const std::vector<uint8_t>& data = {}, int64_t declared = -1) {
        std::vector<uint8_t> p(8);
        qxprompt::PutU32(p.data(), code);
        // With three data bytes and declared = 100, the header announces 100 while only three
        // bytes follow.
        qxprompt::PutU32(p.data() + 4, declared >= 0 ? static_cast<uint32_t>(declared)
                                                     : static_cast<uint32_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        return SendBytes(p);
    }
    bool SendBytes(const std::vector<uint8_t>& bytes) {
        // MSG_NOSIGNAL turns a connection closed by the peer into a false result instead of a
        // SIGPIPE that would end the test. A partial send also counts as failure.
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reply code, or -1 when the connection closed (or stayed silent) without one.
    int64_t Reply(std::vector<uint8_t>* data = nullptr) {
        uint8_t h[8];
        if (!Read(h, 8)) return -1;
        std::vector<uint8_t> d(qxprompt::GetU32(h + 4));
        if (!Read(d.data(), d.size())) return -1;
        if (data) *data = d;
        // The unsigned 32-bit code is widened to 64 bits, so even 0xffffffff stays distinct from
        // -1.
        return qxprompt::GetU32(h);
    }
    int64_t Call(uint32_t code, const std::vector<uint8_t>& data = {}, std::vector<uint8_t>* out = nullptr) {
        if (!Send(code, data)) return -1;
        return Reply(out);
    }
    // True when the service closed the connection (end of stream) within the time-out.
    bool ClosedByPeer() {
        uint8_t b;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs_) <= 0) return false;
        // Only an orderly end of stream yields 0. A waiting byte gives false and is consumed, so a
        // later Reply would be out of step.
        return recv(fd_, &b, 1, 0) == 0;
    }

private:
    // Collects exactly n bytes, since a stream may deliver a packet in pieces. The time-out starts
    // again for each piece, and n = 0 succeeds without waiting, as for a reply with no data.
    bool Read(uint8_t* p, size_t n) {
        size_t done = 0;
        while (done < n) {
            pollfd pf{fd_, POLLIN, 0};
            if (poll(&pf, 1, timeoutMs_) <= 0) return false;
            const ssize_t r = recv(fd_, p + done, n - done, 0);
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
    int timeoutMs_;
};

inline std::vector<uint8_t> U32Data(uint32_t v) { return qxprompt::EncodeU32Request(v); }

#endif
