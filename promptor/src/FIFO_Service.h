// The prompt service's socket server: one abstract Unix socket, one client at
// a time, one request and one reply at a time, checked against the protocol's
// state table; shows dialogs through queued signals and reads their answers
// from DialogStatus. Runs on a thread of its own. FIFO_Service.cpp holds the
// connection handling (listening, accepting, the request loop, the state
// check), FIFO_Requests.cpp the request handlers.
#ifndef PROMPTOR_FIFO_SERVICE_H
#define PROMPTOR_FIFO_SERVICE_H

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DialogStatus.h"
#include "KapiFunctions.h"
#include "PacketChannel.h"
#include "prompt_protocol.h"

struct FifoOptions {
    QString socketName;              // empty: the application's name and the user's number
    int clientIdleMs = 300000;       // a connection that sends no request for this long is closed
    int packetStallMs = 5000;        // bound on the rest of a packet once it has begun, and on a reply
    int pollPeriodMs = 200;          // dialog answers are looked at this often
    int waitShowDelayMs = 500;       // the wait dialog is given this long to appear
};

class FIFO_Service : public QObject {
    Q_OBJECT
public:
    FIFO_Service(DialogStatus& status, const KapiFunctions& kapi, const FifoOptions& options,
                 QObject* parent = nullptr);
    ~FIFO_Service() override;

    // Serves one accepted connection from a trusted peer until it ends, then
    // cleans up after it (the accept loop's body; the fuzz target hands it one
    // end of a socket pair). Takes over the descriptor.
    void ServeClient(int fd);

signals:
    void start_pipe_failed();
    void pipe_comm_failed();
    void pipe_accept_failed();
    void startExitTimer();
    void stopExitTimer();
    void show_list_dialog(ulong mode, QString names);
    void show_message_dialog(QString title, QString text, ulong type);
    void show_waiting_dialog(QString info, ulong type);
    void hide_waiting_dialog();
    void show_pin_dialog(ulong type);
    void hide_pin_dialog();
    void show_verifypin_dialog();
    void hide_verifypin_dialog();
    // A message box or list left open by a client that has gone.
    void hide_message_dialog();
    void hide_list_dialog();

public slots:
    void CreatePipeAndListen();
    void StopPipeListening();
    void WaitingDialogClose();

private:
    struct Reply {
        bool keep = true;       // false: end the connection
        bool send = true;       // false: no reply at all
        uint32_t code = qxprompt::UI_OK;
        const uint8_t* data = nullptr;
        size_t length = 0;
    };
    using Handler = Reply (FIFO_Service::*)(const uint8_t* data, size_t length);

    QString genPipeName() const;
    bool CreateSoket(int* phSocket);
    bool ServeOneClient();
    void ServeConnection();
    void CleanUpConnection();
    bool SendResp(uint32_t code, const uint8_t* data, size_t length);
    bool HandleClientRequest();
    bool KeyIsGone();
    void ReleaseKeyHandles();

    // Request handlers (FIFO_Requests.cpp).
    static Handler HandlerOf(uint32_t code);
    // Polls a message box's answer; -1 when the client went away meanwhile.
    int WaitForMessageAnswer();
    void ShowPinDialogOfType(uint32_t type, const char* logPrefix);
    Reply OnBeginSession(const uint8_t* data, size_t length);
    Reply OnEndSession(const uint8_t* data, size_t length);
    Reply OnPinShow(const uint8_t* data, size_t length);
    Reply OnPinGetPin(const uint8_t* data, size_t length);
    Reply OnPinRetry(const uint8_t* data, size_t length);
    Reply OnPinFinish(const uint8_t* data, size_t length);
    Reply OnWaitingShow(const uint8_t* data, size_t length);
    Reply OnWaitingGetCmd(const uint8_t* data, size_t length);
    Reply OnWaitingFinish(const uint8_t* data, size_t length);
    Reply OnListShow(const uint8_t* data, size_t length);
    Reply OnListGetSel(const uint8_t* data, size_t length);
    Reply OnMessageBox(const uint8_t* data, size_t length);

    DialogStatus& m_status;
    const KapiFunctions m_kapi;
    const FifoOptions m_options;
    std::atomic<bool> m_Listening{false};
    int m_hListenSocket = -1;
    qxprompt::RequestSet m_allowed = qxprompt::kIdleRequests;
    void* m_hToken = nullptr;
    void* m_hContext = nullptr;
    std::atomic<bool> m_waitClosed{false};
    // Packet buffers, allocated once; the send buffer can hold a PIN and is
    // wiped after each reply.
    std::unique_ptr<qxprompt::UIPACKET> m_recvPack;
    std::unique_ptr<qxprompt::UIPACKET> m_sendPack;
    PacketChannel m_channel;
    uint8_t m_replyData[8] = {};
};

#endif  // PROMPTOR_FIFO_SERVICE_H
