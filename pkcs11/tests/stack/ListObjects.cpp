// ListObjects.cpp - p11_list_objects: another process of the provider, as an
// outside application: opens libqxpkcs_nklb_51.so from LIB_DIR, logs in on
// SLOT with PIN and prints one line per object it finds:
//   class=<n> label=<text> id=<hex> modulus=<bytes>
//
//   p11_list_objects LIB_DIR SLOT PIN
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "P11Provider.h"

namespace {

std::vector<unsigned char> Attr(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t)
{
    CK_ATTRIBUTE a = {t, nullptr, 0};
    std::vector<unsigned char> v;
    if (p11->C_GetAttributeValue(s, o, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return v;
    v.resize(a.ulValueLen);
    a.pValue = v.empty() ? nullptr : v.data();
    if (p11->C_GetAttributeValue(s, o, &a, 1) != CKR_OK) v.clear();
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: p11_list_objects LIB_DIR SLOT PIN\n"
               "Lists the objects of the slot after a user login, one line each.\n");
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: p11_list_objects LIB_DIR SLOT PIN\n");
        return 2;
    }
    p11_test::P11Provider provider(argv[1]);
    if (!provider.ok()) {
        fprintf(stderr, "%s\n", provider.error().c_str());
        return 1;
    }
    CK_FUNCTION_LIST* p11 = provider.list();
    if (p11->C_Initialize(nullptr) != CKR_OK) return 1;
    CK_SESSION_HANDLE session = 0;
    const CK_SLOT_ID slot = strtoul(argv[2], nullptr, 10);
    int status = 1;
    if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK &&
        p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(argv[3]), strlen(argv[3])) == CKR_OK &&
        p11->C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
        CK_OBJECT_HANDLE objects[64];
        CK_ULONG n = 0;
        p11->C_FindObjects(session, objects, 64, &n);
        p11->C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < n; ++i) {
            const auto cls = Attr(p11, session, objects[i], CKA_CLASS);
            const auto label = Attr(p11, session, objects[i], CKA_LABEL);
            const auto id = Attr(p11, session, objects[i], CKA_ID);
            const auto modulus = Attr(p11, session, objects[i], CKA_MODULUS);
            CK_ULONG c = 0;
            if (cls.size() == sizeof c) memcpy(&c, cls.data(), sizeof c);
            std::string hex;
            for (unsigned char b : id) {
                char two[3];
                snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            printf("class=%lu label=%s id=%s modulus=%zu\n", c, std::string(label.begin(), label.end()).c_str(),
                   hex.c_str(), modulus.size());
        }
        status = 0;
    }
    p11->C_Finalize(nullptr);
    return status;
}
