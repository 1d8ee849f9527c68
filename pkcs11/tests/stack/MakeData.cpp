// MakeData.cpp - p11_make_data: another process of the provider, as an
// outside application, that stores token data objects while the test's own
// threads do: opens libqxpkcs_nklb_51.so from LIB_DIR, logs in on SLOT with
// PIN and creates COUNT public token data objects labelled PREFIX0, PREFIX1,
// ...; prints one line per object ("<label> <return code in hex>") and exits
// with 0 when every one was created.
//
//   p11_make_data LIB_DIR SLOT PIN PREFIX COUNT
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "P11Provider.h"
#include "TemplateBuilder.h"

int main(int argc, char** argv)
{
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: p11_make_data LIB_DIR SLOT PIN PREFIX COUNT\n"
               "Creates COUNT token data objects labelled PREFIX0.. on the slot after a user login.\n");
        return 0;
    }
    if (argc != 6) {
        fprintf(stderr, "usage: p11_make_data LIB_DIR SLOT PIN PREFIX COUNT\n");
        return 2;
    }
    p11_test::P11Provider provider(argv[1]);
    if (!provider.ok()) {
        fprintf(stderr, "%s\n", provider.error().c_str());
        return 1;
    }
    CK_FUNCTION_LIST* p11 = provider.list();
    if (p11->C_Initialize(nullptr) != CKR_OK) return 1;
    const CK_SLOT_ID slot = strtoul(argv[2], nullptr, 10);
    const std::string prefix = argv[4];
    const unsigned long count = strtoul(argv[5], nullptr, 10);
    CK_SESSION_HANDLE session = 0;
    int status = 1;
    if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK &&
        p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(argv[3]), strlen(argv[3])) == CKR_OK) {
        status = 0;
        for (unsigned long i = 0; i < count; ++i) {
            const std::string label = prefix + std::to_string(i);
            p11_test::Template t;
            t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, label).Bytes(CKA_VALUE, label);
            CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
            const CK_RV rv = p11->C_CreateObject(session, t.data(), t.size(), &handle);
            printf("%s %lx\n", label.c_str(), rv);
            fflush(stdout);  // the test reads each line as it comes
            if (rv != CKR_OK) status = 1;
        }
    }
    p11->C_Finalize(nullptr);
    return status;
}
