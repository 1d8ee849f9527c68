// Scripted stand-in for the token server (see FakeTokenServer.h).
#include "FakeTokenServer.h"

#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Plays the token server on its abstract socket name and answers requests with what the test's
// handler returns. The constructor binds the name, Listen starts the accept thread, and each
// accepted connection gets a thread running Serve, which reads a request, records it, calls the
// handler and writes the reply. The handler and the request list are shared with the test under
// m_lock. The polling loops look at m_stop between waits, so the destructor can end and join the
// threads.
bool ReadAll(int fd, void* buf, size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ssize_t n = read(fd, p, len);
        // Zero means the peer closed, so a message cut off halfway counts as a failure too.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const std::vector<unsigned char>& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that hung up into an error; SIGPIPE would end the
        // test process.
        const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

}  // namespace

FakeReply FakeReply::Result(uint32_t code, uint32_t handle, const std::vector<unsigned char>& data)
{
    // Code at 0, handle at 4, data length at 8, then the data: {0x90, 0x00} makes one chunk of 12
    // + 2 bytes.
    std::vector<unsigned char> bytes(COMM_HEADER_SIZE + data.size());
    CommPutU32(&bytes[0], code);
    CommPutU32(&bytes[4], handle);
    CommPutU32(&bytes[8], static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes.begin() + COMM_HEADER_SIZE);
    return FakeReply{{bytes}};
}

FakeReply FakeReply::U32s(uint32_t code, uint32_t handle, const std::vector<uint32_t>& values)
{
    std::vector<unsigned char> data(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        CommPutU32(&data[i * 4], values[i]);
    return Result(code, handle, data);
}

bool EnterPrivateNetworkNamespace()
{
    // Abstract socket names belong to the network namespace, so this has to come before the bind.
    // Threads started later inherit the new namespace.
    return unshare(CLONE_NEWNET) == 0;
}

FakeTokenServer::FakeTokenServer(bool listenNow)
{
    m_handler = [](const FakeRequest& r) {
        if (r.code == QXKMSG_GET_DEV_LIST)
            return FakeReply::U32s(0, r.handle, {kFakeTokenID});
        return FakeReply::Result(0, r.handle);
    };
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t n = std::strlen(TS_SOCKET_NAME);
    std::memcpy(addr.sun_path + 1, TS_SOCKET_NAME, n);
    // The length counts the 2-byte family, the leading zero byte and n name bytes; a larger one
    // would make trailing zeros part of the name.
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(n + 3)) != 0) {
        close(m_listen);
        m_listen = -1;
        return;
    }
    if (listenNow)
        Listen();
}

void FakeTokenServer::Listen()
{
    // Does nothing after a failed bind or when the accept thread already runs.
    if (m_listen < 0 || m_acceptThread.joinable())
        return;
    if (listen(m_listen, 16) != 0) {
        close(m_listen);
        m_listen = -1;
        return;
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FakeTokenServer::~FakeTokenServer()
{
    m_stop = true;
    // The accept thread goes first because it appends to m_clients; only then is the list stable
    // enough to walk.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_listen >= 0)
        close(m_listen);
    for (auto& t : m_clients)
        t.join();
}

void FakeTokenServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_handler = std::move(handler);
}

std::vector<FakeRequest> FakeTokenServer::Requests()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

size_t FakeTokenServer::RequestCount()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests.size();
}

void FakeTokenServer::ClearRequests()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.clear();
}

void FakeTokenServer::AcceptLoop()
{
    int accepted = 0;
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const int connection = ++accepted;
            m_clients.emplace_back([this, fd, connection] { Serve(fd, connection); });
        }
    }
}

void FakeTokenServer::Serve(int fd, int connection)
{
    ucred cred{};
    socklen_t credLen = sizeof cred;
    // The kernel fixes these credentials at connect time, so a forked child writing on an
    // inherited connection still shows its parent's pid.
    const pid_t peer = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 ? cred.pid : 0;
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        unsigned char header[COMM_HEADER_SIZE];
        if (!ReadAll(fd, header, sizeof header))
            break;
        FakeRequest req;
        req.code = CommGetU32(header);
        req.handle = CommGetU32(header + 4);
        req.connection = connection;
        req.peer = peer;
        const uint32_t len = CommGetU32(header + 8);
        // Checked before the resize, so a garbled length cannot cause a huge allocation.
        if (len > COMM_MAX_DATA)
            break;
        req.data.resize(len);
        if (len && !ReadAll(fd, req.data.data(), len))
            break;
        Handler handler;
        {
            // The request is recorded before it is answered, and the handler is copied so that it
            // runs without the lock: a handler that blocks must not stall Requests or SetHandler.
            std::lock_guard<std::mutex> g(m_lock);
            m_requests.push_back(req);
            handler = m_handler;
        }
        const FakeReply reply = handler(req);
        if (reply.chunks.empty())
            break;
        for (size_t i = 0; i < reply.chunks.size(); ++i) {
            if (i)
                usleep(20 * 1000);
            WriteAll(fd, reply.chunks[i]);
        }
    }
    close(fd);
}
