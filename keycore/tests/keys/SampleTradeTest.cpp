// SampleTradeTest.cpp - the sample transaction of the key-pair check: its two
// encodings decode to the lengths the keys expect, are transaction texts, and
// say the same thing (GB 2312 turned into UTF-8 gives the UTF-8 variant).
#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "functions/keys/KeyPairCheck.h"

namespace {

// EVP_DecodeBlock writes three bytes for every four characters and counts the "=" padding as zero
// bytes, so its result has to be trimmed. Text it rejects gives an empty string.
std::string Decoded(const char* base64)
{
    std::string out(strlen(base64), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(base64), static_cast<int>(strlen(base64)));
    if (n < 0) return std::string();
    // One "=" stands for one surplus byte, two for two: 456 characters decode to 342 bytes, and
    // one "=" leaves the 341 the test expects.
    const std::size_t pad = base64[strlen(base64) - 1] == '=' ? (base64[strlen(base64) - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string FromGB2312(std::string in)
{
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    // Twice the input is enough: ASCII stays one byte, and a two-byte GB 2312 character takes at
    // most three in UTF-8.
    std::string out(in.size() * 2, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    // A bad sequence makes iconv return -1; srcLeft must also be 0, so a partly converted text
    // does not pass as a result.
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) && srcLeft == 0;
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return ok ? out : std::string();
}

TEST(SampleTrade, BothEncodingsSayTheSameTransaction)
{
    const std::string utf8 = Decoded(keycore::SampleTradeBase64(true));
    const std::string gb = Decoded(keycore::SampleTradeBase64(false));
    EXPECT_EQ(456u, strlen(keycore::SampleTradeBase64(true)));
    EXPECT_EQ(448u, strlen(keycore::SampleTradeBase64(false)));
    ASSERT_EQ(341u, utf8.size());
    ASSERT_EQ(335u, gb.size());
    EXPECT_EQ(0, utf8.compare(0, 3, "~|~")) << "a transaction text";
    EXPECT_NE(std::string::npos, utf8.find("~|~Display=")) << "with a display item";
    EXPECT_EQ(utf8, FromGB2312(gb));
}

}  // namespace
