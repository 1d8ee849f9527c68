// Card connection of a token with reset recovery.
#include "CardChannel.h"

// Without a link this answers -1 and m_connected is false, which keeps Disconnect, Reset and
// RecoverUnseenReset away from the null link.
long CCardChannel::Connect()
{
    const long rv = m_link ? m_link->Connect() : -1;
    m_connected = rv == 0;
    m_needsReconnect = false;
    return rv;
}

bool CCardChannel::Disconnect()
{
    if (!m_connected)
        return false;
    m_link->Disconnect();
    m_connected = false;
    m_needsReconnect = false;
    return true;
}

// True when no reconnect is pending or one attempt succeeded. After a failure the flag stays set,
// so the next call tries again.
bool CCardChannel::RecoverIfNeeded()
{
    if (!m_needsReconnect)
        return true;
    if (m_link->Reconnect() != 0)
        return false;
    m_needsReconnect = false;
    ++m_reconnects;
    return true;
}

bool CCardChannel::Reset()
{
    if (!m_connected || !RecoverIfNeeded())
        return false;
    if (m_link->Reset() == 0)
        return true;
    m_needsReconnect = true;
    return false;
}

void CCardChannel::RecoverUnseenReset()
{
    if (!m_connected)
        return;
    const long rv = m_link->Status();
    if (rv == kPcscResetCard || rv == kPcscRemovedCard)
        m_needsReconnect = true;
    RecoverIfNeeded();
}

long CCardChannel::Transmit(const unsigned char* cmd, size_t len, unsigned char* resp,
                            size_t respCap, size_t* respLen)
{
    // An earlier reconnect may have failed (card still settling): try again.
    if (!RecoverIfNeeded())
        return kPcscResetCard;
    size_t got = respCap;
    const long rv = m_link->Transmit(cmd, len, resp, &got);
    if (rv == kPcscResetCard || rv == kPcscRemovedCard) {
        m_needsReconnect = true;
        RecoverIfNeeded();
        // The error is returned even if the reconnect worked, so that the caller learns its
        // selection and verified PINs are gone.
        return rv;
    }
    // On an error *respLen keeps the caller's value.
    if (rv == 0)
        *respLen = got;
    return rv;
}
