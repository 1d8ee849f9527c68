// One request built at its exact wire size by its codec, and one reply
// buffer with bounds-checked readers: the client's view of COMMMESSAGE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QXKProtocol.h"
#include "SecureBuffer.h"

class CRequest {
public:
    CRequest(uint32_t code, uint32_t handle);

    // A request's data written by its codec (QXKProtocol.h), which the
    // token server's handler decodes with the same type.
    template <class Codec>
    static CRequest Encoded(uint32_t handle, const Codec& codec)
    {
        CRequest request(Codec::kCode, handle);
        request.PutEncoded(codec);
        return request;
    }
    template <class Codec>
    void PutEncoded(const Codec& codec)
    {
        const size_t at = m_bytes.size();
        const size_t length = codec.EncodedSize();
        m_bytes.resize(at + length);
        WireWriter out(m_bytes.data() + at, length);
        codec.Encode(out);
        UpdateLength();
    }

    const unsigned char* Bytes() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
    size_t DataLength() const { return m_bytes.size() - kHeaderSize; }

    static constexpr size_t kHeaderSize = COMM_HEADER_SIZE;

private:
    void UpdateLength();
    qx::SecureBytes m_bytes;   // may carry a PIN blob or an APDU: wiped on release
};

class CReply {
public:
    CReply();
    ~CReply();   // wipes what the reply carried (PIN blobs, APDU answers, cached data)
    CReply(const CReply&) = delete;
    CReply& operator=(const CReply&) = delete;

    COMMMESSAGE* Message() { return m_msg.get(); }
    uint32_t Code() const { return m_msg->dwCode; }
    uint32_t DataLength() const { return m_msg->dwDataLen; }
    const unsigned char* Data() const { return m_msg->bData; }
    // A reply's fixed part (QXKAdfField, QXKLineIDField); false when the
    // data is too short for it.
    template <class Fixed>
    bool Get(Fixed* out) const
    {
        const size_t length = m_msg->dwDataLen <= COMM_MAX_DATA ? m_msg->dwDataLen : 0;
        return QXKDecodeReply(m_msg->bData, length, out);
    }

private:
    std::unique_ptr<COMMMESSAGE> m_msg;
};
