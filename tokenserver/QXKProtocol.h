// Token server socket protocol: the COMMMESSAGE frame, request codes,
// result codes and the fixed values both ends share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
#define TSR_OK                          0x00000000ul
#define TSR_NOT_INITIALIZED             0x80000101ul
#define TSR_DEVICE_FAILED               0x80000102ul
#define TSR_INVALID_TOKEN_ID            0x80000103ul
#define TSR_TOKEN_BUSY                  0x80000104ul
#define TSR_UNKNOWN_MESSAGE             0x80000105ul
#define TSR_BAD_CLIENT_DATA             0x80000106ul
#define TSR_BAD_SERVER_DATA             0x80000107ul
#define TSR_BAD_ARGUMENT                0x80000108ul
#define TSR_NO_TOKEN                    0x80000109ul
#define TSR_NO_MEMORY                   0x80000110ul
#define TSR_TOKEN_REMOVED               0x80000111ul
#define TSR_SERVER_NOT_FOUND            0x80000401ul
#define TSR_TIMEOUT                     0x80000402ul
#define TSR_COMM_ERROR                  0x80000403ul
#define TSR_MAX_THREADS                 0x80000404ul
#define TSR_INVALID_CONTEXT             0x80000405ul
#define TSR_DEV_INSERTED                0x80000501ul
#define TSR_DEV_REMOVED                 0x80000502ul
#define TSR_WAIT_CANCELLED              0x80000503ul
#define ERR_CACHE_OFFSET                0x80000601ul
#define ERR_CACHE_LEN                   0x80000602ul
#define ERR_CACHE_BUF                   0x80000603ul
#define ERR_CACHE_NOT_ENOUGH            0x80000604ul
#define ERR_CACHE_NOT_ID                0x80000605ul
#define ERR_CACHE_DATA_VER              0x80000606ul
#define ERR_CACHE_ADF_DISMATCH          0x80000607ul
#define ERR_CACHE_LEN_TOO_LONG          0x80000608ul
#define ERR_CACHE_NOT_ADFID             0x80000609ul
#define TSR_NO_CHANNEL                  0x80000701ul
#define TSR_CHANNEL_REGISTER_FAILED     0x80000702ul
#define TSR_CHANNEL_RELEASE_FAILED      0x80000703ul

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
