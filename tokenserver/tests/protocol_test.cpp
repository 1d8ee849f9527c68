// The wire protocol pinned by its literal values: request codes with their
// names and data-length rules, result codes with their trace texts, and the
// bytes each request codec writes. A changed value here breaks every client
// in the field, so each one is spelled out rather than taken from the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageHandle.h"
#include "QXKProtocol.h"

namespace {

TEST(TSProtocol, FrameHeaderAndLimits)
{
    EXPECT_EQ(12u, COMM_HEADER_SIZE);
    EXPECT_EQ(10240u, COMM_MAX_DATA);
    // 12 header bytes plus 10240 data bytes: the struct must have no padding.
    EXPECT_EQ(10252u, sizeof(COMMMESSAGE));
    EXPECT_EQ(0x51584B36u, QX_CONTEXT_OPEN_MAGIC);
    EXPECT_STREQ("QXTokenServer_v6.socket", TS_SOCKET_NAME);
    COMMMESSAGE m;
    // The values are chosen so that the header byte at offset i holds i + 1; dwCode 0x04030201
    // lies in memory as 01 02 03 04. Another field order or byte order breaks the run.
    m.dwCode = 0x04030201;
    m.dwHandle = 0x08070605;
    m.dwDataLen = 0x0C0B0A09;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&m);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(i + 1, raw[i]) << "little-endian header byte " << i;
}

TEST(TSProtocol, RequestCodesNamesAndLengthRules)
{
    // Where checked is false, the rule must be of another kind than Range and the two limits are
    // not compared. The minimums follow from the layouts tested below: GetPINCache needs a 4-byte
    // id and a NUL, so 5; SetPINCache two 4-byte fields and a NUL, so 9; SetDataCache three fields
    // and at least one data byte, so 13. RegisterLineID starts at 8, its fixed part alone.
    const struct {
        uint32_t code;
        const char* name;
        bool checked;
        uint32_t min, max;
    } table[] = {
        {0x8010, "EstablishContext", false, 0, 0},
        {0x8020, "ReleaseContext", true, 0, 0},
        {0x8030, "GetDevList", true, 0, 260},
        {0x8040, "Connect", true, 0, 0},
        {0x8050, "Disconnect", true, 0, 0},
        {0x8060, "BeginTransaction", true, 0, 0},
        {0x8070, "EndTransaction", true, 0, 0},
        {0x8080, "TransmitAPDU", true, 1, 8192},
        {0x8090, "IsDevPresent", true, 0, 0},
        {0x80A0, "GetDevDescription", true, 0, 0},
        {0x80B0, "GetPINCache", true, 5, 10239},
        {0x80C0, "SetPINCache", true, 9, 10239},
        {0x80D0, "SetCurrentADF", true, 4, 4},
        {0x80E0, "ClearADFPinCache", true, 9, 10239},
        {0x80F0, "GetCurrentADF", false, 0, 0},
        {0x80F1, "ClearAllDataCache", false, 0, 0},
        {0x80F2, "ClearADFDataCache", true, 4, 4},
        {0x80F3, "GetDataCache", true, 16, 16},
        {0x80F4, "SetDataCache", true, 13, 10239},
        {0x80F5, "DelDataCache", true, 4, 4},
        {0x80F6, "SearchLineID", true, 4, 4},
        {0x80F7, "RegisterLineID", true, 8, 10239},
        {0x80F8, "ReleaseLineID", true, 8, 8},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // ASSERT stops the whole test at the first unknown code, so later rows stay unchecked
        // until that one is mended.
        ASSERT_NE(nullptr, RequestNameOf(row.code));
        EXPECT_STREQ(row.name, RequestNameOf(row.code));
        LengthRule rule{};
        ASSERT_TRUE(RequestLengthRule(row.code, &rule));
        EXPECT_EQ(row.checked, rule.kind == LengthRule::Range);
        if (row.checked) {
            EXPECT_EQ(row.min, rule.min);
            EXPECT_EQ(row.max, rule.max);
        }
    }
    // One code just past the last row and one below the first: an unknown code yields a null name,
    // which callers must expect.
    EXPECT_EQ(nullptr, RequestNameOf(0x80F9));
    EXPECT_EQ(nullptr, RequestNameOf(0x8000));
    // The named constants are the same numbers.
    EXPECT_EQ(0x8080u, QXKMSG_TRANSMIT_APDU);
    EXPECT_EQ(0x80F8u, QXKMSG_RELEASE_LINE_ID);
}

TEST(TSProtocol, ResultCodesAndTexts)
{
    // The texts are compared byte for byte, spelling included, so rewording one in the code fails
    // here. For the Chinese texts this also means that the source defining them must be compiled
    // to the same encoding as this file.
    const struct {
        uint32_t code;
        const char* text;
    } table[] = {
        {0x00000000, "OK"},
        {0x80000101, "对象未初始化"},
        {0x80000102, "设备操作失败"},
        {0x80000103, "无效的TokenID"},
        {0x80000104, "Token正被其他请求独占"},
        {0x80000105, "消息类型未定义"},
        {0x80000106, "客户端发送的消息数据域不合法"},
        {0x80000107, "服务器发送的消息数据域不合法"},
        {0x80000108, "调用参数不合法"},
        {0x80000109, "没有发现可用的Token"},
        {0x80000110, "内存不足"},
        {0x80000111, "Token已移除"},
        {0x80000401, "未找到服务进程"},
        {0x80000402, "客户端与服务通讯超时"},
        {0x80000403, "客户端与服务通讯错误"},
        {0x80000404, "服务已到达最大线程数"},
        {0x80000405, "无效的上下文句柄"},
        {0x80000501, "设备插入"},
        {0x80000502, "设备移除"},
        {0x80000503, "操作取消"},
        {0x80000601, "set cache offset err"},
        {0x80000602, "set cache len err"},
        {0x80000603, "set cache buf err"},
        {0x80000604, "cache size too large"},
        {0x80000605, "no cache id"},
        {0x80000606, "cache ver dismatch"},
        {0x80000607, "cache adf dismatch"},
        {0x80000608, "cache len longer than real"},
        {0x80000609, "Unknow ErrCode"},
        {0x80000701, "no chanel cache"},
        {0x80000702, "register chanel cache failed"},
        {0x80000703, "release channel failed"},
        {0x80000999, "Unknow ErrCode"},
    };
    for (const auto& row : table)
        EXPECT_STREQ(row.text, TokenServerResultName(row.code)) << std::hex << row.code;
    // Ties two of the named constants to rows of the table, which itself uses only literal
    // numbers.
    EXPECT_EQ(0x80000104u, TSR_TOKEN_BUSY);
    EXPECT_EQ(0x80000609u, ERR_CACHE_NOT_ADFID);
}

// The buffer is exactly as large as EncodedSize claims. Too small a claim makes the writer fail,
// and too large a one shows up as a difference from Size, so both halves of a codec are checked
// against each other.
template <class Codec>
std::vector<unsigned char> Encode(const Codec& codec)
{
    std::vector<unsigned char> out(codec.EncodedSize());
    WireWriter w(out.data(), out.size());
    codec.Encode(w);
    EXPECT_TRUE(w.Ok());
    EXPECT_EQ(out.size(), w.Size());
    return out;
}

// Returns the decoder's verdict instead of asserting it, so the same helper serves the tests that
// expect a refusal.
template <class Codec>
bool DecodeBytes(const std::vector<unsigned char>& bytes, Codec* out)
{
    WireReader r(bytes.data(), bytes.size());
    return out->Decode(r);
}

using Bytes = std::vector<unsigned char>;

// The data each codec writes, byte for byte, and that it reads back.
TEST(TSProtocol, RequestDataLayouts)
{
    const unsigned char tail[] = {0xAA, 0xBB};

    QXKSetPINCacheRequest setPin;
    // Numbers are written low byte first: 300000 is 0x000493E0 and becomes E0 93 04 00.
    setPin.fixed = {0x11223344, 300000};
    setPin.user = "000003E8";
    setPin.bytes = tail;
    setPin.length = 2;
    // 8 fixed bytes, the name with its NUL (9) and 2 PIN bytes make 19. No length field is written
    // for the PIN; the reader takes what follows the NUL.
    EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11, 0xE0, 0x93, 0x04, 0x00, '0', '0', '0', '0', '0', '3', 'E', '8', 0,
                     0xAA, 0xBB}),
              Encode(setPin));
    QXKSetPINCacheRequest pinBack;
    // The encoded vector is a temporary that ends with this statement, so the checks below read
    // the length but do not follow pinBack.bytes.
    ASSERT_TRUE(DecodeBytes(Encode(setPin), &pinBack));
    EXPECT_EQ(300000u, pinBack.fixed.dwLifeTime);
    EXPECT_EQ("000003E8", pinBack.user);
    EXPECT_EQ(2u, pinBack.length);

    QXKGetPINCacheRequest getPin;
    getPin.fixed.dwProcessID = 7;
    // The user was left empty, which still costs one byte. The result is 5 bytes long, the minimum
    // in the request table.
    EXPECT_EQ((Bytes{7, 0, 0, 0, 0}), Encode(getPin)) << "an empty name is its NUL";

    QXKClearADFPinCacheRequest clearPin;
    clearPin.fixed = {0x4D01, 0};
    clearPin.user = "A";
    EXPECT_EQ((Bytes{0x01, 0x4D, 0, 0, 0, 0, 0, 0, 'A', 0}), Encode(clearPin));

    QXKGetDataCacheRequest getData;
    getData.fixed = {1, 0x3F000002, 0x10, 0x20};
    EXPECT_EQ((Bytes{1, 0, 0, 0, 0x02, 0, 0, 0x3F, 0x10, 0, 0, 0, 0x20, 0, 0, 0}), Encode(getData));

    QXKSetDataCacheRequest setData;
    setData.fixed = {5, 0x4D010003, 8};
    setData.bytes = tail;
    setData.length = 2;
    // The data follows the three fixed fields directly, with neither a length nor a terminator of
    // its own.
    EXPECT_EQ((Bytes{5, 0, 0, 0, 0x03, 0, 0x01, 0x4D, 8, 0, 0, 0, 0xAA, 0xBB}), Encode(setData));

    QXKRegisterLineIDRequest reg;
    reg.fixed = {0x03E90001, 5};
    reg.bytes = tail;
    // tail holds two bytes but only one is announced, so only 0xAA may appear: the codec goes by
    // length.
    reg.length = 1;
    EXPECT_EQ((Bytes{0x01, 0, 0xE9, 0x03, 5, 0, 0, 0, 0xAA}), Encode(reg));

    QXKReleaseLineIDRequest rel;
    rel.fixed = {2, 3};
    EXPECT_EQ((Bytes{2, 0, 0, 0, 3, 0, 0, 0}), Encode(rel));

    QXKSetCurrentADFRequest adf;
    adf.fixed.dwADF = 0x3F00;
    EXPECT_EQ((Bytes{0x00, 0x3F, 0, 0}), Encode(adf));
}

// What a decoder refuses: short fixed parts, a user name without its NUL,
// extra bytes after a fixed-only request.
TEST(TSProtocol, DecodersRefuseMalformedData)
{
    QXKGetDataCacheRequest getData;
    // Parentheses matter: Bytes(15, 0) is fifteen zero bytes, while braces would make a vector of
    // the two values 15 and 0. The request is exactly 16 bytes, so one less and one more are both
    // refused.
    EXPECT_FALSE(DecodeBytes(Bytes(15, 0), &getData));
    EXPECT_FALSE(DecodeBytes(Bytes(17, 0), &getData));
    EXPECT_TRUE(DecodeBytes(Bytes(16, 0), &getData));

    QXKGetPINCacheRequest getPin;
    EXPECT_FALSE(DecodeBytes(Bytes{1, 0, 0, 0, 'A', 'B'}, &getPin)) << "no NUL inside the data";
    EXPECT_FALSE(DecodeBytes(Bytes{1, 0, 0}, &getPin));
    // Bytes after the NUL are accepted here, unlike the extra byte after the fixed-only request
    // above.
    EXPECT_TRUE(DecodeBytes(Bytes{1, 0, 0, 0, 'A', 0, 'x'}, &getPin));

    QXKSetPINCacheRequest setPin;
    // 8 fixed bytes and the NUL of an empty name: valid, with nothing left over for the PIN.
    ASSERT_TRUE(DecodeBytes(Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0}, &setPin));
    EXPECT_EQ(0u, setPin.length) << "data that ends at the NUL carries no PIN bytes";
    EXPECT_EQ(nullptr, setPin.bytes);

    QXKAdfField reply;
    // The reply's single field takes 4 bytes, so 3 are too few.
    EXPECT_FALSE(QXKDecodeReply(Bytes{1, 2, 3}.data(), 3, &reply));

    // The 4-byte field does not fit into 3 bytes. The writer must refuse it whole: Size stays 0,
    // so no partial field is counted.
    unsigned char small[3];
    WireWriter w(small, sizeof small);
    w.Put(QXKAdfField{1});
    EXPECT_FALSE(w.Ok()) << "a write that does not fit is refused";
    EXPECT_EQ(0u, w.Size());
}

}  // namespace
