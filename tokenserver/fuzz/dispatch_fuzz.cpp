// Fuzz target: the token server's request dispatch. The input is what one
// connection sends: frames (12-byte header, then the data it announces) run
// through the dispatch and the trace texts as the request thread runs them,
// against two keys behind fake card links (no PC/SC needed). Stops where the
// server would end the connection.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "FakeCardLink.h"
#include "MessageHandle.h"
#include "QXKLog.h"

namespace {

struct Server {
    CTokenManager manager;
    QXKClient client;
    std::unique_ptr<COMMMESSAGE> request{new COMMMESSAGE};
    std::unique_ptr<COMMMESSAGE> reply{new COMMMESSAGE};

    Server()
    {
        CLineRegistry::s_dwReleaseDelayMs = 1;
        manager.SetLinkFactory([](const std::string&) {
            return std::unique_ptr<ICardLink>(new FakeCardLink(std::make_shared<FakeCardState>()));
        });
        manager.AddToken("QXTokenServerV5 Fuzz 00");   // 0x20000010
        manager.AddToken("QXTokenServerV5 Fuzz 01");   // 0x20000020
        client.pid = getpid();
        client.uid = getuid();
        client.user = UserNameOf(client.uid);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    static unsigned long connection = 0x1000;
    server.client.connID = ++connection;
    COMMMESSAGE* request = server.request.get();
    COMMMESSAGE* reply = server.reply.get();
    char text[2048];

    while (size >= COMM_HEADER_SIZE) {
        std::memcpy(request, data, COMM_HEADER_SIZE);
        data += COMM_HEADER_SIZE;
        size -= COMM_HEADER_SIZE;
        // A frame that announces more than it brings never completes.
        if (request->dwDataLen > COMM_MAX_DATA || request->dwDataLen > size)
            break;
        std::memcpy(request->bData, data, request->dwDataLen);
        data += request->dwDataLen;
        size -= request->dwDataLen;

        TranslateClientRequest(request, text, sizeof text);
        reply->dwCode = 0;
        reply->dwHandle = request->dwHandle;
        reply->dwDataLen = 0;
        DispatchMessage(server.manager, server.client, request, reply);
        if (reply->dwDataLen > COMM_MAX_DATA)
            __builtin_trap();
        TranslateServerResponse(request->dwCode, reply, text, sizeof text);
        if (reply->dwCode == TSR_BAD_CLIENT_DATA || request->dwCode == QXKMSG_RELEASE_CONTEXT)
            break;
    }
    // However the input ends, the connection leaves nothing behind.
    server.manager.LogoffThread(server.client.connID);
    return 0;
}
