// One client connection to the prompt service: connect with the peer check,
// whole-packet send and receive with deadlines.
#ifndef QXUIAPI_PROMPT_CONNECTION_H
#define QXUIAPI_PROMPT_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "deadline.h"
#include "prompt_protocol.h"

namespace qxui {

class PromptConnection {
public:
    enum class ConnectResult {
        Connected,    // connected to a service run by this user or by root
        NoListener,   // nobody listens on the name
        Busy,         // the service's backlog is full; try again
        PeerRefused,  // the socket belongs to another user; nothing was sent
        Failed,       // any other failure
    };

    PromptConnection() = default;
    ~PromptConnection() { Close(); }
    PromptConnection(const PromptConnection&) = delete;
    PromptConnection& operator=(const PromptConnection&) = delete;

    ConnectResult Connect(const std::string& socketName);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Sends one request; UIRV_OK or UIRV_IO_ERROR.
    unsigned long Send(uint32_t code, const uint8_t* data, size_t length, const Deadline& deadline);
    // Receives one whole reply into *packet; UIRV_OK, UIRV_IO_ERROR (closed,
    // failed or timed out) or UIRV_BAD_REPLY (declared length above the maximum).
    unsigned long Receive(qxprompt::UIPACKET* packet, const Deadline& deadline);

private:
    bool WriteAll(const uint8_t* data, size_t length, const Deadline& deadline);
    bool ReadAll(uint8_t* data, size_t length, const Deadline& deadline);
    int fd_ = -1;
};

}  // namespace qxui

#endif
