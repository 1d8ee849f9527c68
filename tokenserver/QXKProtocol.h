// Token server socket protocol: the COMMMESSAGE frame, request codes, result
// codes with their texts, the fixed values both ends share, and one codec per
// request (the fixed part as a struct whose layout is asserted, encode and
// decode for the variable tail) that the server's handlers and libqxkapi both
// use, so that no layout is written down twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "qxk_results.h"

// ---- frame ------------------------------------------------------------------
#define COMM_HEADER_SIZE   12u
#define COMM_MAX_DATA      10240u
#define COMM_MAX_MESSAGE   (COMM_HEADER_SIZE + COMM_MAX_DATA)   // 10252

// One message in either direction. Integers are unsigned 32-bit in host
// byte order (little-endian on the target); only 12 + dwDataLen bytes travel.
struct COMMMESSAGE {
    uint32_t dwCode;     // request code, or the TokenServerResult of a reply
    uint32_t dwHandle;   // token ID (context-opening value in EstablishContext); echoed in the reply
    uint32_t dwDataLen;  // 0..COMM_MAX_DATA
    unsigned char bData[COMM_MAX_DATA];
};
static_assert(offsetof(COMMMESSAGE, dwCode) == 0, "wire layout");
static_assert(offsetof(COMMMESSAGE, dwHandle) == 4, "wire layout");
static_assert(offsetof(COMMMESSAGE, dwDataLen) == 8, "wire layout");
static_assert(offsetof(COMMMESSAGE, bData) == COMM_HEADER_SIZE, "wire layout");
static_assert(sizeof(COMMMESSAGE) == COMM_MAX_MESSAGE, "wire layout");

// ---- socket name --------------------------------------------------------------
#define TS_SOCKET_NAME        "QXTokenServer_v6.socket"  // abstract namespace, no leading NUL here
#define TS_SOCKET_NAME_SIZE   128                         // size of Socket_Name_Server
#define TS_SOCKET_NAME_MAX    106                         // longest name that fits sockaddr_un

// Fixed dwHandle of the EstablishContext request; the server refuses any other.
#define QX_CONTEXT_OPEN_MAGIC 0x51584B36u

// ---- request codes -------------------------------------------------------------
enum QXKRequestCode : uint32_t {
    QXKMSG_ESTABLISH_CONTEXT    = 0x8010,
    QXKMSG_RELEASE_CONTEXT      = 0x8020,
    QXKMSG_GET_DEV_LIST         = 0x8030,
    QXKMSG_CONNECT              = 0x8040,
    QXKMSG_DISCONNECT           = 0x8050,
    QXKMSG_BEGIN_TRANSACTION    = 0x8060,
    QXKMSG_END_TRANSACTION      = 0x8070,
    QXKMSG_TRANSMIT_APDU        = 0x8080,
    QXKMSG_IS_DEV_PRESENT       = 0x8090,
    QXKMSG_GET_DEV_DESCRIPTION  = 0x80A0,
    QXKMSG_GET_PIN_CACHE        = 0x80B0,
    QXKMSG_SET_PIN_CACHE        = 0x80C0,
    QXKMSG_SET_CURRENT_ADF      = 0x80D0,
    QXKMSG_CLEAR_ADF_PIN_CACHE  = 0x80E0,
    QXKMSG_GET_CURRENT_ADF      = 0x80F0,
    QXKMSG_CLEAR_ALL_DATA_CACHE = 0x80F1,
    QXKMSG_CLEAR_ADF_DATA_CACHE = 0x80F2,
    QXKMSG_GET_DATA_CACHE       = 0x80F3,
    QXKMSG_SET_DATA_CACHE       = 0x80F4,
    QXKMSG_DEL_DATA_CACHE       = 0x80F5,
    QXKMSG_SEARCH_LINE_ID       = 0x80F6,
    QXKMSG_REGISTER_LINE_ID     = 0x80F7,
    QXKMSG_RELEASE_LINE_ID      = 0x80F8,
};

// Limits of request and reply data.
#define TS_MAX_FILTER_LEN      260u    // GetDevList filter text
#define TS_MAX_DEVLIST_IDS     128u    // token IDs in one GetDevList reply
#define TS_MAX_APDU_LEN        8192u   // command and response APDUs
#define TS_MAX_CACHE_BYTES     10239u  // one cached byte string
#define TS_MAX_CLOSE_CMD_LEN   128u    // a protected line's close command

// ---- TokenServerResult -------------------------------------------------------
// The reply's dwCode: the TSR_ and ERR_CACHE_ values of libqxkapi's results
// header, the one place that names them for the server and every client.
// The text is what the server's trace prints for it.
using TokenServerResult = uint32_t;

struct TokenServerResultText {
    uint32_t code;
    const char* text;
};

// Every result with its trace text; ERR_CACHE_NOT_ADFID has no text of its own.
inline constexpr TokenServerResultText kTokenServerResultTexts[] = {
    {TSR_OK, "OK"},
    {TSR_NOT_INITIALIZED, "对象未初始化"},
    {TSR_DEVICE_FAILED, "设备操作失败"},
    {TSR_INVALID_TOKEN_ID, "无效的TokenID"},
    {TSR_TOKEN_BUSY, "Token正被其他请求独占"},
    {TSR_UNKNOWN_MESSAGE, "消息类型未定义"},
    {TSR_BAD_CLIENT_DATA, "客户端发送的消息数据域不合法"},
    {TSR_BAD_SERVER_DATA, "服务器发送的消息数据域不合法"},
    {TSR_BAD_ARGUMENT, "调用参数不合法"},
    {TSR_NO_TOKEN, "没有发现可用的Token"},
    {TSR_NO_MEMORY, "内存不足"},
    {TSR_TOKEN_REMOVED, "Token已移除"},
    {TSR_SERVER_NOT_FOUND, "未找到服务进程"},
    {TSR_TIMEOUT, "客户端与服务通讯超时"},
    {TSR_COMM_ERROR, "客户端与服务通讯错误"},
    {TSR_MAX_THREADS, "服务已到达最大线程数"},
    {TSR_INVALID_CONTEXT, "无效的上下文句柄"},
    {TSR_DEV_INSERTED, "设备插入"},
    {TSR_DEV_REMOVED, "设备移除"},
    {TSR_WAIT_CANCELLED, "操作取消"},
    {ERR_CACHE_OFFSET, "set cache offset err"},
    {ERR_CACHE_LEN, "set cache len err"},
    {ERR_CACHE_BUF, "set cache buf err"},
    {ERR_CACHE_NOT_ENOUGH, "cache size too large"},
    {ERR_CACHE_NOT_ID, "no cache id"},
    {ERR_CACHE_DATA_VER, "cache ver dismatch"},
    {ERR_CACHE_ADF_DISMATCH, "cache adf dismatch"},
    {ERR_CACHE_LEN_TOO_LONG, "cache len longer than real"},
    {TSR_NO_CHANNEL, "no chanel cache"},
    {TSR_CHANNEL_REGISTER_FAILED, "register chanel cache failed"},
    {TSR_CHANNEL_RELEASE_FAILED, "release channel failed"},
};

// The trace text of a result; "Unknow ErrCode" for any value without one.
inline const char* TokenServerResultName(uint32_t code)
{
    for (const TokenServerResultText& r : kTokenServerResultTexts)
        if (r.code == code)
            return r.text;
    return "Unknow ErrCode";
}

// ---- integers inside bData (host byte order, unaligned) ----------------------
inline uint32_t CommGetU32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void CommPutU32(unsigned char* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// ---- bounded reading and writing of a data field ------------------------------

// Reads a data field front to back; every read checks what is left first.
class WireReader {
public:
    WireReader(const unsigned char* data, size_t length) : m_data(data), m_left(data ? length : 0) {}

    // A fixed part: a struct of u32 fields in wire order.
    template <class Fixed>
    bool Get(Fixed* out)
    {
        static_assert(std::is_trivially_copyable<Fixed>::value, "wire struct");
        if (m_left < sizeof(Fixed))
            return false;
        std::memcpy(out, m_data, sizeof(Fixed));
        Skip(sizeof(Fixed));
        return true;
    }
    // A text that ends with a NUL inside the data; the NUL is consumed.
    bool Text(std::string* out)
    {
        const void* nul = m_left ? std::memchr(m_data, 0, m_left) : nullptr;
        if (!nul)
            return false;
        const size_t n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - m_data);
        out->assign(reinterpret_cast<const char*>(m_data), n);
        Skip(n + 1);
        return true;
    }
    // Everything that is left (a view into the frame).
    void Rest(const unsigned char** data, size_t* length)
    {
        *data = m_left ? m_data : nullptr;
        *length = m_left;
        Skip(m_left);
    }
    bool AtEnd() const { return m_left == 0; }

private:
    void Skip(size_t n)
    {
        m_data += n;
        m_left -= n;
    }
    const unsigned char* m_data;
    size_t m_left;
};

// Writes a data field into a buffer of known capacity; a write that does
// not fit is refused and marks the writer as failed.
class WireWriter {
public:
    WireWriter(unsigned char* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

    template <class Fixed>
    void Put(const Fixed& fixed)
    {
        static_assert(std::is_trivially_copyable<Fixed>::value, "wire struct");
        Bytes(&fixed, sizeof fixed);
    }
    void Bytes(const void* data, size_t length)
    {
        if (length == 0)
            return;
        if (!data || length > m_capacity - m_size) {
            m_ok = false;
            return;
        }
        std::memcpy(m_out + m_size, data, length);
        m_size += length;
    }
    // A text and its NUL.
    void Text(const std::string& text) { Bytes(text.c_str(), text.size() + 1); }

    size_t Size() const { return m_size; }
    bool Ok() const { return m_ok; }

private:
    unsigned char* m_out;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_ok = true;
};

// ---- request data -------------------------------------------------------------
// Fixed parts. All fields are u32 in host byte order; the asserts pin the
// layout each side reads and writes.

struct QXKAdfField {            // SetCurrentADF, ClearADFDataCache; GetCurrentADF reply
    uint32_t dwADF;
};
struct QXKDataIDField {         // DelDataCache
    uint32_t dwDataID;
};
struct QXKProcessField {        // SearchLineID, GetPINCache
    uint32_t dwProcessID;
};
struct QXKLineIDField {         // SearchLineID reply
    uint32_t dwLineID;
};
// Why a GetDevList reply of TSR_NO_TOKEN is empty, when the server knows
// something the client should log: the field is sent only then (older
// clients read no data on a failed request and simply see no key).
struct QXKEmptyListField {      // GetDevList reply with TSR_NO_TOKEN
    uint32_t dwReason;          // QXK_EMPTY_LIST_*
};
#define QXK_EMPTY_LIST_NO_READER_SERVICE 1u   // PC/SC (pcscd) does not answer the token server
struct QXKLineFields {          // RegisterLineID, ReleaseLineID
    uint32_t dwProcessID;
    uint32_t dwLineID;
};
struct QXKSetPINCacheFields {   // SetPINCache
    uint32_t dwProcessID;
    uint32_t dwLifeTime;        // milliseconds
};
struct QXKClearPinFields {      // ClearADFPinCache
    uint32_t dwADF;             // 0 = all
    uint32_t dwReserved;
};
struct QXKGetDataFields {       // GetDataCache
    uint32_t dwVersion;
    uint32_t dwDataID;
    uint32_t dwOffset;
    uint32_t dwLength;          // 0 = size query
};
struct QXKSetDataFields {       // SetDataCache
    uint32_t dwVersion;
    uint32_t dwDataID;
    uint32_t dwOffset;
};

#define QXK_WIRE_ASSERT(type, size) static_assert(sizeof(type) == (size) && std::is_trivially_copyable<type>::value, #type " wire size")
QXK_WIRE_ASSERT(QXKAdfField, 4);
QXK_WIRE_ASSERT(QXKDataIDField, 4);
QXK_WIRE_ASSERT(QXKProcessField, 4);
QXK_WIRE_ASSERT(QXKLineIDField, 4);
QXK_WIRE_ASSERT(QXKEmptyListField, 4);
QXK_WIRE_ASSERT(QXKLineFields, 8);
QXK_WIRE_ASSERT(QXKSetPINCacheFields, 8);
QXK_WIRE_ASSERT(QXKClearPinFields, 8);
QXK_WIRE_ASSERT(QXKGetDataFields, 16);
QXK_WIRE_ASSERT(QXKSetDataFields, 12);
#undef QXK_WIRE_ASSERT
static_assert(offsetof(QXKLineFields, dwLineID) == 4, "wire layout");
static_assert(offsetof(QXKSetPINCacheFields, dwLifeTime) == 4, "wire layout");
static_assert(offsetof(QXKClearPinFields, dwReserved) == 4, "wire layout");
static_assert(offsetof(QXKGetDataFields, dwDataID) == 4 && offsetof(QXKGetDataFields, dwOffset) == 8 &&
              offsetof(QXKGetDataFields, dwLength) == 12, "wire layout");
static_assert(offsetof(QXKSetDataFields, dwDataID) == 4 && offsetof(QXKSetDataFields, dwOffset) == 8,
              "wire layout");

// A request whose data is its fixed part and nothing else.
template <uint32_t Code, class Fixed>
struct QXKFixedRequest {
    static constexpr uint32_t kCode = Code;
    Fixed fixed{};

    size_t EncodedSize() const { return sizeof(Fixed); }
    void Encode(WireWriter& w) const { w.Put(fixed); }
    bool Decode(WireReader& r) { return r.Get(&fixed) && r.AtEnd(); }
};

// A fixed part followed by bytes (a view into the frame or the caller's buffer).
template <uint32_t Code, class Fixed>
struct QXKBytesRequest {
    static constexpr uint32_t kCode = Code;
    Fixed fixed{};
    const unsigned char* bytes = nullptr;
    size_t length = 0;

    size_t EncodedSize() const { return sizeof(Fixed) + length; }
    void Encode(WireWriter& w) const
    {
        w.Put(fixed);
        w.Bytes(bytes, length);
    }
    bool Decode(WireReader& r)
    {
        if (!r.Get(&fixed))
            return false;
        r.Rest(&bytes, &length);
        return true;
    }
};

// A fixed part followed by a user name with its NUL and, where the request
// has one, the bytes after it.
template <uint32_t Code, class Fixed, bool HasBytes>
struct QXKUserRequest {
    static constexpr uint32_t kCode = Code;
    Fixed fixed{};
    std::string user;
    const unsigned char* bytes = nullptr;
    size_t length = 0;

    size_t EncodedSize() const { return sizeof(Fixed) + user.size() + 1 + (HasBytes ? length : 0); }
    void Encode(WireWriter& w) const
    {
        w.Put(fixed);
        w.Text(user);
        if (HasBytes)
            w.Bytes(bytes, length);
    }
    // A user name without its NUL inside the data is refused.
    bool Decode(WireReader& r)
    {
        if (!r.Get(&fixed) || !r.Text(&user))
            return false;
        if (HasBytes)
            r.Rest(&bytes, &length);
        return true;
    }
};

// Data that is nothing but bytes: a device-list filter text (without NUL),
// a command APDU.
template <uint32_t Code>
struct QXKRawRequest {
    static constexpr uint32_t kCode = Code;
    const unsigned char* bytes = nullptr;
    size_t length = 0;

    size_t EncodedSize() const { return length; }
    void Encode(WireWriter& w) const { w.Bytes(bytes, length); }
    bool Decode(WireReader& r)
    {
        r.Rest(&bytes, &length);
        return true;
    }
};

using QXKGetDevListRequest       = QXKRawRequest<QXKMSG_GET_DEV_LIST>;
using QXKTransmitRequest         = QXKRawRequest<QXKMSG_TRANSMIT_APDU>;
using QXKGetPINCacheRequest      = QXKUserRequest<QXKMSG_GET_PIN_CACHE, QXKProcessField, false>;
using QXKSetPINCacheRequest      = QXKUserRequest<QXKMSG_SET_PIN_CACHE, QXKSetPINCacheFields, true>;
using QXKSetCurrentADFRequest    = QXKFixedRequest<QXKMSG_SET_CURRENT_ADF, QXKAdfField>;
using QXKClearADFPinCacheRequest = QXKUserRequest<QXKMSG_CLEAR_ADF_PIN_CACHE, QXKClearPinFields, false>;
using QXKClearADFDataRequest     = QXKFixedRequest<QXKMSG_CLEAR_ADF_DATA_CACHE, QXKAdfField>;
using QXKGetDataCacheRequest     = QXKFixedRequest<QXKMSG_GET_DATA_CACHE, QXKGetDataFields>;
using QXKSetDataCacheRequest     = QXKBytesRequest<QXKMSG_SET_DATA_CACHE, QXKSetDataFields>;
using QXKDelDataCacheRequest     = QXKFixedRequest<QXKMSG_DEL_DATA_CACHE, QXKDataIDField>;
using QXKSearchLineIDRequest     = QXKFixedRequest<QXKMSG_SEARCH_LINE_ID, QXKProcessField>;
using QXKRegisterLineIDRequest   = QXKBytesRequest<QXKMSG_REGISTER_LINE_ID, QXKLineFields>;
using QXKReleaseLineIDRequest    = QXKFixedRequest<QXKMSG_RELEASE_LINE_ID, QXKLineFields>;

// Replies with a fixed part: GetCurrentADF (QXKAdfField) and SearchLineID
// (QXKLineIDField); a device list is a run of u32 token IDs.
template <class Fixed>
inline bool QXKDecodeReply(const unsigned char* data, size_t length, Fixed* out)
{
    WireReader r(data, length);
    return r.Get(out);
}
