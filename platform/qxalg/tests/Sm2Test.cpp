// SM2: the worked examples of GM/T 0003.5 (recommended curve) and GB/T 32918
// parts 2 to 4 (the standard's example curve) on the library's engine with
// their fixed nonces, the exported functions, and cross-checks with
// OpenSSL's own SM2.
#include "Sm2.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>

using namespace qxtest;

namespace {

// GM/T 0003.5-2012, annexes A (signature) and C (encryption), recommended curve.
const char* const kStdPriv = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
// The public key is kept as x and y of 32 bytes each. The tests join them with cat into the
// 64-byte form the library takes, which has no 0x04 byte in front; opensslSm2Key has to add that
// byte.
const char* const kStdX = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char* const kStdY = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
// One nonce serves both the signature and the encryption example on this curve. With the nonce
// fixed, the output no longer varies and can be compared byte for byte.
const char* const kStdK = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
// Z hashes the signer's id, the curve and the public key. The value signed is e = SM3(Z ||
// message), so a wrong id or key changes e even when the message is the same.
const char* const kStdZ = "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3";
const char* const kStdE = "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640";
// The signature is r followed by s, 32 bytes each, with no DER around them.
const char* const kStdSig =
    "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
    "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA";
// Laid out as C1 || C3 || C2: 64 bytes of point, 32 bytes of SM3 hash, then as many bytes as the
// plaintext. Here that is 64 + 32 + 19 = 115 bytes.
const char* const kStdCipher =
    "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
    "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
    "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"
    "21886CA989CA9C7D58087307CA93092D651EFA";

// The example prime-field curve of GB/T 32918 parts 2 to 4, annex A.
std::unique_ptr<qxalg::Sm2Curve> exampleCurve() {
    // The arguments are p, a, b, the x and y of the base point, and the order n. The order of the
    // strings matters, since they all have the same length and a swap would still parse as hex.
    return qxalg::Sm2Curve::fromHex("8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3",
                                    "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
                                    "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
                                    "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",
                                    "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2",
                                    "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7");
}

// The returned function keeps its own copy of the bytes, so it outlives this call. It ignores the
// curve order it is given and yields the same number each time; a signer that rejects the number
// and draws again would get it once more, so it only suits nonces known to be accepted.
qxalg::ScalarSource fixedScalar(const char* hexValue) {
    Bytes value = hex(hexValue);
    return [value](BIGNUM* k, const BIGNUM*) { return BN_bin2bn(value.data(), static_cast<int>(value.size()), k) != nullptr; };
}

Bytes cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Goes through the exported QXA_Hash, so the engine tests that build e with it depend on that
// function too. A refusal is recorded without ending the test, and the comparison of the digest or
// signature that follows then shows it as well.
Bytes sm3(const Bytes& data) {
    Bytes out(32);
    EXPECT_NE(qxa().QXA_Hash(QXA_HASH_SM3, data.data(), static_cast<int>(data.size()), out.data()), 0);
    return out;
}

// ---- OpenSSL's SM2, for the cross-checks ----

EVP_PKEY* opensslSm2Key(const Bytes& priv, const Bytes& pub) {
    // OpenSSL 3 builds a key from a parameter array: the builder collects the values,
    // OSSL_PARAM_BLD_to_param turns them into the array, and EVP_PKEY_fromdata makes the key. The
    // caller owns the result and frees it with EVP_PKEY_free.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* d = BN_bin2bn(priv.data(), 32, nullptr);
    // 0x04 marks an uncompressed point, so OpenSSL gets 65 bytes where the library uses 64.
    Bytes point = cat({0x04}, pub);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    // The builder holds on to the pointers it is given until OSSL_PARAM_BLD_to_param runs. Both d
    // and point must therefore stay alive until then, and d is still ours to free at the end.
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // If the import fails, pkey stays null and the callers stop at their own ASSERT_NE.
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(d);
    return pkey;
}

Bytes sigToDer(const Bytes& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so they are released with sig and must not be freed
    // here a second time.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    // Starting from a null pointer makes i2d_ECDSA_SIG allocate the buffer itself, which is why it
    // is released with OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

Bytes derToSig(const Bytes& der) {
    // d2i_ECDSA_SIG moves the pointer it is given past the bytes it read, so it gets a variable of
    // its own.
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(64);
    // DER drops leading zero bytes, so r or s may come back shorter than 32 bytes. Padding on the
    // left keeps s at offset 32; the numbers are borrowed from sig, so they are copied out before
    // it is freed.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
}

// DER of the GM/T 0009 SM2 ciphertext: SEQUENCE { INTEGER x, INTEGER y,
// OCTET STRING C3, OCTET STRING C2 } (the form OpenSSL reads and writes).
void derLength(Bytes& out, std::size_t n) {
    // Below 128 the length is a single byte; above that, the first byte is 0x80 plus the number of
    // length bytes. So 19 becomes 13, 150 becomes 81 96 and 300 becomes 82 01 2C. Two length bytes
    // are the limit here, so n must stay below 65536.
    if (n < 128) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
}
void derItem(Bytes& out, unsigned char tag, const Bytes& content) {
    // The length goes before the content, so a nested structure is built from the inside out: the
    // content has to be complete before it is wrapped.
    out.push_back(tag);
    derLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}
Bytes derInteger(const unsigned char* p) {
    // Reads exactly 32 bytes. Leading zeros are dropped as DER demands, but the count stops at 31
    // so that the value zero still keeps one byte.
    std::size_t skip = 0;
    while (skip < 31 && p[skip] == 0) ++skip;
    Bytes v(p + skip, p + 32);
    // A first byte of 0x80 or more would make the integer negative, so a zero byte goes in front.
    // In the standard's ciphertext, x begins with 04 and stays at 32 bytes, while y begins with E8
    // and grows to 33.
    if (v[0] & 0x80) v.insert(v.begin(), 0x00);
    return v;
}
Bytes cipherToDer(const Bytes& c) {
    Bytes body;
    // The input needs at least 96 bytes: x at 0, y at 32 and C3 at 64. Whatever follows from 96 on
    // is C2.
    derItem(body, 0x02, derInteger(c.data()));
    derItem(body, 0x02, derInteger(c.data() + 32));
    derItem(body, 0x04, Bytes(c.begin() + 64, c.begin() + 96));
    derItem(body, 0x04, Bytes(c.begin() + 96, c.end()));
    Bytes out;
    derItem(out, 0x30, body);
    return out;
}
// Reads one DER item at pos; returns its content.
Bytes derRead(const Bytes& der, std::size_t& pos, unsigned char tag) {
    EXPECT_EQ(der[pos], tag);
    ++pos;
    // With the top bit clear this byte is the length itself; otherwise its low seven bits say how
    // many length bytes follow. 81 96 gives count = 1 and n = 150.
    std::size_t n = der[pos++];
    if (n & 0x80) {
        int count = n & 0x7F;
        n = 0;
        while (count-- > 0) n = (n << 8) | der[pos++];
    }
    Bytes content(der.begin() + static_cast<long>(pos), der.begin() + static_cast<long>(pos + n));
    // Leaves pos on the next item, so that calls in a row walk through the members of a sequence.
    pos += n;
    return content;
}
Bytes derToCipher(const Bytes& der) {
    // Two positions are needed: pos counts in the whole encoding, p within the content of the
    // outer SEQUENCE.
    std::size_t pos = 0;
    Bytes body = derRead(der, pos, 0x30);
    std::size_t p = 0;
    Bytes out;
    for (int i = 0; i < 2; ++i) {
        // Undoes derInteger: a 33-byte value loses its leading zero and a shorter one is padded on
        // the left, so each coordinate takes exactly 32 bytes again.
        Bytes v = derRead(body, p, 0x02);
        while (v.size() > 32) v.erase(v.begin());
        out.insert(out.end(), 32 - v.size(), 0);
        out.insert(out.end(), v.begin(), v.end());
    }
    // The declarators are evaluated from left to right, and C3 comes before C2 in the encoding.
    // Swapping them would give each the other's bytes.
    Bytes c3 = derRead(body, p, 0x04), c2 = derRead(body, p, 0x04);
    return cat(cat(out, c3), c2);
}

}  // namespace

// ---- the standards' worked examples on the engine ----

TEST(Sm2Engine, RecommendedCurveSignatureExample) {
    // The example is checked stage by stage: public key, Z, e, signature. The first comparison
    // that fails shows which stage went wrong, as each later value is built from the earlier ones.
    const qxalg::Sm2Curve& curve = qxalg::Sm2Curve::recommended();
    Bytes d = hex(kStdPriv), pub(64);
    ASSERT_TRUE(qxalg::sm2PublicKey(curve, d.data(), pub.data()));
    EXPECT_EQ(toHex(pub), toHex(cat(hex(kStdX), hex(kStdY))));
    unsigned char z[32];
    ASSERT_TRUE(curve.userHash(qxalg::kSm2DefaultUserId, 16, pub.data(), pub.data() + 32, z));
    EXPECT_EQ(toHex(z, 32), toHex(hex(kStdZ)));
    Bytes e = sm3(cat(Bytes(z, z + 32), bytesOf("message digest")));
    EXPECT_EQ(toHex(e), toHex(hex(kStdE)));
    Bytes sig(64);
    // Signing takes the digest e, not the message; Z and the message have already gone into it.
    ASSERT_TRUE(qxalg::sm2Sign(curve, d.data(), e.data(), sig.data(), fixedScalar(kStdK)));
    EXPECT_EQ(toHex(sig), toHex(hex(kStdSig)));
    EXPECT_TRUE(qxalg::sm2Verify(curve, pub.data(), e.data(), sig.data()));
}

TEST(Sm2Engine, RecommendedCurveEncryptionExample) {
    const qxalg::Sm2Curve& curve = qxalg::Sm2Curve::recommended();
    Bytes pub = cat(hex(kStdX), hex(kStdY)), msg = bytesOf("encryption standard");
    // The output holds 96 bytes more than the message: the 64-byte point C1 and the 32-byte hash
    // C3. The caller has to provide that room.
    Bytes out(msg.size() + 96);
    ASSERT_TRUE(qxalg::sm2Encrypt(curve, pub.data(), msg.data(), msg.size(), out.data(), fixedScalar(kStdK)));
    EXPECT_EQ(toHex(out), toHex(hex(kStdCipher)));
}

TEST(Sm2Engine, ExampleCurveSignatureExample) {
    // GB/T 32918.2-2016 annex A.2
    auto curve = exampleCurve();
    ASSERT_TRUE(curve);
    // This key belongs to the example curve, so it must go with curve and not with the recommended
    // one. Its public half is derived and compared first because Z is computed over it.
    Bytes d = hex("128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263"), pub(64);
    ASSERT_TRUE(qxalg::sm2PublicKey(*curve, d.data(), pub.data()));
    EXPECT_EQ(toHex(pub), toHex(hex("0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A"
                                    "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857")));
    // Here the signer has an id of its own instead of the default one, so this also covers
    // userHash with another id and length.
    Bytes id = bytesOf("ALICE123@YAHOO.COM");
    unsigned char z[32];
    ASSERT_TRUE(curve->userHash(id.data(), id.size(), pub.data(), pub.data() + 32, z));
    Bytes e = sm3(cat(Bytes(z, z + 32), bytesOf("message digest")));
    Bytes sig(64);
    ASSERT_TRUE(qxalg::sm2Sign(*curve, d.data(), e.data(), sig.data(),
                               fixedScalar("6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F")));
    EXPECT_EQ(toHex(sig), toHex(hex("40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1"
                                    "6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7")));
    EXPECT_TRUE(qxalg::sm2Verify(*curve, pub.data(), e.data(), sig.data()));
}

TEST(Sm2Engine, ExampleCurveEncryptionExample) {
    // GB/T 32918.4-2016 annex A.2
    auto curve = exampleCurve();
    // The curve is dereferenced below, so a null result from the factory has to end the test here.
    ASSERT_TRUE(curve);
    Bytes d = hex("1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0"), pub(64);
    ASSERT_TRUE(qxalg::sm2PublicKey(*curve, d.data(), pub.data()));
    EXPECT_EQ(toHex(pub), toHex(hex("435B39CCA8F3B508C1488AFC67BE491A0F7BA07E581A0E4849A5CF70628A7E0A"
                                    "75DDBA78F15FEECB4C7895E2C1CDF5FE01DEBB2CDBADF45399CCF77BBA076A42")));
    Bytes msg = bytesOf("encryption standard"), out(msg.size() + 96);
    ASSERT_TRUE(qxalg::sm2Encrypt(*curve, pub.data(), msg.data(), msg.size(), out.data(),
                                  fixedScalar("4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F")));
    // The first two lines are C1, the third is C3 and the last is C2, 19 bytes for a 19-byte
    // message.
    EXPECT_EQ(toHex(out), toHex(hex("245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7"
                                    "76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8"
                                    "9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D"
                                    "650053A89B41C418B0C3AAD00D886C00286467")));
    Bytes back(msg.size());
    // Decryption is given the full length and writes 96 bytes less, so back is sized from the
    // message.
    ASSERT_TRUE(qxalg::sm2Decrypt(*curve, d.data(), out.data(), out.size(), back.data()));
    EXPECT_EQ(back, msg);
}

TEST(Sm2Engine, ExampleCurveKeyExchangeExample) {
    // GB/T 32918.3-2016 annex A.2: A (initiator) and B (responder), klen 128 bits.
    auto curve = exampleCurve();
    ASSERT_TRUE(curve);
    Bytes dA = hex("6FCBA2EF9AE0AB902BC3BDE3FF915D44BA4CC78F88E2F8E7F8996D3B8CCEEDEE");
    Bytes dB = hex("5E35D7D3F3C54DBAC72E61819E730B019A84208CA3A35E4C2E353DFCCB2A3B53");
    // rA and rB are the private halves of the ephemeral keys. They are fixed here, so the agreed
    // key and the confirmation values can be compared with published ones.
    Bytes rA = hex("83A2C9C8B96E5AF70BD480B472409A9A327257F1EBB73F5B073354B248668563");
    Bytes rB = hex("33FE21940342161C55619C4A0C060293D543C80AF19748CE176D83477DE71C80");
    Bytes pA(64), pB(64), RA(64), RB(64);
    ASSERT_TRUE(qxalg::sm2PublicKey(*curve, dA.data(), pA.data()));
    ASSERT_TRUE(qxalg::sm2PublicKey(*curve, dB.data(), pB.data()));
    // An ephemeral public key is the base point times the private scalar, just like a long-term
    // one, so the same function derives it.
    ASSERT_TRUE(qxalg::sm2PublicKey(*curve, rA.data(), RA.data()));
    ASSERT_TRUE(qxalg::sm2PublicKey(*curve, rB.data(), RB.data()));
    EXPECT_EQ(toHex(RA), toHex(hex("6CB5633816F4DD560B1DEC458310CBCC6856C09505324A6D23150C408F162BF0"
                                   "0D6FCF62F1036C0A1B6DACCF57399223A65F7D7BF2D9637E5BBBEB857961BF1A")));
    Bytes idA = bytesOf("ALICE123@YAHOO.COM"), idB = bytesOf("BILL456@YAHOO.COM");

    qxalg::Sm2ExchangeResult a, b;
    // The flag says whether the caller is the initiator. The own side passes both private keys,
    // the peer only public values. The roles must be opposite in the two calls, because the id
    // hashes of A and B enter the derivation in the order of the roles, not as own and peer.
    ASSERT_TRUE(qxalg::sm2KeyExchange(*curve, true, {dA.data(), pA.data(), idA.data(), idA.size(), rA.data(), RA.data()},
                                      {pB.data(), idB.data(), idB.size(), RB.data()}, 16, a));
    ASSERT_TRUE(qxalg::sm2KeyExchange(*curve, false, {dB.data(), pB.data(), idB.data(), idB.size(), rB.data(), RB.data()},
                                      {pA.data(), idA.data(), idA.size(), RA.data()}, 16, b));
    EXPECT_EQ(toHex(a.key.data(), a.key.size()), "55b0ac62a6b927ba23703832c853ded4");
    EXPECT_EQ(toHex(b.key.data(), b.key.size()), "55b0ac62a6b927ba23703832c853ded4");
    // Optional confirmation: S_B (sent by B) = S_1 (A's check), S_A = S_2.
    EXPECT_EQ(toHex(b.confirmSent, 32), toHex(hex("284C8F198F141B502E81250F1581C7E9EEB4CA6990F9E02DF388B45471F5BC5C")));
    // What one side expects must be what the other sends. The two directions carry different
    // values, so returning a received confirmation does not pass as an answer.
    EXPECT_EQ(toHex(a.confirmPeer, 32), toHex(b.confirmSent, 32));
    EXPECT_EQ(toHex(a.confirmSent, 32), toHex(hex("23444DAF8ED7534366CB901C84B3BDBB63504F4065C1116C91A4C00697E6CF7A")));
    EXPECT_EQ(toHex(b.confirmPeer, 32), toHex(a.confirmSent, 32));
}

// The keys are random, so no published result exists to compare with; the test shows that both
// sides agree. The 48-byte key is longer than one 32-byte SM3 output, so the derivation has to go
// past its first block.
TEST(Sm2Engine, RecommendedCurveKeyExchangeAgrees) {
    const qxalg::Sm2Curve& curve = qxalg::Sm2Curve::recommended();
    // The pair is returned through references because ASSERT_TRUE needs a function that returns
    // void. A failure in it leaves the lambda, not the whole test.
    auto draw = [&](Bytes& priv, Bytes& pub) {
        BIGNUM* k = BN_new();
        ASSERT_TRUE(qxalg::randomScalar(k, curve.order()));
        priv.assign(32, 0);
        // The padded form keeps a scalar with leading zeros at 32 bytes, the length the engine
        // reads.
        BN_bn2binpad(k, priv.data(), 32);
        BN_free(k);
        pub.assign(64, 0);
        ASSERT_TRUE(qxalg::sm2PublicKey(curve, priv.data(), pub.data()));
    };
    Bytes dA, pA, dB, pB, rA, RA, rB, RB;
    draw(dA, pA), draw(dB, pB), draw(rA, RA), draw(rB, RB);
    Bytes idA = bytesOf("1234567812345678"), idB = bytesOf("bank-host");
    qxalg::Sm2ExchangeResult a, b;
    ASSERT_TRUE(qxalg::sm2KeyExchange(curve, true, {dA.data(), pA.data(), idA.data(), idA.size(), rA.data(), RA.data()},
                                      {pB.data(), idB.data(), idB.size(), RB.data()}, 48, a));
    ASSERT_TRUE(qxalg::sm2KeyExchange(curve, false, {dB.data(), pB.data(), idB.data(), idB.size(), rB.data(), RB.data()},
                                      {pA.data(), idA.data(), idA.size(), RA.data()}, 48, b));
    EXPECT_EQ(a.key.size(), 48u);
    EXPECT_TRUE(a.key == b.key);
    EXPECT_EQ(toHex(a.confirmPeer, 32), toHex(b.confirmSent, 32));
    EXPECT_EQ(toHex(b.confirmPeer, 32), toHex(a.confirmSent, 32));

    // A peer ephemeral key off the curve is refused.
    Bytes bad = RB;
    // For a given x only y and p - y lie on the curve. Changing the lowest bit of y moves it by
    // one, which takes the point off the curve.
    bad[63] ^= 1;
    qxalg::Sm2ExchangeResult c;
    EXPECT_FALSE(qxalg::sm2KeyExchange(curve, true, {dA.data(), pA.data(), idA.data(), idA.size(), rA.data(), RA.data()},
                                       {pB.data(), idB.data(), idB.size(), bad.data()}, 16, c));
}

// ---- the exported functions ----

TEST(Sm2Api, SignerZValueOfTheStandardKey) {
    Bytes x = hex(kStdX), y = hex(kStdY), z(32);
    int zLen = 0;
    ASSERT_NE(qxa().QXA_SM3ZA(x.data(), 32, y.data(), 32, z.data(), &zLen), 0);
    EXPECT_EQ(zLen, 32);
    EXPECT_EQ(toHex(z), toHex(hex(kStdZ)));
    // A coordinate of 31 bytes is refused, not padded to 32.
    EXPECT_EQ(qxa().QXA_SM3ZA(x.data(), 31, y.data(), 32, z.data(), &zLen), 0);
}

// Feeds the published values to the exported functions. Verification and decryption need no random
// number, so the results are known in advance.
TEST(Sm2Api, VerifiesAndDecryptsTheStandardExamples) {
    Bytes pub = cat(hex(kStdX), hex(kStdY)), e = hex(kStdE), sig = hex(kStdSig), priv = hex(kStdPriv);
    EXPECT_EQ(qxa().QXA_SM2_VerifySignature(pub.data(), e.data(), 32, sig.data(), 64), 1);
    sig[10] ^= 1;
    EXPECT_EQ(qxa().QXA_SM2_VerifySignature(pub.data(), e.data(), 32, sig.data(), 64), 0);
    // Puts the signature back as it was, so that the next two refusals come from the digest length
    // and the public key alone.
    sig[10] ^= 1;
    EXPECT_EQ(qxa().QXA_SM2_VerifySignature(pub.data(), e.data(), 31, sig.data(), 64), 0);
    Bytes offCurve = pub;
    offCurve[63] ^= 1;
    EXPECT_EQ(qxa().QXA_SM2_VerifySignature(offCurve.data(), e.data(), 32, sig.data(), 64), 0);

    Bytes cipher = hex(kStdCipher);
    int len = 0;
    // A null output pointer asks for the length only: 115 - 96 = 19. The key and the ciphertext
    // are passed just as in the real call.
    ASSERT_EQ(qxa().QXA_SM2_Decrypt(priv.data(), cipher.data(), static_cast<int>(cipher.size()), nullptr, &len), 1);
    EXPECT_EQ(len, 19) << "length query";
    Bytes plain(19);
    ASSERT_EQ(qxa().QXA_SM2_Decrypt(priv.data(), cipher.data(), static_cast<int>(cipher.size()), plain.data(), &len), 1);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "encryption standard");
    // Bytes 64 to 95 are the hash, so the point and the encrypted text stay intact and it is the
    // final hash comparison that has to notice the change.
    cipher[70] ^= 1;  // C3
    EXPECT_EQ(qxa().QXA_SM2_Decrypt(priv.data(), cipher.data(), static_cast<int>(cipher.size()), plain.data(), &len), 0);
    // 96 bytes are C1 and C3 alone, with nothing left to decrypt.
    EXPECT_EQ(qxa().QXA_SM2_Decrypt(priv.data(), cipher.data(), 96, plain.data(), &len), 0);
}

TEST(Sm2Api, SignAndEncryptRoundTrip) {
    Bytes priv = hex(kStdPriv), pub = cat(hex(kStdX), hex(kStdY)), e = hex(kStdE), sig(64);
    ASSERT_EQ(qxa().QXA_SM2_Sign(priv.data(), e.data(), 32, sig.data(), 64), 1);
    // The exported function draws its own nonce, so the signature cannot be compared with the
    // published one; verifying it is the check that counts.
    EXPECT_NE(toHex(sig), toHex(hex(kStdSig))) << "a fresh nonce each time";
    EXPECT_EQ(qxa().QXA_SM2_VerifySignature(pub.data(), e.data(), 32, sig.data(), 64), 1);

    // 1951 is 60 * 32 + 31, so the key stream takes 61 SM3 outputs and the last is used only in
    // part. The ciphertext comes to 2047 bytes.
    Bytes msg(1951, 0x3C), cipher(msg.size() + 96);
    int len = 0;
    ASSERT_EQ(qxa().QXA_SM2_Encrypt(pub.data(), msg.data(), static_cast<int>(msg.size()), nullptr, &len), 1);
    EXPECT_EQ(len, 1951 + 96);
    ASSERT_EQ(qxa().QXA_SM2_Encrypt(pub.data(), msg.data(), static_cast<int>(msg.size()), cipher.data(), &len), 1);
    EXPECT_EQ(len, 1951 + 96);
    Bytes back(msg.size());
    // len goes in by value as the ciphertext length, 2047, and comes back through its address as
    // the plaintext length, 1951. The value is taken before the call writes to it, so one variable
    // can do both.
    ASSERT_EQ(qxa().QXA_SM2_Decrypt(priv.data(), cipher.data(), len, back.data(), &len), 1);
    EXPECT_EQ(len, 1951);
    EXPECT_EQ(back, msg);
}

TEST(Sm2Api, Refusals) {
    Bytes e(32, 1), sig(64), out(200);
    Bytes zero(32, 0);
    // This is the recommended curve's order n less one. Signing divides by 1 + d, which is 0
    // modulo n for this d, so the key has no usable inverse.
    Bytes nMinus1 = hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    EXPECT_EQ(qxa().QXA_SM2_Sign(zero.data(), e.data(), 32, sig.data(), 64), 0) << "private key 0";
    EXPECT_EQ(qxa().QXA_SM2_Sign(nMinus1.data(), e.data(), 32, sig.data(), 64), 0) << "private key n - 1";
    Bytes priv = hex(kStdPriv), pub = cat(hex(kStdX), hex(kStdY));
    // The digest must have the 32 bytes of SM3; the key is good here, so that only the length is
    // at fault.
    EXPECT_EQ(qxa().QXA_SM2_Sign(priv.data(), e.data(), 20, sig.data(), 64), 0);
    int len = 0;
    EXPECT_EQ(qxa().QXA_SM2_Encrypt(pub.data(), e.data(), 0, out.data(), &len), 0) << "empty plaintext";
    Bytes offCurve = pub;
    offCurve[0] ^= 1;
    EXPECT_EQ(qxa().QXA_SM2_Encrypt(offCurve.data(), e.data(), 32, out.data(), &len), 0);
    // The length pointer is required even when an output buffer is given.
    EXPECT_EQ(qxa().QXA_SM2_Encrypt(pub.data(), e.data(), 32, out.data(), nullptr), 0);
}

// ---- cross-checks with OpenSSL's SM2 ----

TEST(Sm2CrossCheck, SignaturesVerifyBothWays) {
    Bytes priv = hex(kStdPriv), pub = cat(hex(kStdX), hex(kStdY)), e = hex(kStdE);
    EVP_PKEY* key = opensslSm2Key(priv, pub);
    ASSERT_NE(key, nullptr);

    // Ours, verified by OpenSSL (EVP_PKEY_verify takes the digest e as it is).
    Bytes ours(64);
    ASSERT_EQ(qxa().QXA_SM2_Sign(priv.data(), e.data(), 32, ours.data(), 64), 1);
    Bytes der = sigToDer(ours);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(vctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(vctx, der.data(), der.size(), e.data(), e.size()), 1);
    EVP_PKEY_CTX_free(vctx);

    // OpenSSL's, verified by ours.
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(sctx), 1);
    Bytes theirs(80);
    // n holds the room on entry and the real size afterwards. A DER signature with two 32-byte
    // numbers takes at most 72 bytes, so 80 are enough.
    std::size_t n = theirs.size();
    ASSERT_EQ(EVP_PKEY_sign(sctx, theirs.data(), &n, e.data(), e.size()), 1);
    theirs.resize(n);
    EVP_PKEY_CTX_free(sctx);
    Bytes rs = derToSig(theirs);
    EXPECT_EQ(qxa().QXA_SM2_VerifySignature(pub.data(), e.data(), 32, rs.data(), 64), 1);
    EVP_PKEY_free(key);
}

// OpenSSL uses the DER form and the library the plain concatenation, so each direction goes
// through one of the converters above.
TEST(Sm2CrossCheck, CiphertextsDecryptBothWays) {
    Bytes priv = hex(kStdPriv), pub = cat(hex(kStdX), hex(kStdY));
    EVP_PKEY* key = opensslSm2Key(priv, pub);
    ASSERT_NE(key, nullptr);
    Bytes msg = bytesOf("session key 0123456789abcdef and more");

    // Ours (C1 || C3 || C2), decrypted by OpenSSL from its DER form.
    Bytes ours(msg.size() + 96);
    int len = 0;
    ASSERT_EQ(qxa().QXA_SM2_Encrypt(pub.data(), msg.data(), static_cast<int>(msg.size()), ours.data(), &len), 1);
    // The message has 37 bytes, so the body of the sequence normally comes to 141 to 143 bytes.
    // That is past 127 and makes the outer length use the 0x81 form.
    Bytes der = cipherToDer(ours);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dctx), 1);
    Bytes plain(der.size());
    std::size_t n = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(dctx, plain.data(), &n, der.data(), der.size()), 1);
    plain.resize(n);
    EXPECT_EQ(plain, msg);
    EVP_PKEY_CTX_free(dctx);

    // OpenSSL's, decrypted by ours.
    EVP_PKEY_CTX* ectx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ectx), 1);
    // The point, the hash and the DER headers add about 110 bytes to the message, so 200 spare
    // bytes leave ample room; the vector is then cut to the size reported.
    Bytes theirs(msg.size() + 200);
    n = theirs.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ectx, theirs.data(), &n, msg.data(), msg.size()), 1);
    theirs.resize(n);
    EVP_PKEY_CTX_free(ectx);
    Bytes c = derToCipher(theirs);
    Bytes back(msg.size());
    ASSERT_EQ(qxa().QXA_SM2_Decrypt(priv.data(), c.data(), static_cast<int>(c.size()), back.data(), &len), 1);
    EXPECT_EQ(back, msg);
    EVP_PKEY_free(key);
}
