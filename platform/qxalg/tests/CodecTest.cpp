// Base64, random bytes and byte-order reversal through the exported functions.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace qxtest;

// The messages run from 0 to 6 bytes, so each remainder modulo 3 occurs: "f" leaves one byte and
// needs two padding signs, "fo" needs one, "foo" none.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        Bytes data = bytesOf(v.first);
        char text[32];
        // The length is passed in as the buffer's capacity and comes back as the characters
        // written without the NUL, 4 for "Zg==".
        int textLen = sizeof text;
        ASSERT_NE(qxa().QXA_Base64_Encode(data.data(), static_cast<int>(data.size()), text, &textLen), 0);
        EXPECT_EQ(std::string(text), v.second);
        EXPECT_EQ(textLen, static_cast<int>(std::strlen(v.second)));

        unsigned char out[16];
        int outLen = sizeof out;
        ASSERT_EQ(qxa().QXA_Base64_Decode(v.second, out, &outLen), 1) << v.second;
        EXPECT_EQ(std::string(out, out + outLen), v.first);
    }
}

TEST(Base64, LengthRules) {
    Bytes data = bytesOf("foobar");
    // With no buffer the call succeeds as a size query. That size counts the NUL (9), whereas a
    // finished encoding of the same data reports 8.
    int textLen = 0;
    ASSERT_NE(qxa().QXA_Base64_Encode(data.data(), 6, nullptr, &textLen), 0);
    EXPECT_EQ(textLen, 9) << "8 characters and the NUL";
    char small[8];
    textLen = sizeof small;
    // One byte short: the call fails but still reports the 9 bytes needed, so a caller can
    // allocate and retry.
    EXPECT_EQ(qxa().QXA_Base64_Encode(data.data(), 6, small, &textLen), 0);
    EXPECT_EQ(textLen, 9);

    int outLen = 0;
    // Decoded data gets no terminator, so the query gives exactly 6.
    ASSERT_EQ(qxa().QXA_Base64_Decode("Zm9vYmFy", nullptr, &outLen), 1);
    EXPECT_EQ(outLen, 6);
    unsigned char out[5];
    outLen = sizeof out;
    EXPECT_EQ(qxa().QXA_Base64_Decode("Zm9vYmFy", out, &outLen), 0);
    EXPECT_EQ(outLen, 6);
}

TEST(Base64, DecodingToleratesLineBreaksAndRefusesMalformedText) {
    unsigned char out[64];
    int outLen = sizeof out;
    ASSERT_EQ(qxa().QXA_Base64_Decode("Zm9v\r\nYmFy\n", out, &outLen), 1);
    EXPECT_EQ(std::string(out, out + outLen), "foobar");
    // In turn: length not a multiple of 4, too much padding, a foreign character, text after the
    // padding, missing padding, and padding at the front or in the middle.
    for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zm9", "=Zm9", "Zm=v"}) {
        outLen = sizeof out;
        EXPECT_EQ(qxa().QXA_Base64_Decode(bad, out, &outLen), 0) << bad;
    }
    EXPECT_EQ(qxa().QXA_Base64_Decode(nullptr, out, &outLen), 0);
    EXPECT_EQ(qxa().QXA_Base64_Decode("Zg==", out, nullptr), 0);
}

TEST(Base64, BinaryRoundTrip) {
    Bytes data(300);
    // Counts down from 255 and wraps after 0, so 300 bytes contain every byte value. They encode
    // to 300 / 3 * 4 = 400 characters, hence the 401 with the NUL.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(255 - i);
    std::string text(401, '\0');
    int textLen = static_cast<int>(text.size());
    ASSERT_NE(qxa().QXA_Base64_Encode(data.data(), 300, &text[0], &textLen), 0);
    EXPECT_EQ(textLen, 400);
    Bytes back(300);
    int backLen = 300;
    ASSERT_EQ(qxa().QXA_Base64_Decode(text.c_str(), back.data(), &backLen), 1);
    EXPECT_EQ(back, data);
}

TEST(Random, FillsBuffersAndRefusesBadArguments) {
    unsigned char a[32] = {0}, b[32] = {0};
    ASSERT_NE(qxa().QXA_Random(a, 32), 0);
    ASSERT_NE(qxa().QXA_Random(b, 32), 0);
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    Bytes big(70000, 0);
    ASSERT_NE(qxa().QXA_Random(big.data(), static_cast<int>(big.size())), 0);
    // Fails only if the whole buffer stayed zero; single zero bytes are normal in random data.
    EXPECT_NE(std::count(big.begin(), big.end(), 0), static_cast<long>(big.size()));
    EXPECT_NE(qxa().QXA_Random(a, 0), 0);
    EXPECT_EQ(qxa().QXA_Random(a, -1), 0);
    EXPECT_EQ(qxa().QXA_Random(nullptr, 8), 0);
}

TEST(Reverse, InPlaceAndCopyingIncludingOverlap) {
    Bytes buf = hex("0102030405");
    ASSERT_NE(qxa().QXA_ReverseData(buf.data(), 5), 0);
    EXPECT_EQ(toHex(buf), "0504030201");
    Bytes dst(5);
    ASSERT_NE(qxa().QXA_ReverseMemCopy(dst.data(), buf.data(), 5), 0);
    EXPECT_EQ(toHex(dst), "0102030405");
    // Same buffer, and overlapping regions.
    ASSERT_NE(qxa().QXA_ReverseMemCopy(dst.data(), dst.data(), 5), 0);
    EXPECT_EQ(toHex(dst), "0504030201");
    Bytes overlap = hex("0102030405060708");
    // Source bytes 0 to 5 and destination bytes 2 to 7 share four bytes. A plain forward loop
    // would overwrite input it has yet to read; the first two bytes must stay 01 02.
    ASSERT_NE(qxa().QXA_ReverseMemCopy(overlap.data() + 2, overlap.data(), 6), 0);
    EXPECT_EQ(toHex(overlap), "0102060504030201");
    EXPECT_NE(qxa().QXA_ReverseData(buf.data(), 0), 0);
    EXPECT_EQ(qxa().QXA_ReverseData(nullptr, 4), 0);
    EXPECT_EQ(qxa().QXA_ReverseMemCopy(dst.data(), nullptr, 4), 0);
}
