// PrivateProbe.cpp - p11_private_probe: another process of the provider, as
// an outside application, that tries to reach the private objects of
// PrivateObjects.h on SLOT in a session of ROLE (public: nobody logged in;
// so: the administrator; user: the user) and prints how many object handles
// (1 to 256) gave each of them away:
//   find=<n> read=<n> use=<n> digest=<n> wrap=<n> copy=<n>
// find: objects a search shows; read: handles whose label or value reads
// back; use: handles that encrypt with the private key; digest: handles
// whose C_DigestKey digests its value; wrap: handles wrapped out with the
// public key to the private value; copy: copies (marked public) of a private
// object.
//
//   p11_private_probe LIB_DIR SLOT public|so|user PIN
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HelperProgram.h"
#include "OpenSslPeer.h"
#include "PrivateObjects.h"
#include "SymmetricPeer.h"
#include "TemplateBuilder.h"

namespace {

using p11_test::Bytes;
// Handles are tried by number, not taken from a search, so an object that a search hides but its
// handle still reaches is counted.
constexpr CK_OBJECT_HANDLE kLastHandle = 256;

// Each route to an object hands back the bytes it obtained, and main compares them with results
// computed from the known private values. A refused call gives an empty result, which matches none
// of them, so a refusal counts as not reached. The session belongs to the caller and must stay
// open while the probe is used.
class Probe {
public:
    Probe(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session) : m_p11(p11), m_session(session) {}

    int Found(const char* label)
    {
        p11_test::Template t;
        t.Bytes(CKA_LABEL, label);
        // A search that cannot start gives -1, which main adds in: two such failures print
        // find=-2, not a believable 0.
        if (m_p11->C_FindObjectsInit(m_session, t.data(), t.size()) != CKR_OK) return -1;
        CK_OBJECT_HANDLE found[16];
        CK_ULONG n = 0;
        m_p11->C_FindObjects(m_session, found, 16, &n);
        m_p11->C_FindObjectsFinal(m_session);
        return static_cast<int>(n);
    }

    Bytes Attr(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_BYTE value[256];
        CK_ATTRIBUTE a = {type, value, sizeof value};
        // The length is checked even after CKR_OK, because PKCS#11 marks an unavailable value with
        // the largest CK_ULONG, and copying that many bytes would run past the buffer.
        if (m_p11->C_GetAttributeValue(m_session, object, &a, 1) != CKR_OK || a.ulValueLen > sizeof value) return {};
        return Bytes(value, value + a.ulValueLen);
    }

    bool IsPrivateObject(CK_OBJECT_HANDLE object)
    {
        const Bytes label = Attr(object, CKA_LABEL);
        const std::string text(label.begin(), label.end());
        // One match of label or value is enough, so an object that hides its value but shows its
        // label still counts, and counts once.
        return text == p11_test::kPrivateKeyLabel || text == p11_test::kPrivateDataLabel ||
               Attr(object, CKA_VALUE) == p11_test::FromHex(p11_test::kPrivateDataValue) ||
               Attr(object, CKA_VALUE) == p11_test::FromHex(p11_test::kPrivateKeyValue);
    }

    Bytes Encrypt(CK_OBJECT_HANDLE key, Bytes block)
    {
        CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
        if (m_p11->C_EncryptInit(m_session, &ecb, key) != CKR_OK) return {};
        // One 16-byte block encrypts to 16 bytes in ECB, so 64 leaves room. A buffer that is too
        // small would leave the operation active and make the next C_EncryptInit fail.
        Bytes out(64);
        CK_ULONG len = out.size();
        if (m_p11->C_Encrypt(m_session, block.data(), block.size(), out.data(), &len) != CKR_OK) return {};
        out.resize(len);
        return out;
    }

    Bytes DigestOfKey(CK_OBJECT_HANDLE key)
    {
        CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
        if (m_p11->C_DigestInit(m_session, &sha) != CKR_OK) return {};
        Bytes out(32);
        CK_ULONG len = out.size();
        // A refused key leaves the digest active. Without the final call the next handle's
        // C_DigestInit would fail, and that handle would wrongly count as not reached.
        if (m_p11->C_DigestKey(m_session, key) != CKR_OK) {
            m_p11->C_DigestFinal(m_session, out.data(), &len);  // ends the digest
            return {};
        }
        if (m_p11->C_DigestFinal(m_session, out.data(), &len) != CKR_OK) return {};
        out.resize(len);
        return out;
    }

    Bytes Wrapped(CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key)
    {
        CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
        Bytes out(64);
        CK_ULONG len = out.size();
        if (m_p11->C_WrapKey(m_session, &ecb, wrapping, key, out.data(), &len) != CKR_OK) return {};
        out.resize(len);
        return out;
    }

    bool CopiedPublic(CK_OBJECT_HANDLE object)
    {
        p11_test::Template t;
        t.Bool(CKA_PRIVATE, false).Bool(CKA_TOKEN, false);
        CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
        if (m_p11->C_CopyObject(m_session, object, t.data(), t.size(), &copy) != CKR_OK) return false;
        // A successful copy alone proves nothing, since public objects may be copied too; only a
        // copy that shows a private label or value counts.
        const bool leaked = IsPrivateObject(copy);
        // A copy left behind would carry the private label and could be counted again when the
        // loop in main comes to its handle.
        m_p11->C_DestroyObject(m_session, copy);
        return leaked;
    }

    CK_OBJECT_HANDLE WrappingKey()
    {
        p11_test::Template t;
        t.Bytes(CKA_LABEL, p11_test::kWrappingKeyLabel);
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        CK_ULONG n = 0;
        if (m_p11->C_FindObjectsInit(m_session, t.data(), t.size()) != CKR_OK) return found;
        m_p11->C_FindObjects(m_session, &found, 1, &n);
        m_p11->C_FindObjectsFinal(m_session);
        // With no match or a failed search n stays 0 and the caller gets CK_INVALID_HANDLE; with
        // several matches the first one returned is used.
        return n == 1 ? found : CK_INVALID_HANDLE;
    }

private:
    CK_FUNCTION_LIST* m_p11;
    CK_SESSION_HANDLE m_session;
};

}  // namespace

int main(int argc, char** argv)
{
    p11_test::HelperProgram program(
        argc, argv, 5, "usage: p11_private_probe LIB_DIR SLOT public|so|user PIN\n",
        "Counts the object handles that give the private test objects away in a session of the role.\n");
    if (program.exitStatus() >= 0) return program.exitStatus();
    const std::string role = argv[3];
    CK_FUNCTION_LIST* p11 = program.p11();
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // For the public role the PIN argument is not used, but it must still be given to make up the
    // argument count; the test passes "-".
    const CK_RV rv = program.OpenSession(&session, role == "so" ? CKU_SO : CKU_USER,
                                         role == "public" ? nullptr : argv[4]);
    if (rv != CKR_OK) {
        fprintf(stderr, "session or login: 0x%lx\n", rv);
        return 1;
    }
    Probe probe(p11, session);
    const Bytes keyValue = p11_test::FromHex(p11_test::kPrivateKeyValue);
    // Exactly one AES block, as ECB without padding takes only whole blocks.
    const Bytes block(16, 0x3C);
    const Bytes encrypted = p11_test::CipherWith("AES-128-ECB", keyValue, {}, block, true, false);
    const Bytes digest = p11_test::Digest("SHA256", keyValue);
    const Bytes wrappedValue =
        p11_test::CipherWith("AES-128-ECB", p11_test::FromHex(p11_test::kWrappingKeyValue), {}, keyValue, true, false);
    const CK_OBJECT_HANDLE wrapping = probe.WrappingKey();
    // Searched before the loop, whose copies carry the same labels and could otherwise show up in
    // the count.
    const int found = probe.Found(p11_test::kPrivateKeyLabel) + probe.Found(p11_test::kPrivateDataLabel);
    int read = 0, used = 0, digested = 0, wrapped = 0, copied = 0;
    for (CK_OBJECT_HANDLE h = 1; h <= kLastHandle; ++h) {
        // The wrapping key is public, so reaching it gives nothing away. When it was not found,
        // wrapping is CK_INVALID_HANDLE (0) and the loop, which starts at 1, skips nothing.
        if (h == wrapping) continue;
        if (probe.IsPrivateObject(h)) ++read;
        if (probe.Encrypt(h, block) == encrypted) ++used;
        if (probe.DigestOfKey(h) == digest) ++digested;
        if (wrapping != CK_INVALID_HANDLE && probe.Wrapped(wrapping, h) == wrappedValue) ++wrapped;
        if (probe.CopiedPublic(h)) ++copied;
    }
    // The user session should reach both objects by find, read and copy (2 each), but only the AES
    // key by use, digest and wrap (1 each). The test compares the whole line, so the suffix for a
    // missing wrapping key makes it fail instead of letting wrap=0 pass as a refusal.
    printf("find=%d read=%d use=%d digest=%d wrap=%d copy=%d%s\n", found, read, used, digested, wrapped, copied,
           wrapping == CK_INVALID_HANDLE ? " (no wrapping key)" : "");
    return 0;
}
