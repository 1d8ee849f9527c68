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
    const uint32_t length = static_cast<uint32_t>(m_bytes.size() - kHeaderSize);
    std::memcpy(&m_bytes[8], &length, 4);
}

void CRequest::PutU32(unsigned long value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    PutBytes(&v, sizeof v);
}

void CRequest::PutBytes(const void* data, size_t length)
{
    if (length == 0)
        return;
    const auto* p = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), p, p + length);
    UpdateLength();
}

void CRequest::PutText(const char* text)
{
    PutBytes(text, std::strlen(text) + 1);
}

CReply::CReply() : m_msg(new COMMMESSAGE)
{
    std::memset(m_msg.get(), 0, COMM_HEADER_SIZE);
}

CReply::~CReply()
{
    qx::SecureWipe(m_msg.get(), sizeof(COMMMESSAGE));
}

bool CReply::U32At(size_t index, unsigned long* value) const
{
    const size_t end = (index + 1) * 4;
    if (end > m_msg->dwDataLen || end > sizeof m_msg->bData)
        return false;
    uint32_t v;
    std::memcpy(&v, m_msg->bData + index * 4, 4);
    *value = v;
    return true;
}
