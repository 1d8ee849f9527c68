// A scripted stand-in for the token server, bound to the token server's
// socket name inside the test's own network namespace: it records every
// request and answers with whatever bytes the test's handler returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "QXKProtocol.h"

// The key the fake server lists until a test's handler answers instead.
constexpr uint32_t kFakeTokenID = 0x20000010;

struct FakeRequest {
    uint32_t code = 0;
    uint32_t handle = 0;
    std::vector<unsigned char> data;
    int connection = 0;   // which accepted connection carried it (1 for the first)
    pid_t peer = 0;       // the process that opened that connection
};

// What the fake server writes back: the chunks are written one after the
// other with a short pause, so that a reply can arrive in pieces. An empty
// list closes the connection instead.
struct FakeReply {
    std::vector<std::vector<unsigned char>> chunks;

    static FakeReply Result(uint32_t code, uint32_t handle, const std::vector<unsigned char>& data = {});
    static FakeReply U32s(uint32_t code, uint32_t handle, const std::vector<uint32_t>& values);
    static FakeReply Close() { return FakeReply{}; }
};

class FakeTokenServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    // Until SetHandler is called: lists one key, kFakeTokenID, and answers 0
    // with no data to everything else. Without `listenNow` the server only
    // holds the name, as a starting token server does, until Listen.
    explicit FakeTokenServer(bool listenNow = true);
    void Listen();
    ~FakeTokenServer();

    void SetHandler(Handler handler);
    std::vector<FakeRequest> Requests();
    size_t RequestCount();
    void ClearRequests();

private:
    void AcceptLoop();
    void Serve(int fd, int connection);

    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    Handler m_handler;
    std::vector<FakeRequest> m_requests;
    std::thread m_acceptThread;
    std::vector<std::thread> m_clients;
};

// Moves the calling process into a network namespace of its own (private
// abstract socket names); false when that is not permitted.
bool EnterPrivateNetworkNamespace();
