// Wire protocol of the prompt service: packet layout, request and reply codes,
// dialog enumerations, the PIN answer layout and the per-connection state machine.
// Shared by the prompt service and by every client of its socket.
#ifndef PROMPTOR_PROMPT_PROTOCOL_H
#define PROMPTOR_PROMPT_PROTOCOL_H

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxprompt {

// The service listens on an abstract Unix stream socket named after the
// program ("Promptor"): one NUL byte, then the name, no trailing NUL.
inline constexpr char kSocketName[] = "Promptor";
inline constexpr size_t kMaxSocketName = 106;

// UIPACKET: u32 code, u32 length, then `length` data bytes; little-endian.
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint32_t kMaxData = 10240;
inline constexpr size_t kMaxPacket = kHeaderSize + kMaxData;

struct UIPACKET {
    uint32_t code;    // request code (client -> service) or UIReplyCode (service -> client)
    uint32_t length;  // number of valid bytes in data, 0..kMaxData
    uint8_t data[kMaxData];
};
static_assert(offsetof(UIPACKET, code) == 0, "UIPACKET layout");
static_assert(offsetof(UIPACKET, length) == 4, "UIPACKET layout");
static_assert(offsetof(UIPACKET, data) == kHeaderSize, "UIPACKET layout");
static_assert(sizeof(UIPACKET) == kMaxPacket, "UIPACKET layout");

enum RequestCode : uint32_t {
    REQ_BeginSession = 1,    // data: u16 session flag, u64 token ID (offset 2, unaligned)
    REQ_EndSession = 2,      // no data
    REQ_PIN_Show = 3,        // data: u32 PINDialogType
    REQ_PIN_GetPIN = 4,      // no data; reply 0 carries a UIPINBuffer
    REQ_PIN_Retry = 5,       // data: i32 tries left (-1: default PIN refused)
    REQ_PIN_Finish = 6,      // data: u32 PINFinishResult
    REQ_Waiting_Show = 7,    // data: u32 WaitDialogType, WaitShowInfo text (NUL-terminated)
    REQ_Waiting_GetCmd = 8,  // no data; reply 0 carries a u64 command
    REQ_Waiting_Finish = 9,  // no data
    REQ_List_Show = 10,      // data: u32 list mode, names separated by "\n" (NUL-terminated)
    REQ_List_GetSel = 11,    // no data; reply 0 carries an i32 index
    REQ_Reserved12 = 12,     // allowed after REQ_BeginSession, never handled
    REQ_MessageBox = 14,     // data: u32 type, title text, message text (each NUL-terminated)
};

enum UIReplyCode : uint32_t {
    UI_OK = 0,
    UI_CANCELED = 1,
    UI_STATE_ERROR = 3,        // request not allowed now; the service closes the connection
    UI_NOT_READY = 4,          // the dialog is still open; ask again
    UI_TOKEN_NOT_PRESENT = 5,  // the session's key is gone; the service closes the connection
};

inline bool IsValidReplyCode(uint32_t code) {
    return code == UI_OK || code == UI_CANCELED || code == UI_STATE_ERROR || code == UI_NOT_READY ||
           code == UI_TOKEN_NOT_PRESENT;
}

// Replies after which the service closes the connection.
inline bool ReplyEndsConnection(uint32_t code) {
    return code == UI_STATE_ERROR || code == UI_TOKEN_NOT_PRESENT;
}

enum PINDialogType : uint32_t {
    PIN_DLG_VERIFY_USER = 0,
    PIN_DLG_VERIFY_SO = 1,
    PIN_DLG_CHANGE_USER = 2,
    PIN_DLG_CHANGE_SO = 3,
    PIN_DLG_UNBLOCK_USER = 4,
    PIN_DLG_SET_USER = 5,
    PIN_DLG_RESET_USER = 6,
};

enum PINFinishResult : uint32_t {
    PIN_FINISH_SUCCESS = 0,
    PIN_FINISH_FAILED = 1,
    PIN_FINISH_LOCKED = 2,
    PIN_FINISH_NO_MESSAGE = 3,
    PIN_FINISH_TIMEOUT = 4,
    PIN_FINISH_DEFAULT_PIN_REFUSED = 5,
    PIN_FINISH_NO_MESSAGE_INIT = 6,
};

enum WaitDialogType : uint32_t {
    WAIT_DLG_GENERATE_KEY = 0,
    WAIT_DLG_SEND_SIGN_DATA = 1,
    WAIT_DLG_VERIFY_USER_PIN = 2,
    WAIT_DLG_CHANGE_USER_PIN = 3,
    WAIT_DLG_UNBLOCK_USER_PIN = 4,
    WAIT_DLG_CONFIRM_TRANSACTION = 5,
    WAIT_DLG_RESTORE_KEY = 6,
    WAIT_DLG_GENERATE_KEY_CONFIGURED = 7,
    WAIT_DLG_VERIFY_SO_PIN = 8,
    WAIT_DLG_CHANGE_SO_PIN = 9,
    WAIT_DLG_SET_USER_PIN = 10,
};

// REQ_Waiting_GetCmd reply command: the user closed the wait dialog.
inline constexpr uint64_t kWaitCmdNone = 0;
inline constexpr uint64_t kWaitCmdClosedByUser = 6;

// List modes of REQ_List_Show.
inline constexpr uint32_t kListModeShow = 0;
inline constexpr uint32_t kListModeNone = 1;  // shows nothing; the selection answers -1

// ---- little-endian field access -------------------------------------------------

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline uint64_t GetU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// ---- UIPINBuffer -----------------------------------------------------------------
// u32 length A, A bytes PIN 1 (current PIN), u32 length B, B bytes PIN 2 (new PIN);
// plain UTF-8 without NUL.

struct PinFields {
    const uint8_t* pin1 = nullptr;
    uint32_t len1 = 0;
    const uint8_t* pin2 = nullptr;
    uint32_t len2 = 0;
};

// Splits a UIPINBuffer of `size` bytes; false when a length runs past the data
// or bytes are left over.
inline bool ParsePinBuffer(const uint8_t* data, size_t size, PinFields* out) {
    if (size < 4) return false;
    const uint32_t len1 = GetU32(data);
    if (len1 > size - 4 || size - 4 - len1 < 4) return false;
    const uint8_t* p2 = data + 4 + len1;
    const uint32_t len2 = GetU32(p2);
    if (len2 != size - 8 - len1) return false;
    out->pin1 = data + 4;
    out->len1 = len1;
    out->pin2 = p2 + 4;
    out->len2 = len2;
    return true;
}

// Writes a UIPINBuffer into `out` (capacity `cap`); returns its size or 0 when it
// does not fit.
inline size_t BuildPinBuffer(const uint8_t* pin1, uint32_t len1, const uint8_t* pin2, uint32_t len2,
                             uint8_t* out, size_t cap) {
    const size_t need = 8 + static_cast<size_t>(len1) + len2;
    if (need > cap) return 0;
    PutU32(out, len1);
    if (len1) std::memcpy(out + 4, pin1, len1);
    PutU32(out + 4 + len1, len2);
    if (len2) std::memcpy(out + 8 + len1, pin2, len2);
    return need;
}

// ---- state machine ---------------------------------------------------------------
// A set of request codes (bit n = code n) allowed as the next request.

using RequestSet = uint32_t;

constexpr RequestSet Allow(uint32_t code) { return code < 32 ? (RequestSet{1} << code) : 0; }
template <typename... Codes>
constexpr RequestSet Allow(uint32_t code, Codes... more) {
    return Allow(code) | Allow(more...);
}
constexpr bool IsAllowed(RequestSet set, uint32_t code) { return (set & Allow(code)) != 0; }

// A new connection, and the state after REQ_EndSession.
inline constexpr RequestSet kIdleRequests = Allow(REQ_BeginSession);

// Requests allowed after `request` was answered with `reply`. Replies that end
// the connection (UI_STATE_ERROR, UI_TOKEN_NOT_PRESENT) leave nothing allowed.
inline RequestSet NextAllowed(uint32_t request, uint32_t reply) {
    if (ReplyEndsConnection(reply)) return 0;
    switch (request) {
    case REQ_BeginSession:
        return Allow(REQ_EndSession, REQ_PIN_Show, REQ_Waiting_Show, REQ_List_Show, REQ_Reserved12,
                     REQ_MessageBox);
    case REQ_EndSession:
        return kIdleRequests;
    case REQ_PIN_Show:
        return Allow(REQ_PIN_GetPIN, REQ_Waiting_Show);
    case REQ_PIN_GetPIN:
        return Allow(REQ_EndSession, REQ_PIN_GetPIN, REQ_PIN_Retry, REQ_PIN_Finish, REQ_Waiting_Show);
    case REQ_PIN_Retry:
        if (reply == UI_OK) return Allow(REQ_PIN_GetPIN);
        if (reply == UI_NOT_READY) return Allow(REQ_PIN_Retry);
        return Allow(REQ_EndSession);
    case REQ_PIN_Finish:
        return Allow(REQ_EndSession);
    case REQ_Waiting_Show:
    case REQ_Waiting_GetCmd:
        return Allow(REQ_Waiting_GetCmd, REQ_Waiting_Finish);
    case REQ_Waiting_Finish:
        return Allow(REQ_EndSession, REQ_PIN_Retry, REQ_PIN_Finish);
    case REQ_List_Show:
        return Allow(REQ_List_GetSel);
    case REQ_List_GetSel:
        return Allow(REQ_EndSession, REQ_List_GetSel);
    case REQ_MessageBox:
        return Allow(REQ_EndSession, REQ_MessageBox);
    default:
        return 0;
    }
}

// ---- socket address --------------------------------------------------------------

// Fills an abstract-namespace address for `name`; false when the name is empty
// or longer than kMaxSocketName.
inline bool MakePromptAddress(const char* name, sockaddr_un* addr, socklen_t* len) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n == 0 || n > kMaxSocketName) return false;
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    addr->sun_path[0] = '\0';
    std::memcpy(addr->sun_path + 1, name, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return true;
}

}  // namespace qxprompt

#endif  // PROMPTOR_PROMPT_PROTOCOL_H
