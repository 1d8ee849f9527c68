// Framing of the card-link protocol shared by the virtual key and the reader
// driver: each message is a 2-byte big-endian length and that many bytes.
#pragma once

#include <cstdint>

#include "vkey/engine/bytes.h"

namespace vkey {
namespace wire {

enum Control : std::uint8_t { kPowerOff = 0, kPowerOn = 1, kReset = 2, kAtr = 4 };

// Turns on TCP_NODELAY (length and body go out at once).
void setNoDelay(int fd);
// Asks for immediate ACKs; the setting wears off, so call it before every read.
void quickAck(int fd);
// Reads exactly n bytes, waiting at most timeoutMs for each part (-1: forever).
// False on end of connection, error or timeout.
bool readFull(int fd, std::uint8_t* buf, std::size_t n, int timeoutMs);
// Reads one message into `out`.
bool readMessage(int fd, Bytes& out, int timeoutMs);
// Sends one message (at most 65535 bytes) in a single write.
bool sendMessage(int fd, const Bytes& payload);

}  // namespace wire
}  // namespace vkey
