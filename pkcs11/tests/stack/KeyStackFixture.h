// KeyStackFixture.h - the fixture of the stack tests that work with keys and
// token objects: user sessions, RSA key pairs generated on the key or
// imported, attributes read back, a reload of the library, another process
// listing the token, and the key's own files read through the virtual key.
#pragma once

#include <string>
#include <vector>

#include "OpenSslPeer.h"
#include "P11StackFixture.h"
#include "TemplateBuilder.h"

namespace p11_test {

struct KeyPair {
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
};

class KeyStackTest : public P11StackTest {
protected:
    // A read/write session on the slot, logged in as the user.
    CK_SESSION_HANDLE UserSession(CK_SLOT_ID slot = 1);
    // An RSA key pair on the key (token objects); `signOnly` makes it a
    // signature pair (CKA_DECRYPT false), else an exchange pair.
    CK_RV Generate(CK_SESSION_HANDLE session, CK_ULONG bits, const std::string& label, const std::string& id,
                   KeyPair* pair, bool signOnly = false, Template privateExtra = {});
    KeyPair GenerateOrFail(CK_SESSION_HANDLE session, CK_ULONG bits, const std::string& label,
                           const std::string& id, bool signOnly = false);
    // A software RSA key imported as a token private key object.
    CK_RV ImportPrivate(CK_SESSION_HANDLE session, EVP_PKEY* key, const std::string& label, const std::string& id,
                        CK_OBJECT_HANDLE* handle, Template extra = {});

    Bytes Attr(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr);
    CK_ULONG Ulong(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, Template t);
    // The one object of the class and label; fails the test when there is not exactly one.
    CK_OBJECT_HANDLE FindOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const std::string& label);
    // The public key object's key, for OpenSSL.
    Pkey PublicKeyOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey);

    // C_Finalize and C_Initialize again: the token objects come back from the key.
    void Reload();
    // What another process of the provider finds on the slot after a login
    // (one line per object: class, label, ID, modulus length).
    std::vector<std::string> SecondProcess(CK_SLOT_ID slot = 1);

    // A file of key 0's application (4 hexadecimal digits), read through the
    // virtual key; empty when it does not exist.
    Bytes KeyFile(const std::string& fid);
    // The containers in use on key 0.
    int UsedContainers();
    // A well-formed certificate of the key pair's public key (signed by a key of the test).
    Bytes CertificateOf(CK_SESSION_HANDLE session, const KeyPair& pair, const std::string& cn);

    // An SM2 key pair that another interface generated on key 0 into the
    // container `name`, with a certificate (support/Sm2KeyMaker.h); call it
    // before the first session of slot 1 opens. `session` becomes a user
    // session on slot 1, in which the provider shows the pair; `publicKey`
    // is OpenSSL's copy of its public key. An exchange pair (signature
    // false) also encrypts and decrypts.
    KeyPair Sm2OnKey(const std::string& name, bool signature, CK_SESSION_HANDLE* session, Pkey* publicKey);
};

// The message bytes as a CK_BYTE pointer.
inline CK_BYTE_PTR Data(Bytes& bytes)
{
    return bytes.empty() ? nullptr : bytes.data();
}

}  // namespace p11_test
