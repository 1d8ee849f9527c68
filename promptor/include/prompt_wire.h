// Wire layout of the prompt service's protocol: the packet, request and reply
// codes, the dialog enumerations, the PIN answer and every request's payload.
// Shared by the prompt service and by every client of its socket; what may be
// sent when is in prompt_states.h, the socket itself in prompt_socket.h.
#ifndef PROMPTOR_PROMPT_WIRE_H
#define PROMPTOR_PROMPT_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qxuiapi.h"

namespace qxprompt {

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

enum PINDialogType : uint32_t {
    PIN_DLG_VERIFY_USER = UI_PIN_DLG_VERIFY_USER,
    PIN_DLG_VERIFY_SO = UI_PIN_DLG_VERIFY_SO,
    PIN_DLG_CHANGE_USER = UI_PIN_DLG_CHANGE_USER,
    PIN_DLG_CHANGE_SO = UI_PIN_DLG_CHANGE_SO,
    PIN_DLG_UNBLOCK_USER = UI_PIN_DLG_UNBLOCK_USER,
    PIN_DLG_SET_USER = UI_PIN_DLG_SET_USER,
    PIN_DLG_RESET_USER = UI_PIN_DLG_RESET_USER,
};

enum PINFinishResult : uint32_t {
    PIN_FINISH_SUCCESS = UI_PIN_FINISH_SUCCESS,
    PIN_FINISH_FAILED = UI_PIN_FINISH_FAILED,
    PIN_FINISH_LOCKED = UI_PIN_FINISH_LOCKED,
    PIN_FINISH_NO_MESSAGE = UI_PIN_FINISH_NO_MESSAGE,
    PIN_FINISH_TIMEOUT = UI_PIN_FINISH_TIMEOUT,
    PIN_FINISH_DEFAULT_PIN_REFUSED = UI_PIN_FINISH_DEFAULT_PIN_REFUSED,
    PIN_FINISH_NO_MESSAGE_INIT = UI_PIN_FINISH_NO_MESSAGE_INIT,
};

enum WaitDialogType : uint32_t {
    WAIT_DLG_GENERATE_KEY = UI_WAIT_GENERATE_KEY,
    WAIT_DLG_SEND_SIGN_DATA = UI_WAIT_SEND_SIGN_DATA,
    WAIT_DLG_VERIFY_USER_PIN = UI_WAIT_VERIFY_USER_PIN,
    WAIT_DLG_CHANGE_USER_PIN = UI_WAIT_CHANGE_USER_PIN,
    WAIT_DLG_UNBLOCK_USER_PIN = UI_WAIT_UNBLOCK_USER_PIN,
    WAIT_DLG_CONFIRM_TRANSACTION = UI_WAIT_CONFIRM_TRANSACTION,
    WAIT_DLG_RESTORE_KEY = UI_WAIT_RESTORE_KEY,
    WAIT_DLG_GENERATE_KEY_CONFIGURED = UI_WAIT_GENERATE_KEY_CONFIGURED,
    WAIT_DLG_VERIFY_SO_PIN = UI_WAIT_VERIFY_SO_PIN,
    WAIT_DLG_CHANGE_SO_PIN = UI_WAIT_CHANGE_SO_PIN,
    WAIT_DLG_SET_USER_PIN = UI_WAIT_SET_USER_PIN,
};

// REQ_Waiting_GetCmd reply command: the user closed the wait dialog.
inline constexpr uint64_t kWaitCmdNone = UI_WAIT_CMD_NONE;
inline constexpr uint64_t kWaitCmdClosedByUser = UI_WAIT_CMD_CLOSED_BY_USER;

// List modes of REQ_List_Show.
inline constexpr uint32_t kListModeShow = UI_LIST_MODE_SHOW;
inline constexpr uint32_t kListModeNone = UI_LIST_MODE_NONE;  // shows nothing; the selection answers -1

// The largest UIPINBuffer the service keeps (both PINs with their lengths).
inline constexpr size_t kMaxPinBuffer = 8448;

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

// ---- request payloads ------------------------------------------------------------
// Every field is read within the received data; a field the request does not
// carry reads as 0, a text it does not carry as empty. A text ends at its NUL
// or at the end of the data, whichever comes first.

inline uint32_t FieldU32(const uint8_t* data, size_t size, size_t offset) {
    uint8_t b[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && offset + i < size; ++i) b[i] = data[offset + i];
    return GetU32(b);
}
inline uint64_t FieldU64(const uint8_t* data, size_t size, size_t offset) {
    uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 8 && offset + i < size; ++i) b[i] = data[offset + i];
    return GetU64(b);
}
inline uint16_t FieldU16(const uint8_t* data, size_t size, size_t offset) {
    return static_cast<uint16_t>(FieldU32(data, size, offset) & 0xFFFFu);
}

// A text field: its bytes (without the NUL), whether a NUL ended it, and the
// offset of the byte after it.
struct TextField {
    std::string text;
    bool terminated = false;
    size_t next = 0;
};
inline TextField FieldText(const uint8_t* data, size_t size, size_t offset) {
    TextField f;
    if (offset >= size) {
        f.next = size;
        return f;
    }
    const void* nul = std::memchr(data + offset, 0, size - offset);
    const size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    f.text.assign(reinterpret_cast<const char*>(data) + offset, end - offset);
    f.terminated = nul != nullptr;
    f.next = nul ? end + 1 : size;
    return f;
}

struct BeginSessionRequest {
    uint16_t flag = 0;     // read by nobody
    uint64_t tokenID = 0;  // unaligned, right after the flag
};
inline BeginSessionRequest DecodeBeginSession(const uint8_t* data, size_t size) {
    BeginSessionRequest r;
    r.flag = FieldU16(data, size, 0);
    r.tokenID = FieldU64(data, size, 2);
    return r;
}
inline std::vector<uint8_t> EncodeBeginSession(uint16_t flag, uint64_t tokenID) {
    std::vector<uint8_t> d(10);
    PutU16(d.data(), flag);
    PutU64(d.data() + 2, tokenID);
    return d;
}

// REQ_PIN_Show, REQ_PIN_Retry (as i32), REQ_PIN_Finish: one u32.
inline uint32_t DecodeU32Request(const uint8_t* data, size_t size) { return FieldU32(data, size, 0); }
inline std::vector<uint8_t> EncodeU32Request(uint32_t value) {
    std::vector<uint8_t> d(4);
    PutU32(d.data(), value);
    return d;
}

// REQ_Waiting_Show (type, WaitShowInfo) and REQ_List_Show (mode, names): a u32
// and one text.
struct U32TextRequest {
    uint32_t value = 0;
    TextField text;
};
inline U32TextRequest DecodeU32TextRequest(const uint8_t* data, size_t size) {
    U32TextRequest r;
    r.value = FieldU32(data, size, 0);
    r.text = FieldText(data, size, 4);
    return r;
}
// False when the text (cut at its first NUL or textLen) does not fit a packet.
inline bool EncodeU32TextRequest(uint32_t value, const char* text, size_t textLen, std::vector<uint8_t>* out) {
    const size_t n = text ? strnlen(text, textLen) : 0;
    if (4 + n + 1 > kMaxData) return false;
    out->assign(4 + n + 1, 0);
    PutU32(out->data(), value);
    if (n) std::memcpy(out->data() + 4, text, n);
    return true;
}

// REQ_MessageBox: type, title, and the message text from the byte after the
// title's NUL.
struct MessageBoxRequest {
    uint32_t type = 0;  // read by nobody
    TextField title;
    TextField text;
};
inline MessageBoxRequest DecodeMessageBox(const uint8_t* data, size_t size) {
    MessageBoxRequest r;
    r.type = FieldU32(data, size, 0);
    r.title = FieldText(data, size, 4);
    r.text = FieldText(data, size, r.title.next);
    return r;
}
inline bool EncodeMessageBox(uint32_t type, const char* title, const char* text, std::vector<uint8_t>* out) {
    const size_t titleLen = strnlen(title, kMaxData);
    const size_t textLen = strnlen(text, kMaxData);
    if (4 + titleLen + 1 + textLen + 1 > kMaxData) return false;
    out->assign(4 + titleLen + 1 + textLen + 1, 0);
    PutU32(out->data(), type);
    if (titleLen) std::memcpy(out->data() + 4, title, titleLen);
    if (textLen) std::memcpy(out->data() + 4 + titleLen + 1, text, textLen);
    return true;
}

// ---- WaitShowInfo ------------------------------------------------------------------
// Items "N=value" separated by "|". The image item names a file inside the
// library directory; a name that could leave it is not a file name.

inline bool IsPlainFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// The text without the items whose value is not a plain file name. Only the
// image item (0) holds a file name and the others hold numbers, so whatever
// number the dialog reads from an item, no path reaches it.
inline std::string DropUnsafeWaitImage(const std::string& info) {
    std::string out;
    bool first = true;
    size_t start = 0;
    for (;;) {
        size_t end = info.find(UI_WAITINFO_ITEM_SEPARATOR, start);
        if (end == std::string::npos) end = info.size();
        const std::string item = info.substr(start, end - start);
        const size_t eq = item.find(UI_WAITINFO_VALUE_SEPARATOR);
        const bool keep = eq == std::string::npos || IsPlainFileName(item.substr(eq + 1));
        if (keep) {
            if (!first) out += UI_WAITINFO_ITEM_SEPARATOR;
            out += item;
            first = false;
        }
        if (end == info.size()) break;
        start = end + 1;
    }
    return out;
}

}  // namespace qxprompt

#endif  // PROMPTOR_PROMPT_WIRE_H
