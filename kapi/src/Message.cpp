// Request building and reply reading for the token server protocol.
#include "Message.h"

#include <new>

CRequest::CRequest(uint32_t code, uint32_t handle) : m_bytes(kHeaderSize, 0)
{
    std::memcpy(&m_bytes[0], &code, 4);
    std::memcpy(&m_bytes[4], &handle, 4);
}

void CRequest::UpdateLength()
{
    // The length field at offset 8 counts only the bytes after the header; a request without data
    // keeps the constructor's 0.
    const uint32_t length = static_cast<uint32_t>(m_bytes.size() - kHeaderSize);
    std::memcpy(&m_bytes[8], &length, 4);
}

CReply::CReply() : m_msg(new COMMMESSAGE)
{
    // Only the header is cleared; the data area stays unset.
    std::memset(m_msg.get(), 0, COMM_HEADER_SIZE);
}

CReply::~CReply()
{
    qx::SecureWipe(m_msg.get(), sizeof(COMMMESSAGE));
}
