// OutputRoom.h - the caller's output buffer of a mechanism body and the
// length behind its pointer: the room on the way in, the length produced or
// needed on the way out. It holds PKCS#11's rule for output of variable
// length in one place:
//  - a length query (the caller gave no buffer) gets the length and CKR_OK;
//  - a room below the length gets the length and CKR_BUFFER_TOO_SMALL;
//  - otherwise the body writes, at most the length it claimed.
// In the first two cases nothing is written; whether the operation ends is
// the C_ functions' decision.
//
//   OutputRoom room(lengthOnly, out, outLen);
//   if (const auto answer = room.Claim(k)) return *answer;
//   ... at most k bytes into room.Buffer() ...
//   return room.Produced(k);
//
// or, for output made in a buffer of the body's own: return room.Write(bytes, n);
#ifndef P11_OUTPUT_ROOM_H
#define P11_OUTPUT_ROOM_H

#include <string.h>

#include <optional>

#include "qx_pkcs11.h"

namespace p11 {

class OutputRoom {
public:
    // lengthOnly: the caller asked for the length only.
    OutputRoom(bool lengthOnly, CK_BYTE* buffer, CK_ULONG* length)
        : m_lengthOnly(lengthOnly), m_buffer(buffer), m_length(length)
    {
    }
    OutputRoom(const OutputRoom&) = delete;
    OutputRoom& operator=(const OutputRoom&) = delete;

    // A length query answered for an output of `length` bytes: the length
    // stored, CKR_OK. Nothing when the caller gave a buffer.
    std::optional<CK_RV> AnswerQuery(CK_ULONG length)
    {
        if (!m_length) return CKR_FUNCTION_FAILED;
        if (!m_lengthOnly) return std::nullopt;
        *m_length = length;
        return CKR_OK;
    }

    // An output of `length` bytes: a length query answered as above; a room
    // below the length answered with the length and CKR_BUFFER_TOO_SMALL; no
    // buffer, CKR_FUNCTION_FAILED. Nothing when the buffer holds the length:
    // Buffer() then takes up to that many bytes.
    std::optional<CK_RV> Claim(CK_ULONG length)
    {
        if (const auto answer = AnswerQuery(length)) return answer;
        if (*m_length < length) {
            *m_length = length;
            return CKR_BUFFER_TOO_SMALL;
        }
        if (!m_buffer) return CKR_FUNCTION_FAILED;
        m_claimed = length;
        m_granted = true;
        return std::nullopt;
    }

    // The buffer of a claim that passed; null before one.
    CK_BYTE* Buffer() const { return m_granted ? m_buffer : nullptr; }

    // The claimed buffer holds `length` bytes of output: the length stored,
    // CKR_OK. More than the claim (or no claim) is a fault of the body.
    CK_RV Produced(CK_ULONG length)
    {
        if (!m_granted || length > m_claimed) return CKR_GENERAL_ERROR;
        *m_length = length;
        return CKR_OK;
    }

    // `length` bytes of output copied from the body's own buffer, after the
    // same answers as Claim.
    CK_RV Write(const CK_BYTE* bytes, CK_ULONG length)
    {
        if (const auto answer = Claim(length)) return *answer;
        if (length) memcpy(m_buffer, bytes, length);
        return Produced(length);
    }

    // No output: the length 0 stored, CKR_OK, whether or not a buffer came.
    CK_RV Nothing()
    {
        if (!m_length) return CKR_FUNCTION_FAILED;
        *m_length = 0;
        return CKR_OK;
    }

private:
    const bool m_lengthOnly;
    CK_BYTE* const m_buffer;
    CK_ULONG* const m_length;
    CK_ULONG m_claimed = 0;
    bool m_granted = false;
};

}  // namespace p11

#endif  // P11_OUTPUT_ROOM_H
