// PrivateObjectStackTest.cpp - private objects are the user's alone: a
// private AES key and a private data object on the key, looked at from
// public, administrator and user sessions of this process and of another
// one (find, read, use, digest, wrap, copy), and their files read on the
// key itself without the user's PIN.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "PrivateObjects.h"
#include "SecretKeyStackFixture.h"

namespace p11_test {
namespace {

// The key behind a reader, reached through PC/SC as any process of the
// machine reaches it (the token server shares the card), in a transaction
// of its own for its lifetime, so that no other command comes between.
class RawCard {
public:
    explicit RawCard(const std::string& reader)
    {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS) return;
        DWORD protocol = 0;
        if (SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         &m_card, &protocol) != SCARD_S_SUCCESS ||
            SCardBeginTransaction(m_card) != SCARD_S_SUCCESS)
            return;
        m_pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    }
    ~RawCard()
    {
        if (m_pci) SCardEndTransaction(m_card, SCARD_LEAVE_CARD);
        if (m_card) SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        if (m_context) SCardReleaseContext(m_context);
    }
    RawCard(const RawCard&) = delete;
    RawCard& operator=(const RawCard&) = delete;
    bool ok() const { return m_pci != nullptr; }

    // The answer's data; *sw its status word (0 when nothing came back).
    Bytes Send(const std::string& hex, unsigned* sw)
    {
        Bytes command = FromHex(hex), data;
        *sw = 0;
        for (int round = 0; round < 8; ++round) {
            unsigned char answer[300];
            DWORD len = sizeof answer;
            if (SCardTransmit(m_card, m_pci, command.data(), command.size(), nullptr, answer, &len) !=
                    SCARD_S_SUCCESS || len < 2)
                return {};
            data.insert(data.end(), answer, answer + len - 2);
            *sw = static_cast<unsigned>(answer[len - 2]) << 8 | answer[len - 1];
            if (answer[len - 2] != 0x61) break;
            command = {0x00, 0xC0, 0x00, 0x00, answer[len - 1]};  // the rest of the answer
        }
        return data;
    }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    const SCARD_IO_REQUEST* m_pci = nullptr;
};

std::string HexOf(unsigned value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

class PrivateObjectStackTest : public SecretKeyStackTest {
protected:
    // The objects of PrivateObjects.h made on the key in the user session.
    void MakeObjects()
    {
        Template key, data, wrapping;
        key.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, true)
            .Bool(CKA_PRIVATE, true).Bytes(CKA_LABEL, kPrivateKeyLabel).Bytes(CKA_VALUE, FromHex(kPrivateKeyValue));
        data.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true)
            .Bytes(CKA_LABEL, kPrivateDataLabel).Bytes(CKA_VALUE, FromHex(kPrivateDataValue));
        wrapping.Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES).Bool(CKA_TOKEN, true)
            .Bool(CKA_PRIVATE, false).Bytes(CKA_LABEL, kWrappingKeyLabel)
            .Bytes(CKA_VALUE, FromHex(kWrappingKeyValue));
        ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, key.data(), key.size(), &m_key));
        ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, data.data(), data.size(), &m_data));
        ASSERT_EQ(CKR_OK, p11()->C_CreateObject(m_session, wrapping.data(), wrapping.size(), &m_wrapping));
    }

    // What p11_private_probe reports in a session of the role on slot 1.
    std::string Probe(const std::string& role, const char* pin)
    {
        const std::string command = std::string(P11_PRIVATE_PROBE) + " " + QX_LIB_DIR + " 1 " + role + " " + pin +
                                    " 2>&1";
        std::string text;
        std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
        if (!out) return text;
        char line[512];
        while (fgets(line, sizeof line, out.get())) text += line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // What this process's session reaches of the private objects by their handles.
    void ExpectOutOfReach(const char* who)
    {
        SCOPED_TRACE(who);
        Template t;
        t.Bytes(CKA_LABEL, kPrivateKeyLabel);
        EXPECT_TRUE(Find(m_session, t).empty());
        CK_RV rv = CKR_OK;
        Attr(m_session, m_data, CKA_VALUE, &rv);
        EXPECT_NE(CKR_OK, rv);
        CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
        EXPECT_NE(CKR_OK, p11()->C_EncryptInit(m_session, &ecb, m_key));
        CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
        ASSERT_EQ(CKR_OK, p11()->C_DigestInit(m_session, &sha));
        EXPECT_NE(CKR_OK, p11()->C_DigestKey(m_session, m_key));
        CK_BYTE digest[32];
        CK_ULONG len = sizeof digest;
        p11()->C_DigestFinal(m_session, digest, &len);
        CK_BYTE wrapped[64];
        len = sizeof wrapped;
        EXPECT_NE(CKR_OK, p11()->C_WrapKey(m_session, &ecb, m_wrapping, m_key, wrapped, &len));
        Template copy;
        copy.Bool(CKA_PRIVATE, false).Bool(CKA_TOKEN, false);
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        EXPECT_NE(CKR_OK, p11()->C_CopyObject(m_session, m_data, copy.data(), copy.size(), &h));
    }

    CK_OBJECT_HANDLE m_key = CK_INVALID_HANDLE, m_data = CK_INVALID_HANDLE, m_wrapping = CK_INVALID_HANDLE;
};

TEST_F(PrivateObjectStackTest, OnlyTheUserReachesPrivateObjects)
{
    MakeObjects();
    ASSERT_EQ(CKR_OK, p11()->C_Logout(m_session));
    ExpectOutOfReach("after the user's logout");
    ASSERT_EQ(CKR_OK, Login(m_session, CKU_SO, kSOPIN));
    ExpectOutOfReach("in an administrator session");
    ASSERT_EQ(CKR_OK, p11()->C_Logout(m_session));

    // Another process: what each role reaches, trying every handle.
    const struct {
        const char* role;
        const char* pin;
        const char* reached;
    } roles[] = {
        {"public", "-", "find=0 read=0 use=0 digest=0 wrap=0 copy=0"},
        {"so", kSOPIN, "find=0 read=0 use=0 digest=0 wrap=0 copy=0"},
        {"user", kUserPIN, "find=2 read=2 use=1 digest=1 wrap=1 copy=2"},
    };
    for (const auto& r : roles) EXPECT_EQ(r.reached, Probe(r.role, r.pin)) << r.role;
}

TEST_F(PrivateObjectStackTest, PrivateObjectFilesNeedTheUserPin)
{
    MakeObjects();
    ASSERT_EQ(CKR_OK, p11()->C_Logout(m_session));
    RawCard card(Env().stack->key(0).reader);
    ASSERT_TRUE(card.ok());
    unsigned sw = 0;
    // Nobody's PIN stands verified on the key any more; then every data-object file in turn.
    card.Send("002B0000024D01", &sw);
    ASSERT_EQ(0x9000u, sw);
    card.Send("00A40000023F00", &sw);
    card.Send("00A40000024D01", &sw);
    ASSERT_EQ(0x9000u, sw);
    const Bytes privateValues[] = {FromHex(kPrivateKeyValue), FromHex(kPrivateDataValue)};
    int refused = 0, readable = 0;
    for (unsigned fid = 0x2001; fid <= 0x2010; ++fid) {
        card.Send("00A4000002" + HexOf(fid, 4), &sw);
        if (sw != 0x9000) continue;
        const Bytes content = card.Send("00B0000080", &sw);
        if (sw == 0x6982) {
            ++refused;
            continue;
        }
        ++readable;
        for (const Bytes& value : privateValues)
            EXPECT_EQ(content.end(), std::search(content.begin(), content.end(), value.begin(), value.end()))
                << "file " << std::hex << fid << " gives a private value away";
    }
    EXPECT_EQ(2, refused) << "the private key's and the private data object's files";
    EXPECT_EQ(1, readable) << "the public key's file";
}

}  // namespace
}  // namespace p11_test
