// The card connection of one token: the link to the card behind a reader,
// the APDU exchange, and recovery of a card that was reset under us.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The card behind a token. The PC/SC implementation lives with the token
// manager; tests use a fake.
class ICardLink {
public:
    virtual ~ICardLink() = default;
    // 0 or the PC/SC error of the card connection (retries included).
    virtual long Connect() = 0;
    // Re-establishes the connection after a reset (one attempt); 0 or a PC/SC error.
    virtual long Reconnect() = 0;
    // Resets the card under the connection (its volatile state: selection,
    // verified PINs, lines); the connection stays usable. 0 or a PC/SC error.
    virtual long Reset() = 0;
    virtual void Disconnect() = 0;
    // The card's state without an exchange: 0, or the PC/SC error (a reset
    // or swapped card answers as Transmit would).
    virtual long Status() = 0;
    // *respLen: buffer size in, response length out; 0 or a PC/SC error.
    virtual long Transmit(const unsigned char* cmd, size_t cmdLen, unsigned char* resp,
                          size_t* respLen) = 0;
};

// PC/SC answers that mean "the card was reset or swapped under the handle".
constexpr long kPcscResetCard = 0x80100068L;    // SCARD_W_RESET_CARD
constexpr long kPcscRemovedCard = 0x80100069L;  // SCARD_W_REMOVED_CARD

// Not thread-safe: the token calls it under its own lock.
class CCardChannel {
public:
    explicit CCardChannel(std::unique_ptr<ICardLink> link) : m_link(std::move(link)) {}
    ~CCardChannel() { Disconnect(); }
    CCardChannel(const CCardChannel&) = delete;
    CCardChannel& operator=(const CCardChannel&) = delete;

    long Connect();           // 0 or the PC/SC error
    bool Disconnect();        // false when there was no connection
    bool IsConnected() const { return m_connected; }

    // One exchange; resp holds respCap bytes. 0, or the PC/SC error. A card
    // that was reset fails this exchange (what the reset cleared must be set
    // up again by the caller) and is reconnected, so the next one works.
    long Transmit(const unsigned char* cmd, size_t len, unsigned char* resp, size_t respCap,
                  size_t* respLen);
    int Reconnects() const { return m_reconnects; }
    // Resets the card (ICardLink::Reset); false when that failed (the card
    // is then reconnected before the next exchange).
    bool Reset();

    // Recovers a reset that no exchange has met yet, without an exchange.
    // For a program that connects while no other is connected: nobody is
    // left who set up what the reset cleared, so the first exchange of the
    // newcomer need not fail for it.
    void RecoverUnseenReset();

private:
    bool RecoverIfNeeded();

    std::unique_ptr<ICardLink> m_link;
    bool m_connected = false;
    bool m_needsReconnect = false;
    int m_reconnects = 0;
};
