// Fuzz target of the prompt service's request path: the input is one
// connection's byte stream, served by the real socket server over a socket
// pair (framing, state table, payload decoders, handlers), with dialogs that
// answer at once and a device access library whose key comes and goes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DialogStatus.h"
#include "FIFO_Service.h"
#include "prompt_protocol.h"

namespace {

int g_tag;
bool g_present = true;
unsigned long Establish(void** ctx) {
    *ctx = &g_tag;
    return 0;
}
unsigned long Connect(void*, unsigned long id, void** token, unsigned long) {
    *token = (id & 1) ? nullptr : &g_tag;
    return (id & 1) ? 1 : 0;
}
// The key disappears at the sixth presence check of a connection.
int g_checks = 0;
unsigned long Present(void*) { return ++g_checks == 6 && !g_present ? 1 : 0; }
unsigned long Ok(void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DialogStatus status;
    static FIFO_Service* server = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        KapiFunctions kapi;
        kapi.EstablishContext = Establish;
        kapi.Connect = Connect;
        kapi.IsDevPresent = Present;
        kapi.Disconnect = Ok;
        kapi.ReleaseContext = Ok;
        FifoOptions options;
        options.socketName = QStringLiteral("promptor-fuzz");
        options.clientIdleMs = 0;
        options.packetStallMs = 0;
        options.pollPeriodMs = 0;
        options.waitShowDelayMs = 0;
        auto* s = new FIFO_Service(status, kapi, options);
        // Dialogs that answer as soon as they are shown.
        QObject::connect(s, &FIFO_Service::show_message_dialog, [](QString, QString, ulong type) {
            status.SetMessage(type == 5 ? DialogStatus::kCancelled : DialogStatus::kAnswered);
        });
        QObject::connect(s, &FIFO_Service::show_verifypin_dialog, [] {
            const uint8_t pin[] = {6, 0, 0, 0, '1', '2', '3', '4', '5', '6', 0, 0, 0, 0};
            status.SetPIN(DialogStatus::kAnswered, pin, sizeof(pin));
        });
        QObject::connect(s, &FIFO_Service::show_pin_dialog,
                         [](ulong) { status.SetPIN(DialogStatus::kCancelled, nullptr, 0); });
        QObject::connect(s, &FIFO_Service::show_list_dialog, [](ulong, QString) { status.SetList(1, 0); });
        return s;
    }();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The whole stream is queued before serving; more than the socket holds is cut.
    const size_t n = size < 65536 ? size : 65536;
    int sndbuf = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
    size_t sent = 0;
    while (sent < n) {
        const ssize_t w = send(fds[0], data + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
    }
    shutdown(fds[0], SHUT_WR);
    g_checks = 0;
    g_present = size == 0 || (data[0] & 1) == 0;
    server->ServeClient(fds[1]);  // closes fds[1]
    close(fds[0]);
    return 0;
}
